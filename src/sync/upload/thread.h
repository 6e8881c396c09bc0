#pragma once
// The thread "uploads": passes in a loop, inside the work gate, roughly every
// 5 s and at once when a round is asked for, the network returns or the data
// addon is to be written again. After a pass it tells the screens of a
// change, asks self-update to look when the service wants a newer program,
// and hands the tray its summary.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "dispatch/tray.h"
#include "platform/work.h"
#include "sync/upload/state.h"

namespace tessary::sync::upload {

inline constexpr std::chrono::seconds kIdleWait{5};

// What the thread reaches beyond the uploads' state.
struct ThreadSide {
  std::function<void(std::string_view)> emit = [](std::string_view) {};
  // Self-update's look now; empty while there is no self-update.
  std::function<void()> look_now{};
  std::function<void(const tray::TraySummary&, std::uint64_t)> set_upload_status =
      [](const tray::TraySummary&, std::uint64_t) {};
  std::function<std::uint64_t()> unix_now = upload::unix_now;
  platform::work::WorkGate* gate = &platform::work::WorkGate::global();
};

// The wait between passes: none while a round is asked or a refresh is due,
// else one wait on `wake` of at most `longest`.
void idle_wait(UploadsState& state, std::chrono::nanoseconds longest = kIdleWait);

// One turn of the loop without its wait: the pass inside the gate, then the
// event, self-update's look and the tray.
void thread_step(UploadsState& state, const ThreadSide& side);

// Starts the detached thread; failing to start it is fatal.
void start(std::shared_ptr<UploadsState> state, ThreadSide side);

}  // namespace tessary::sync::upload
