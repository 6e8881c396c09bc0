// The thread "update" beside the commands: it looks at start, sleeps until
// woken, and never makes a command wait for its download.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "update/state.h"
#include "update/update_fixture.h"

namespace tessary::settings::update::test {
namespace {

// Polls until the condition holds, at most five seconds.
template <typename F>
bool soon(F condition) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class UpdateConcurrencyTest : public ::testing::Test, public UpdateFixture {};

TEST_F(UpdateConcurrencyTest, TheThreadLooksAtStartAndAgainOnlyWhenAsked) {
  make();
  set_automatic_in_file(false);
  std::atomic<int> changed = 0;
  std::jthread thread([this, &changed](std::stop_token stop) {
    thread_loop(
        *state, [&] { ++changed; }, stop);
  });
  ASSERT_TRUE(soon([&] { return updater->checks() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(updater->checks(), 1);  // the next look is an hour away
  EXPECT_EQ(changed, 0);

  updater->finds(std::string(kVersion));
  look_now(*state);
  ASSERT_TRUE(soon([&] { return changed == 1; }));
  EXPECT_EQ(updater->checks(), 2);
  EXPECT_EQ(view(*state).update->stage, "offered");

  // The player's "Update" wakes it too, and the download needs no look.
  request_download(*state);
  ASSERT_TRUE(soon([&] { return updater->downloads() == 1 && changed == 2; }));
  EXPECT_EQ(updater->checks(), 2);
  EXPECT_EQ(view(*state).update->stage, "ready");
}

// An "Update" with nothing offered changes nothing but still wakes a
// sleeping round.
TEST_F(UpdateConcurrencyTest, AnUpdateWithNothingOfferedStillWakesTheThread) {
  make();
  look(*state, kStart);
  std::atomic<bool> woke = false;
  std::jthread sleeper([&] {
    wait(*state, std::chrono::hours(1));
    woke = true;
  });
  EXPECT_TRUE(soon([&] {
    request_download(*state);
    return woke.load();
  }));
}

// The download runs without the state's lock: the screens read, ask and
// switch while it is under way.
TEST_F(UpdateConcurrencyTest, CommandsNeverWaitForADownload) {
  make();
  std::jthread thread;
  // Released before the thread is joined, whatever happens below.
  struct Release {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    bool done = false;
    void now() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { now(); }
  } release;
  std::atomic<bool> downloading = false;
  updater->finds(std::string(kVersion));
  updater->on_download([&downloading, released = release.future] {
    downloading = true;
    released.wait();
  });
  host->shown = true;
  thread = std::jthread([this](std::stop_token stop) {
    thread_loop(
        *state, [] {}, stop);
  });
  ASSERT_TRUE(soon([&] { return downloading.load(); }));

  auto commands = std::async(std::launch::async, [&] {
    EXPECT_EQ(view(*state), UpdateView{});
    request_download(*state);
    EXPECT_FALSE(is_ready(*state));
    EXPECT_TRUE(set_automatic(*state, false));
    look_now(*state);
    return view(*state);
  });
  ASSERT_EQ(commands.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(commands.get().update->stage, "downloading");
  release.now();
  ASSERT_TRUE(soon([&] { return is_ready(*state); }));
}

}  // namespace
}  // namespace tessary::settings::update::test
