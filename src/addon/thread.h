#pragma once
// The addon thread "addon" and the handle through which the rest of the
// application reaches it: a full round at start, one per wake and one an
// hour after the previous one began; quick rounds every 30 s while a restart
// notice stands; nothing otherwise.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "addon/schedule.h"
#include "addon/state.h"
#include "game/rescan_thread.h"
#include "platform/lock.h"
#include "platform/wake.h"

namespace tessary::addon {

inline constexpr std::string_view kThreadName = "addon";
inline constexpr std::string_view kThreadFatal = "the addon's thread starts";
inline constexpr std::string_view kWakeLockName = "the addon's wake";

using Clock = std::function<game::MonotonicInstant()>;

// Waits for one wake message at most the given time.
using Waiter = std::function<platform::WakeReceiver::Wait(std::chrono::nanoseconds)>;

// Whom the thread tells after a round that may have changed the folders.
// Empty members are left out.
struct ThreadSide {
  std::function<void(bool attention)> set_addon_attention = {};
  std::function<void(std::string_view event)> emit = {};
  // Asks the uploads to write the data addon into the folders again.
  std::function<void()> refresh_inbox = {};
};

// What set-up registers for the addon commands, Sync now and the folder
// search: the watcher and the sending end of the thread's wake channel.
class AddonHandle {
 public:
  static constexpr std::string_view kParameter = "handle";

  AddonHandle(std::shared_ptr<AddonWatcher> watcher, platform::WakeSender sender);

  AddonWatcher& watcher() const { return *watcher_; }
  const std::shared_ptr<AddonWatcher>& shared_watcher() const { return watcher_; }

 private:
  friend void wake(AddonHandle& handle);
  std::shared_ptr<AddonWatcher> watcher_;
  platform::NamedLock<platform::WakeSender> sender_;
};

// One more full round; never blocks.
void wake(AddonHandle& handle);

// The folder search's question to the addon manager, after chosen folders
// came or went.
class FollowFolders final : public game::rescan::AddonFolders {
 public:
  explicit FollowFolders(std::shared_ptr<AddonWatcher> watcher) : watcher_(std::move(watcher)) {}
  bool follow_folders() override { return addon::follow_folders(*watcher_); }

 private:
  std::shared_ptr<AddonWatcher> watcher_;
};

enum class Step { Full, Quick, Wait };

// What the thread does next at `now`.
Step next_step(const game::AddonCheckSchedule& schedule, game::MonotonicInstant now);

// The thread's body. First finishes or undoes any install an earlier run left
// unfinished, then runs rounds until the wake channel closes. Recovery and
// rounds run inside the work gate; telling the side does not.
void thread_loop(std::shared_ptr<AddonWatcher> watcher, Clock clock, Waiter wait, ThreadSide side);

// Starts the detached thread "addon" and answers the handle whose wakes reach
// it. A thread that cannot start is fatal: "the addon's thread starts".
std::shared_ptr<AddonHandle> start_thread(std::shared_ptr<AddonWatcher> watcher, Clock clock,
                                          ThreadSide side);

}  // namespace tessary::addon
