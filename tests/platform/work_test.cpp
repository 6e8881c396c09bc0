#include "platform/work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessary::platform::work {
namespace {

using State = WorkGate::State;
using namespace std::chrono_literals;

constexpr State kIdle{0, false};

// Polls until the condition holds; false after a generous deadline, so that a
// broken gate fails the test instead of hanging it.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkGateTest, HoldIsGrantedOnlyOnceAndEndsWithItsGuard) {
  WorkGate gate;
  {
    auto hold = gate.try_hold();
    ASSERT_TRUE(hold);
    EXPECT_EQ(gate.state(), (State{0, true}));
    EXPECT_FALSE(gate.try_hold());
    EXPECT_EQ(gate.state(), (State{0, true}));
  }
  EXPECT_EQ(gate.state(), kIdle);
  EXPECT_TRUE(gate.try_hold());
  EXPECT_EQ(gate.state(), kIdle);
}

TEST(WorkGateTest, TryHoldDuringARoundAnswersNoneAndChangesNothing) {
  WorkGate gate;
  {
    auto round = gate.enter();
    EXPECT_FALSE(gate.try_hold());
    EXPECT_EQ(gate.state(), (State{1, false}));
    auto second = gate.enter();  // the round goes on undisturbed
    EXPECT_EQ(gate.state(), (State{2, false}));
  }
  EXPECT_EQ(gate.state(), kIdle);
  EXPECT_TRUE(gate.try_hold());
}

TEST(WorkGateTest, RoundEndedByAnExceptionStillLeaves) {
  WorkGate gate;
  auto round_that_fails = [&gate] {
    auto round = gate.enter();
    throw std::runtime_error("the round failed");
  };
  EXPECT_THROW(round_that_fails(), std::runtime_error);
  EXPECT_EQ(gate.state(), kIdle);
  EXPECT_TRUE(gate.try_hold());
}

TEST(WorkGateTest, MovedGuardsLeaveExactlyOnce) {
  WorkGate gate;
  auto first = gate.enter();
  auto second = gate.enter();
  RoundGuard moved(std::move(first));
  EXPECT_EQ(gate.state().active, 2u);
  second = std::move(moved);  // the round second held ends here
  EXPECT_EQ(gate.state().active, 1u);
  leave(std::move(second));
  EXPECT_EQ(gate.state(), kIdle);

  auto hold = gate.try_hold();
  ASSERT_TRUE(hold);
  HoldGuard kept(std::move(*hold));
  hold.reset();
  EXPECT_EQ(gate.state(), (State{0, true}));
  release_hold(std::move(kept));
  EXPECT_EQ(gate.state(), kIdle);
}

TEST(WorkGateTest, ProcessWideGate) {
  ASSERT_EQ(&WorkGate::global(), &WorkGate::global());
  WorkGate& gate = WorkGate::global();
  {
    auto round = enter();
    EXPECT_EQ(gate.state(), (State{1, false}));
    EXPECT_FALSE(try_hold());
    round.dismiss();
  }
  EXPECT_EQ(gate.state(), (State{1, false}));  // the dismissed round is still counted
  leave_global();
  EXPECT_EQ(gate.state(), kIdle);
  // A stray leave cannot make the count wrap and lock the hold out.
  leave_global();
  EXPECT_EQ(gate.state(), kIdle);
  auto hold = try_hold();
  ASSERT_TRUE(hold);
  release_hold(std::move(*hold));
  EXPECT_EQ(gate.state(), kIdle);
}

TEST(WorkGateConcurrencyTest, RoundsRunSideBySide) {
  WorkGate gate;
  constexpr int kRounds = 4;
  std::latch all_inside(kRounds);
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  std::vector<std::thread> rounds;
  for (int i = 0; i < kRounds; ++i) {
    rounds.emplace_back([&] {
      auto round = gate.enter();
      all_inside.count_down();
      finished.wait();
    });
  }
  // Every round is inside at once: none waited for another.
  all_inside.wait();
  EXPECT_EQ(gate.state(), (State{kRounds, false}));
  EXPECT_FALSE(gate.try_hold());
  finish.set_value();
  for (auto& t : rounds) t.join();
  EXPECT_EQ(gate.state(), kIdle);
}

