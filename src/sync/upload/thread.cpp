#include "sync/upload/thread.h"

#include <utility>

#include "platform/clock.h"
#include "platform/thread.h"
#include "sync/upload/pass.h"
#include "sync/upload/report.h"

namespace tessary::sync::upload {

void idle_wait(UploadsState& state, std::chrono::nanoseconds longest) {
  Fields fields = state.fields().lock();
  if (fields->round_asked) return;
  if (std::exchange(fields->inbox_refresh, false)) return;
  // One wait: a signal or a spurious wake-up ends it early, and a refresh
  // asked meanwhile is taken by this wake-up.
  platform::clock::wait_for(state.wake(), fields.native(), longest);
  fields->inbox_refresh = false;
}

void thread_step(UploadsState& state, const ThreadSide& side) {
  PassResult result;
  {
    platform::work::RoundGuard round = side.gate->enter();
    result = run_pass(state, state.now());
  }
  if (result.changed) {
    side.emit("sync-changed");
    bool newer_needed = state.fields().lock()->newer_needed;
    if (newer_needed && side.look_now) side.look_now();
  }
  // The pass's synced installs: the tray's figures count them, and they were
  // chosen for the member the pass has just followed.
  const Report now_report = report(state, state.now(), result.synced.installs);
  side.set_upload_status(tray_summary(now_report), side.unix_now());
}

void start(std::shared_ptr<UploadsState> state, ThreadSide side) {
  platform::spawn_named(
      kThreadName,
      [state = std::move(state), side = std::move(side)] {
        // Read here, outside the lock, rather than by whoever first takes the
        // lock: the tray's Sync now takes it on the window's thread.
        load_kept(*state);
        for (;;) {
          thread_step(*state, side);
          idle_wait(*state);
        }
      },
      kThreadFatal);
}

}  // namespace tessary::sync::upload
