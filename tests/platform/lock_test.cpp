/*
 * Checks the ways a process is ended on purpose, by fatal directly, by taking a lock that an
 * exception has broken, or by an exception that leaves a named thread's body. The cases that end
 * the process run in a child and are judged by its exit code and its standard error. The others
 * check that a lock guards its value and that a thread carries its name.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/fatal.h"
#include "platform/thread.h"

namespace tessary::platform {
namespace {

TEST(FatalTest, WritesMessageToStandardErrorAndExits101) {
  EXPECT_EXIT(fatal("Tessary could not start"), ::testing::ExitedWithCode(101),
              "^Tessary could not start\n$");
}

TEST(NamedLockTest, GuardsItsValue) {
  NamedLock<int> lock("the sync state", 1);
  {
    // The guard has to go at the end of this block, before the lock is taken again below.
    auto g = lock.lock();
    *g += 41;
  }
  EXPECT_EQ(*lock.lock(), 42);
  EXPECT_FALSE(lock.broken());
}

TEST(NamedLockTest, ExceptionWhileHeldBreaksItAndNextTakerDiesWithItsName) {
  NamedLock<int> lock("the uploads' state", 0);
  try {
    auto g = lock.lock();
    *g = 7;
    // The guard is destroyed while this exception unwinds the block, which is what breaks the
    // lock.
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.broken());
  EXPECT_EXIT((void)lock.lock(), ::testing::ExitedWithCode(101), "^the uploads' state\n$");
}

TEST(NamedLockTest, ExceptionCaughtInsideTheSectionDoesNotBreakIt) {
  NamedLock<int> lock("the inbox's state", 0);
  {
    auto g = lock.lock();
    try {
      // Caught before the guard goes out of scope, so the guard is released in the ordinary way.
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(lock.broken());
}

TEST(NamedLockConcurrencyTest, ManyThreadsCountExactly) {
  NamedLock<long> lock("the counter", 0L);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // The temporary guard lives to the end of the full expression, so the read and the write of
      // the increment happen under one hold. Eight threads of 10000 give 80000.
      for (int i = 0; i < 10000; ++i) ++*lock.lock();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(*lock.lock(), 80000);
}

TEST(SpawnNamedTest, RunsBodyOnThreadWithItsName) {
  std::promise<std::string> name;
  auto future = name.get_future();
  spawn_named(
      "uploads",
      [&name] {
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name.set_value(buf);
      },
      "the uploads' thread starts");
  // Waits until the new thread has set its name.
  EXPECT_EQ(future.get(), "uploads");
}

// What escapes a named thread's body ends the process through the fatal path,
// naming the thread and the exception's text, not through std::terminate.
TEST(SpawnNamedDeathTest, WhatEscapesABodyEndsTheProcessThroughTheFatalPathWithItsText) {
  // The statement under test starts a thread, so the child runs the test binary afresh instead of
  // going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::function<void()> body;
    const char* said;
  } cases[] = {
      {"an error", [] { throw std::runtime_error("the disk caught fire"); },
       "^the uploads thread stopped: the disk caught fire\n$"},
      {"out of memory", [] { throw std::bad_alloc(); }, "^the uploads thread stopped: std::bad_alloc\n$"},
      {"not an exception", [] { throw 7; }, "^the uploads thread stopped by an unknown exception\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The child sleeps to give the thread time to end it. Should nothing do so within 30 seconds,
    // it leaves with code 0 and the expectation fails.
    EXPECT_EXIT(
        {
          spawn_named("uploads", c.body, "the uploads' thread starts");
          std::this_thread::sleep_for(std::chrono::seconds(30));
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(kFatalExitCode), c.said);
  }
}

}  // namespace
}  // namespace tessary::platform
