#pragma once
// Plays the sync thread's side of Sync now for tests about the round: ends
// every look asked, at once and without looking at any file, until
// destroyed. (A test of the look itself runs the real sync loop instead.)
//
//   test::LookEnder looks(up.tree.engine);
//   call("sync_now");   // its look ends within milliseconds, then it asks for a round

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "sync/state/engine.h"

namespace tessary::test {

class LookEnder {
 public:
  explicit LookEnder(std::shared_ptr<sync::SyncEngine> engine)
      : engine_(std::move(engine)), thread_([this] {
          while (!stop_) {
            std::vector<sync::LookDone> answered;
            {
              auto state = engine_->state().lock();
              state->look_taken = state->look_done = state->look_asked;
              answered = state->look_waiters.take_up_to(state->look_done);
            }
            for (sync::LookDone& done : answered) done(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~LookEnder() {
    stop_ = true;
    thread_.join();
  }
  LookEnder(const LookEnder&) = delete;
  LookEnder& operator=(const LookEnder&) = delete;

 private:
  std::shared_ptr<sync::SyncEngine> engine_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace tessary::test
