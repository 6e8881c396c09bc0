/*
 * Runs the search's rounds on a thread of its own and passes their results on. The thread's body
 * holds the receiving end of a wake channel and the returned handle the sending end, so dropping
 * the last handle closes the channel and ends the loop after the round in progress.
 */
#include "game/rescan_thread.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "platform/fatal.h"
#include "platform/thread.h"

namespace tessary::game::rescan {

Changes run_round(SearchState& state, Instant now, const Neighbours& neighbours) {
  const Changes changes = rescan(state, now);
  if (changes.existence) {
    // The addon manager is asked only when there is also somewhere to put its answer.
    if (neighbours.addon && neighbours.set_addon_attention) {
      neighbours.set_addon_attention(neighbours.addon->follow_folders());
    }
    if (neighbours.emit) neighbours.emit("addon-changed");
    if (neighbours.inbox) neighbours.inbox->refresh_inbox();
  }
  if (changes.found && neighbours.emit) neighbours.emit("game-changed");
  return changes;
}

void thread_loop(std::shared_ptr<SearchState> state, platform::WakeReceiver wakes, Neighbours neighbours,
                 LoopTiming timing) {
  while (true) {
    run_round(*state, timing.now(), neighbours);
    if (wakes.wait_for(timing.pause) == platform::WakeReceiver::Wait::Closed) return;
  }
}

std::shared_ptr<SearchHandle> start_thread(std::shared_ptr<SearchState> state, Neighbours neighbours,
                                           LoopTiming timing) {
  platform::WakeChannel channel = platform::wake_channel();
  // The state is copied into the body because the handle below needs it too. The lambda is mutable
  // so that it can move its captures on into thread_loop.
  auto body = [state, wakes = std::move(channel.receiver), neighbours = std::move(neighbours),
               timing = std::move(timing)]() mutable {
    thread_loop(std::move(state), std::move(wakes), std::move(neighbours), std::move(timing));
  };
  if (auto started = platform::try_spawn_named(std::string(kThreadName), std::move(body)); !started) {
    platform::fatal(fmt::format("{}: {}", kThreadFatal, started.error().message));
  }
  return std::make_shared<SearchHandle>(std::move(state), std::move(channel.sender));
}

}  // namespace tessary::game::rescan
