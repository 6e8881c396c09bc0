#include "platform/lock.h"

#include <gtest/gtest.h>

#include <future>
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
  EXPECT_EQ(future.get(), "uploads");
}

}  // namespace
}  // namespace tessary::platform
