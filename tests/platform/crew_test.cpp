#include "platform/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessary::platform {
namespace {

// Every place of every batch runs exactly once, on the caller or a helper
// numbered within the crew, while the caller does its own work between start
// and finish; batches of every size, empty ones included, follow one another.
TEST(CrewConcurrencyTest, EveryPlaceOfEveryBatchRunsOnce) {
  for (const std::size_t helpers : {0, 1, 3}) {
    Crew crew(helpers, "crew test");
    ASSERT_EQ(crew.helpers(), helpers);
    for (const std::size_t count : {0, 1, 3, 4, 5, 97, 1000}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<bool> worker_in_range{true};
      crew.start(count, [&](std::size_t place, std::size_t worker) {
        runs[place].fetch_add(1);
        if (worker > helpers) worker_in_range = false;
      });
      int own_work = 0;
      for (int i = 0; i < 1000; ++i) own_work += i;
      crew.finish();
      EXPECT_EQ(own_work, 499500);
      EXPECT_TRUE(worker_in_range);
      for (std::size_t place = 0; place < count; ++place) {
        ASSERT_EQ(runs[place].load(), 1)
            << "place " << place << " of " << count << ", " << helpers << " helpers";
      }
    }
  }
}

// A batch handed over at once after the crew is made, before its threads are
// going, is still the helpers' to share: every helper takes part in it.
TEST(CrewConcurrencyTest, HelpersJoinABatchHandedOverBeforeTheyStarted) {
  constexpr std::size_t kHelpers = 3;
  for (int round = 0; round < 20; ++round) {
    Crew crew(kHelpers, "crew test");
    std::mutex mutex;
    std::set<std::size_t> arrived;
    std::atomic<bool> all_arrived{false};
    // Each helper's claim of places waits at its first task for the others.
    crew.start(4 * kHelpers, [&](std::size_t, std::size_t worker) {
      if (worker == 0) return;
      {
        std::lock_guard lock(mutex);
        arrived.insert(worker);
        if (arrived.size() == kHelpers) all_arrived = true;
      }
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!all_arrived && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!all_arrived && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    crew.finish();
    ASSERT_TRUE(all_arrived) << "round " << round << ": " << arrived.size() << " of the helpers took part";
  }
}

// Without helpers the caller runs every task itself, in finish.
TEST(CrewConcurrencyTest, WithoutHelpersTheCallerRunsEverythingInFinish) {
  Crew crew(0, "crew test");
  std::vector<std::size_t> order;
  crew.start(6, [&](std::size_t place, std::size_t worker) {
    EXPECT_EQ(worker, 0u);
    order.push_back(place);
  });
  EXPECT_TRUE(order.empty());
  crew.finish();
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

// A task's exception reaches the caller from finish, once; the crew takes the
// next batch as usual.
TEST(CrewConcurrencyTest, AThrowingTaskFailsItsBatchOnly) {
  Crew crew(2, "crew test");
  crew.start(200, [](std::size_t place, std::size_t) {
    if (place == 57) throw std::runtime_error("place 57");
  });
  EXPECT_THROW(crew.finish(), std::runtime_error);

  std::atomic<std::size_t> ran{0};
  crew.start(200, [&](std::size_t, std::size_t) { ran.fetch_add(1); });
  EXPECT_NO_THROW(crew.finish());
  EXPECT_EQ(ran.load(), 200u);
}

// A crew ended in the middle of a batch (its caller unwinding) lets the tasks
// that run end and joins its helpers; no task starts after it is gone.
TEST(CrewConcurrencyTest, EndingInTheMiddleOfABatchJoinsTheHelpers) {
  constexpr std::size_t kPlaces = 20000;
  std::atomic<std::size_t> ran{0};
  {
    Crew crew(3, "crew test");
    // Slow tasks: a crew that let its helpers drain the batch would take seconds.
    crew.start(kPlaces, [&](std::size_t, std::size_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ran.fetch_add(1);
    });
    // The helpers are at work on the batch when the crew ends.
    while (ran.load() == 0) std::this_thread::yield();
  }
  const std::size_t after = ran.load();
  EXPECT_LT(after, kPlaces);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran.load(), after) << "a task ran after the crew was gone";
}

}  // namespace
}  // namespace tessary::platform