TEST(WorkGateConcurrencyTest, RoundsWaitForTheHoldAndAllPassWhenItEnds) {
  WorkGate gate;
  auto hold = gate.try_hold();
  ASSERT_TRUE(hold);
  constexpr int kRounds = 3;
  std::atomic<int> inside{0};
  std::atomic<int> may_leave{0};
  std::vector<std::thread> rounds;
  for (int i = 0; i < kRounds; ++i) {
    rounds.emplace_back([&, i] {
      auto round = gate.enter();
      inside.fetch_add(1);
      while (may_leave.load() <= i) std::this_thread::yield();
    });
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(gate.state(), (State{0, true}));

  hold.reset();
  ASSERT_TRUE(eventually([&] { return inside.load() == kRounds; }));
  // No hold until the last of them has left.
  for (int left = 0; left < kRounds; ++left) {
    EXPECT_FALSE(gate.try_hold());
    EXPECT_EQ(gate.state().held, false);
    may_leave.store(left + 1);
    rounds[left].join();
  }
  EXPECT_EQ(gate.state(), kIdle);
  EXPECT_TRUE(gate.try_hold());
}

TEST(WorkGateConcurrencyTest, GuardMovedToAnotherThreadLeavesThere) {
  WorkGate gate;
  std::promise<RoundGuard> handed;
  std::promise<void> end;
  std::thread::id left_on;
  std::thread keeper([&] {
    RoundGuard round = handed.get_future().get();
    end.get_future().wait();
    { RoundGuard ending(std::move(round)); }
    left_on = std::this_thread::get_id();
  });
  std::thread enterer([&] { handed.set_value(gate.enter()); });
  enterer.join();
  // The entering thread has ended; its round is still active.
  EXPECT_EQ(gate.state(), (State{1, false}));
  EXPECT_FALSE(gate.try_hold());
  std::thread::id keeper_id = keeper.get_id();
  end.set_value();
  keeper.join();
  EXPECT_EQ(left_on, keeper_id);
  EXPECT_EQ(gate.state(), kIdle);
  EXPECT_TRUE(gate.try_hold());
}

// Many rounds entering and leaving (some by an exception) while a holder takes
// and releases holds: no round may run while the hold is held.
TEST(WorkGateConcurrencyTest, NoRoundRunsWhileTheHoldIsHeld) {
  WorkGate gate;
  constexpr int kWorkers = 6;
  constexpr int kHolds = 200;
  std::atomic<int> running{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> done{false};
  std::atomic<long> rounds{0};
  std::atomic<long> violations{0};
  std::atomic<bool> want_hold{false};

  auto one_round = [&](long n) {
    auto round = gate.enter();
    running.fetch_add(1);
    if (holding.load()) violations.fetch_add(1);
    std::this_thread::yield();
    if (holding.load()) violations.fetch_add(1);
    running.fetch_sub(1);
    rounds.fetch_add(1);
    if (n % 7 == 0) throw std::runtime_error("round failed");
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (long n = 0; !done.load(); ++n) {
        try {
          one_round(n);
        } catch (const std::runtime_error&) {
        }
        std::this_thread::yield();
        // Workers step back while the holder waits for the gate: on two
        // cores, or under a sanitizer on a busy machine, six workers always
        // kept a round open, and the holder found the gate free too seldom
        // to take its holds in time. A worker past this check still meets
        // the hold, and waits in enter().
        while (want_hold.load() && !done.load()) std::this_thread::yield();
      }
    });
  }

  int holds = 0;
  // Each hold waits for a round after the previous one, so that holds and
  // rounds interleave even where the workers are slow to start.
  long rounds_at_last_hold = 0;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (holds < kHolds && std::chrono::steady_clock::now() < deadline) {
    if (rounds.load() == rounds_at_last_hold) {
      std::this_thread::yield();
      continue;
    }
    want_hold.store(true);
    if (auto hold = gate.try_hold()) {
      want_hold.store(false);
      rounds_at_last_hold = rounds.load();
      holding.store(true);
      for (int i = 0; i < 3; ++i) {
        if (running.load() != 0 || gate.state() != State{0, true}) violations.fetch_add(1);
        std::this_thread::yield();
      }
      holding.store(false);
      ++holds;
    } else {
      std::this_thread::yield();
    }
  }
  want_hold.store(false);
  while (rounds.load() <= kHolds && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done.store(true);
  for (auto& t : workers) t.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(holds, kHolds);
  EXPECT_GT(rounds.load(), kHolds);
  EXPECT_EQ(gate.state(), kIdle);
}

TEST(EnterAsyncConcurrencyTest, TaskGetsTheRoundAndKeepsTheGateBusyUntilItEnds) {
  WorkGate gate;
  runtime::Runtime runtime(runtime::Threads{.tasks = 1, .blocking = 1});
  bool busy_while_kept = false;
  std::thread::id task_thread, resumed_on;
  runtime.block_on([&]() -> asio::awaitable<void> {
    task_thread = std::this_thread::get_id();
    RoundGuard round = co_await gate.enter_async();
    resumed_on = std::this_thread::get_id();
    busy_while_kept = gate.state() == State{1, false} && !gate.try_hold();
  }());
  EXPECT_TRUE(busy_while_kept);
  EXPECT_EQ(resumed_on, task_thread);
  EXPECT_EQ(gate.state(), kIdle);
}

// Waiting tasks hold no thread: the single task thread and the single
// worker both serve others meanwhile, and the release lets every waiting task
// in at once, counted before another hold can be taken.
TEST(EnterAsyncConcurrencyTest, WaitingForTheHoldHoldsNoThread) {
  WorkGate gate;
  runtime::Runtime runtime(runtime::Threads{.tasks = 1, .blocking = 1});
  auto hold = gate.try_hold();
  ASSERT_TRUE(hold);
  constexpr int kWaiting = 20;
  std::promise<void> end_rounds;
  std::shared_future<void> rounds_ended = end_rounds.get_future().share();
  std::atomic<int> inside{0};
  std::vector<std::future<std::thread::id>> entered;
  for (int i = 0; i < kWaiting; ++i) {
    entered.push_back(asio::co_spawn(
        runtime.executor(),
        [&]() -> asio::awaitable<std::thread::id> {
          RoundGuard round = co_await gate.enter_async();
          ++inside;
          const std::thread::id resumed_on = std::this_thread::get_id();
          auto keep_round = [rounds_ended] { rounds_ended.wait(); };
          if (inside == kWaiting) co_await runtime.run_blocking(std::move(keep_round));
          co_return resumed_on;
        },
        asio::use_future));
  }
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 5; }()), 5);
  auto on_worker = [] { return 6; };
  EXPECT_EQ(runtime.block_on(runtime.run_blocking(std::move(on_worker))), 6);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(gate.state(), (State{0, true}));

  const std::thread::id task_thread =
      runtime.block_on([]() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  hold.reset();
  EXPECT_FALSE(gate.try_hold());
  ASSERT_TRUE(eventually([&] { return inside == kWaiting; }));
  EXPECT_EQ(gate.state(), (State{1, false}));
  end_rounds.set_value();
  for (auto& one : entered) EXPECT_EQ(one.get(), task_thread);
  EXPECT_EQ(gate.state(), kIdle);
}

TEST(EnterAsyncConcurrencyTest, ProcessWideGateOnTheProcessRuntime) {
  const bool counted = runtime::global().block_on([]() -> asio::awaitable<bool> {
    RoundGuard round = co_await enter_async();
    co_return WorkGate::global().state() == State{1, false};
  }());
  EXPECT_TRUE(counted);
  EXPECT_EQ(WorkGate::global().state(), kIdle);
}

}  // namespace
}  // namespace tessary::platform::work
