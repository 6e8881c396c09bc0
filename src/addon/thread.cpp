/*
 * Drives the addon's periodic work from a single loop that decides, then either waits or runs a
 * round. The schedule is local to thread_loop: next_step reads it, a wake enters it as a channel
 * message, and each finished round writes its start time back for the next decision. start_thread
 * builds the channel, gives the receiving end to the thread and the sending end to the handle. A
 * round that reports a change is passed on through the side's callbacks.
 */
#include "addon/thread.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "addon/install.h"
#include "platform/fatal.h"
#include "platform/thread.h"
#include "platform/work.h"

namespace tessary::addon {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// Whole seconds since `then`; an instant before it counts as none.
seconds whole_seconds_since(game::MonotonicInstant then, game::MonotonicInstant now) {
  return now > then ? duration_cast<seconds>(now - then) : seconds::zero();
}

// Calling an empty std::function throws, so each callback is tested first; follow_folders runs
// just when someone takes its answer.
void tell(const ThreadSide& side, AddonWatcher& watcher) {
  if (side.set_addon_attention) side.set_addon_attention(follow_folders(watcher));
  if (side.emit) side.emit("addon-changed");
  if (side.refresh_inbox) side.refresh_inbox();
}

}  // namespace

AddonHandle::AddonHandle(std::shared_ptr<AddonWatcher> watcher, platform::WakeSender sender)
    : watcher_(std::move(watcher)), sender_(std::string(kWakeLockName), std::move(sender)) {}

void wake(AddonHandle& handle) { handle.sender_.lock()->send(); }

Step next_step(const game::AddonCheckSchedule& schedule, game::MonotonicInstant now) {
  // Tested before the quick case, so a full round wins when both are due. Whole seconds are
  // compared: at 3599.9 s the age counts as 3599 and is not yet due, at 3600 s it is.
  if (!schedule.last_full_round || schedule.asked ||
      whole_seconds_since(*schedule.last_full_round, now) > seconds(3599))
    return Step::Full;
  // last_round is stamped by full rounds too, so the 30 s run from the latest round of either
  // kind.
  if (schedule.waiting &&
      (!schedule.last_round || whole_seconds_since(*schedule.last_round, now) >= seconds(30)))
    return Step::Quick;
  return Step::Wait;
}

void thread_loop(std::shared_ptr<AddonWatcher> watcher, Clock clock, Waiter wait, ThreadSide side) {
  {
    platform::work::RoundGuard round = platform::work::enter();
    install::recover_all(watcher->disk(), watcher->staging_root(), watcher->sempral_folders());
  }
  game::AddonCheckSchedule schedule;
  while (true) {
    const game::MonotonicInstant now = clock();
    const Step step = next_step(schedule, now);
    if (step == Step::Wait) {
      // Never zero here: the schedule and next_step agree on what is due.
      switch (wait(game::wait_before_next_check(schedule, now))) {
        case platform::WakeReceiver::Wait::Message:
          // A wake runs nothing here; it makes the next pass through next_step answer Full.
          schedule.asked = true;
          break;
        case platform::WakeReceiver::Wait::TimedOut:
          break;
        case platform::WakeReceiver::Wait::Closed:
          return;
      }
      continue;
    }
    bool changed = false;
    {
      platform::work::RoundGuard round = platform::work::enter();
      changed = addon::round(*watcher, step == Step::Quick);
    }
    if (step == Step::Full) {
      schedule.last_full_round = now;
      // The flag is set by this loop's own wait alone, so a wake sent during the round cannot be
      // wiped here.
      schedule.asked = false;
    }
    schedule.last_round = now;
    schedule.waiting = has_pending_notice(*watcher);
    if (changed) tell(side, *watcher);
  }
}

std::shared_ptr<AddonHandle> start_thread(std::shared_ptr<AddonWatcher> watcher, Clock clock,
                                          ThreadSide side) {
  platform::WakeChannel channel = platform::wake_channel();
  auto body = [watcher, clock = std::move(clock), wakes = std::move(channel.receiver),
               side = std::move(side)]() mutable {
    Waiter wait = [&wakes](std::chrono::nanoseconds pause) {
      // Rounded up, since a pause of 0.4 ms cut to zero would make the loop spin until the round
      // is due.
      return wakes.wait_for(std::chrono::ceil<std::chrono::milliseconds>(pause));
    };
    thread_loop(std::move(watcher), std::move(clock), std::move(wait), std::move(side));
  };
  if (auto started = platform::try_spawn_named(std::string(kThreadName), std::move(body)); !started) {
    platform::fatal(fmt::format("{}: {}", kThreadFatal, started.error().message));
  }
  return std::make_shared<AddonHandle>(std::move(watcher), std::move(channel.sender));
}

}  // namespace tessary::addon
