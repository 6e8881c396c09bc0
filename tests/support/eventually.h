#pragma once
// Waits for something another thread brings about: whether the condition
// holds within the limit, looked at every few milliseconds.
//
//   ASSERT_TRUE(test::eventually([&] { return fields().asked_ticket == 1; }));

#include <chrono>
#include <functional>
#include <thread>

namespace tessary::test {

inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tessary::test
