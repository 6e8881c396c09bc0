/*
 * Runs coroutines on small thread pools and checks how blocking work is handed over and answered.
 * Most tests drive a coroutine with block_on, which returns its result to the test thread, and
 * await run_blocking inside it. Pools of one thread make the outcomes definite: a thread id can be
 * compared, and a blocked thread would stall everything else. The last tests cover work that never
 * runs and tasks still waiting when the runtime is destroyed.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/dropped_blocking_work.h"

namespace tessary::platform::runtime {
namespace {

TEST(RuntimeConcurrencyTest, BlockingWorkRunsOnThePoolAndTheTaskResumesOnItsOwnThread) {
  Runtime runtime(Threads{.tasks = 1, .blocking = 1});
  struct Seen {
    std::thread::id task_before, work, task_after;
    int value = 0;
  };
  // The coroutine reaches its captures through the lambda object, a temporary that lives until the
  // end of this full expression. That is long enough only because block_on returns after the
  // coroutine has finished.
  Seen seen = runtime.block_on([&]() -> asio::awaitable<Seen> {
    Seen s;
    s.task_before = std::this_thread::get_id();
    auto work = [&s] {
      s.work = std::this_thread::get_id();
      return 42;
    };
    s.value = co_await runtime.run_blocking(std::move(work));
    s.task_after = std::this_thread::get_id();
    co_return s;
  }());
  EXPECT_EQ(seen.value, 42);
  EXPECT_NE(seen.work, seen.task_before);
  EXPECT_NE(seen.work, std::this_thread::get_id());
  // With a single task thread, resuming on the task pool means resuming on this very thread. A
  // coroutine continued on the blocking pool would show the worker's id.
  EXPECT_EQ(seen.task_after, seen.task_before);
}

TEST(RuntimeConcurrencyTest, WorkThatThrowsRethrowsInTheTask) {
  Runtime runtime(Threads{.tasks = 1, .blocking = 1});
  std::string caught = runtime.block_on([&]() -> asio::awaitable<std::string> {
    auto work = []() -> int { throw std::runtime_error("disk gone"); };
    try {
      co_await runtime.run_blocking(std::move(work));
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    // Reached only if the await returns normally, so a lost exception shows up as a wrong text.
    co_return "nothing";
  }());
  EXPECT_EQ(caught, "disk gone");
}

TEST(RuntimeConcurrencyTest, VoidWorkIsAwaited) {
  Runtime runtime(Threads{.tasks = 1, .blocking = 2});
  std::atomic<int> ran{0};
  runtime.block_on([&]() -> asio::awaitable<void> {
    auto work = [&ran] { ran.fetch_add(1); };
    // The same callable is passed twice without a move, so the first call must leave it usable.
    // Each await has to wait for its increment for the count to be 2 when block_on returns.
    co_await runtime.run_blocking(work);
    co_await runtime.run_blocking(work);
  }());
  EXPECT_EQ(ran.load(), 2);
}

TEST(RuntimeConcurrencyTest, WorkAndItsAnswerAreReleasedExactlyOnce) {
  Runtime runtime(Threads{.tasks = 1, .blocking = 1});
  auto owned = std::make_shared<int>(3);
  std::shared_ptr<int> answer = runtime.block_on([&]() -> asio::awaitable<std::shared_ptr<int>> {
    auto work = [owned] { return owned; };
    co_return co_await runtime.run_blocking(std::move(work));
  }());
  EXPECT_EQ(answer, owned);
  // The pool's worker lets go of the work's copy just after it hands over the
  // answer, so the count settles a moment after block_on returns; a leak
  // never settles.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (owned.use_count() > 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The two owners left are owned and answer. A copy still held by the work would make it 3, and
  // an extra release would make it less than 2.
  EXPECT_EQ(owned.use_count(), 2);
}

TEST(RuntimeConcurrencyTest, BlockingWorkDoesNotHoldUpOtherTasks) {
  Runtime runtime(Threads{.tasks = 1, .blocking = 1});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The work blocks until the promise is set, and use_future lets the test ask later whether it
  // has ended.
  auto slow = asio::co_spawn(runtime.executor(), runtime.run_blocking([released] { released.wait(); }),
                             asio::use_future);
  // The only task thread is free while the first task waits for its work.
  EXPECT_EQ(runtime.block_on([]() -> asio::awaitable<int> { co_return 7; }()), 7);
  // Shows that the first task really was unfinished while the second one ran. Only then is the
  // work released; getting the result any earlier would wait forever.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  slow.get();
}

TEST(RuntimeConcurrencyTest, WorkThePoolDropsAnswersTheTaskWithAnError) {
  // True comes only from the BlockingWorkDropped handler. Work that ran after all would give
  // false, and a task left without an answer would never get to either return.
  bool dropped =
      test::answer_with_dropped_blocking_work<bool>([](BlockingExecutor pool) -> asio::awaitable<bool> {
        auto work = [] { return 1; };
        try {
          co_await run_blocking(pool, std::move(work));
        } catch (const BlockingWorkDropped&) {
          co_return true;
        }
        co_return false;
      });
  EXPECT_TRUE(dropped);
}

TEST(RuntimeConcurrencyTest, DestroyingTheRuntimeEndsUnfinishedTasksWithTheirFrames) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    Runtime runtime(Threads{.tasks = 2, .blocking = 1});
    std::promise<void> waiting;
    asio::co_spawn(
        runtime.executor(),
        [owned = std::move(alive), &waiting]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
          waiting.set_value();
          co_await timer.async_wait(asio::use_awaitable);
          (void)owned;
        },
        asio::detached);
    // Waits until the task has started and holds its timer. The timer runs for an hour, so the
    // task cannot end by itself before the block closes, and the expiry checked afterwards comes
    // from destroying the runtime.
    waiting.get_future().wait();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tessary::platform::runtime
