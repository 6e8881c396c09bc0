// The command sync_uploads and the command sync_now's waits, through the
// command table as the screens call them.

#include <gtest/gtest.h>

#include "lib/sync_now.h"
#include "support/eventually.h"
#include "support/look_ender.h"
#include "support/replies.h"
#include "support/uploads_fixture.h"
#include "sync/upload/handle.h"
#include "sync/upload/pass.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;

class UploadsCommandTest : public ::testing::Test {
 protected:
  explicit UploadsCommandTest(platform::runtime::Threads threads = {.tasks = 1, .blocking = 2},
                              std::chrono::nanoseconds wait = kSyncNowWait)
      : runtime(threads) {
    dispatch::commands::Registry commands;
    add_commands(commands);
    shell::add_sync_now_command(commands, runtime, wait);
    calls.emplace(std::move(commands), app, runtime, gate);
  }
  void call(const std::string& command) {
    ASSERT_TRUE(calls->invoke_handler(command, nlohmann::json::object(), replies.next()));
  }

  test::UploadsFixture up;
  test::Replies replies;
  dispatch::app::App app;
  platform::work::WorkGate gate;
  platform::runtime::Runtime runtime;
  std::optional<dispatch::commands::Dispatcher> calls;
};

TEST_F(UploadsCommandTest, WithoutTheUploadsSyncUploadsAnswersAnEmptyView) {
  app.shared().put(std::make_shared<SyncHandle>(up.tree.engine));
  call("sync_uploads");
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken()[0], R"({"notices":[],"lastUploads":{},"ready":true})");
}

TEST_F(UploadsCommandTest, SyncUploadsAnswersTheViewOutsideTheGate) {
  app.shared().put(std::make_shared<SyncHandle>(up.tree.engine, up.uploads));
  up.synced({{"i1", test::kRetail, "ONE"}});
  up.rounds = {round::outcome::Copied{}};
  pass(*up.uploads, up.now);
  // Self-update's hold does not keep it waiting.
  std::optional<platform::work::HoldGuard> hold = gate.try_hold();
  ASSERT_TRUE(hold);
  call("sync_uploads");
  ASSERT_TRUE(replies.wait_for(1));
  up.tree.probe->set(std::nullopt);
  pass(*up.uploads, up.now);
  call("sync_uploads");
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_EQ(
      replies.taken(),
      (std::vector<std::string>{
          R"({"notices":[{"kind":"copied","account":"ONE","installId":"i1"}],"lastUploads":{},"ready":false})",
          R"({"notices":[],"lastUploads":{},"ready":false})"}));
}

TEST_F(UploadsCommandTest, SyncNowAnswersOnceThePassForItsTicketHasEnded) {
  app.shared().put(std::make_shared<SyncHandle>(up.tree.engine, up.uploads));
  test::LookEnder looks(up.tree.engine);
  call("sync_now");
  ASSERT_TRUE(test::eventually([&] { return up.uploads->fields().lock()->asked_ticket == 1; }));
  EXPECT_FALSE(replies.wait_for(1, 200ms));
  pass(*up.uploads, up.now);
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken()[0], R"({"round":"done"})");
}

// What became of the round: the failure a round's end names, or a wait that
// ran out. The 600 s rule keeps the unreachable notice back, so only this
// answer tells the player at once.
TEST_F(UploadsCommandTest, SyncNowAnswersWhatBecameOfItsRound) {
  app.shared().put(std::make_shared<SyncHandle>(up.tree.engine, up.uploads));
  up.synced({{"i1"}});
  test::LookEnder looks(up.tree.engine);
  struct Case {
    round::RoundOutcome outcome;
    const char* answer;
  };
  const Case cases[] = {
      {round::outcome::TryLater{}, R"({"round":"failed","cause":"unreachable"})"},
      {round::outcome::TryLater{30s}, R"({"round":"failed","cause":"unreachable"})"},
      {round::outcome::Failed{}, R"({"round":"failed","cause":"unreadable"})"},
      {round::outcome::Failed{.from = round::outcome::Failed::From::data},
       R"({"round":"failed","cause":"unreadable"})"},
      {round::outcome::Copied{}, R"({"round":"done"})"},
      {round::outcome::Done{true}, R"({"round":"done"})"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(round::outcome_name(c.outcome));
    call("sync_now");
    ASSERT_TRUE(test::eventually([&] { return up.uploads->fields().lock()->asked_ticket == n + 1; }));
    up.rounds.push_back(c.outcome);
    up.uploads->fields().lock()->copied_ids.clear();
    pass(*up.uploads, up.now);
    ASSERT_TRUE(replies.wait_for(++n));
    EXPECT_EQ(replies.taken()[n - 1], c.answer);
  }
}

// Twenty presses while a round cannot start (self-update holds the gate, a
// first upload runs long) hold none of the blocking pool's eight workers: the
// other commands answer at once, and every press answers when its wait runs
// out, leaving no waiter behind.
class SyncNowWaitTest : public UploadsCommandTest {
 protected:
  SyncNowWaitTest() : UploadsCommandTest({.tasks = 2, .blocking = 8}, 2s) {}
};

TEST_F(SyncNowWaitTest, PressesWaitingForARoundThatNeverEndsHoldNoWorker) {
  app.shared().put(std::make_shared<SyncHandle>(up.tree.engine, up.uploads));
  test::LookEnder looks(up.tree.engine);
  for (int i = 0; i < 20; ++i) call("sync_now");
  // Every press has asked its round, and waits.
  EXPECT_TRUE(test::eventually([&] { return up.uploads->fields().lock()->asked_ticket == 20; }, 1900ms));
  const auto asked = std::chrono::steady_clock::now();
  call("sync_installs");
  ASSERT_TRUE(replies.wait_for(1, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(replies.count(), 1u);  // no press answered yet
  ASSERT_TRUE(replies.wait_for(21, 10s));
  const std::vector<std::string> answers = replies.taken();
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], R"({"round":"notEnded"})");
  auto fields = up.uploads->fields().lock();
  EXPECT_EQ(fields->asked_ticket, 20u);
  EXPECT_EQ(fields->round_waiters.size(), 0u);
  EXPECT_EQ(up.tree.engine->state().lock()->look_waiters.size(), 0u);
}

}  // namespace
}  // namespace tessary::sync::upload
