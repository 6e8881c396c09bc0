#pragma once
// Collects the answers of command calls, from any thread.
//
//   test::Replies replies;
//   dispatcher.invoke_handler("sync_now", {}, replies.next());
//   ASSERT_TRUE(replies.wait_for(1));
//   EXPECT_EQ(test::describe(replies.taken()[0]), "null");

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/commands.h"

namespace tessary::test {

// "<json>" for a value, "failure: <text>" for a failure.
inline std::string describe(const dispatch::commands::Answer& answer) {
  return answer.ok() ? answer.value().dump() : "failure: " + answer.error();
}

class Replies {
 public:
  dispatch::commands::Reply next() {
    return [this](dispatch::commands::Answer answer) {
      std::lock_guard hold(lock_);
      answers_.push_back(describe(answer));
      arrived_.notify_all();
    };
  }

  // Whether at least n answers arrived within the time-out.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock hold(lock_);
    return arrived_.wait_for(hold, timeout, [&] { return answers_.size() >= n; });
  }

  std::vector<std::string> taken() const {
    std::lock_guard hold(lock_);
    return answers_;
  }

  std::size_t count() const {
    std::lock_guard hold(lock_);
    return answers_.size();
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> answers_;
};

}  // namespace tessary::test
