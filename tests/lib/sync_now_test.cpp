// Sync now reads what the game has just saved before its round: a new
// account folder made after start is scanned, read after its settle, and
// uploaded by the round that answers the press.

#include "lib/sync_now.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/eventually.h"
#include "support/replies.h"
#include "support/saved_fixtures.h"
#include "support/uploads_fixture.h"
#include "sync/upload/handle.h"
#include "sync/upload/pass.h"

namespace tessary::shell::sync_now_cases {
namespace {

using namespace std::chrono_literals;
using sync::saved::saved_db;
using sync::saved::saved_file;

// The sync thread as the program runs it, on the tree's clock: a pass every
// few milliseconds, each 100 ms later, so that the next scan is 300 s of that
// clock away (15 s of the test's time).
class SyncThread {
 public:
  explicit SyncThread(test::SyncTree& tree)
      : tree_(tree), thread_([this] {
          while (!stop_) {
            tree_.pass();
            tree_.now += 100ms;
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~SyncThread() {
    stop_ = true;
    thread_.join();
  }

 private:
  test::SyncTree& tree_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

sync::saved::FixtureJson db_of(const std::string& install_id) {
  sync::saved::FixtureJson db = saved_db();
  db["installId"] = install_id;
  return db;
}

TEST(SyncNowLookTest, AnAccountFolderMadeAfterStartIsReadAndUploadedByItsRound) {
  test::UploadsFixture up;
  test::write_file(up.tree.engine->settings_path(),
                   R"({"uploadAnswers": {"m": {"q3V9xK2mP0aZr7Tb": true, "q3V9xK2mP0aZr7Tc": true}}})");
  up.tree.write_saved("ONE", saved_file(db_of("q3V9xK2mP0aZr7Tb")));
  SyncThread sync_thread(up.tree);
  ASSERT_TRUE(test::eventually([&] { return up.tree.engine->state().lock()->reads.size() == 1; }));

  // The game saves a second account, seconds after the last scan.
  up.tree.write_saved("TWO", saved_file(db_of("q3V9xK2mP0aZr7Tc")));
  dispatch::app::App app;
  app.shared().put(std::make_shared<sync::SyncHandle>(up.tree.engine, up.uploads));
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 1}};
  dispatch::commands::Registry commands;
  add_sync_now_command(commands, runtime, 20s);
  platform::work::WorkGate gate;
  dispatch::commands::Dispatcher calls(std::move(commands), app, runtime, gate);
  test::Replies replies;
  ASSERT_TRUE(calls.invoke_handler("sync_now", nlohmann::json::object(), replies.next()));

  // The uploads thread's pass, once the round is asked.
  ASSERT_TRUE(test::eventually([&] { return up.uploads->fields().lock()->asked_ticket == 1; }));
  up.rounds = {sync::round::outcome::Done{}, sync::round::outcome::Done{}};
  sync::upload::pass(*up.uploads, up.now);
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken()[0], R"({"round":"done"})");
  EXPECT_EQ(up.tree.engine->state().lock()->reads.size(), 2u);
  std::vector<std::string> rounded = up.ids_rounded();
  std::sort(rounded.begin(), rounded.end());
  EXPECT_EQ(rounded, (std::vector<std::string>{"q3V9xK2mP0aZr7Tb", "q3V9xK2mP0aZr7Tc"}));
}

}  // namespace
}  // namespace tessary::shell::sync_now_cases
