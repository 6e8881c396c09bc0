/*
 * Calls the sync commands by name through a dispatcher and compares the text of their replies with
 * the files and events they leave behind. Each fixture registers the commands, shares a handle on
 * a sync engine over a temporary tree and collects the replies as they arrive. The engine's disk
 * can be told to fail single file operations, which shows how an error reaches the caller. The
 * same gate is given to the dispatcher and held by some tests, so that commands which change files
 * can be seen waiting for it.
 */
#include "sync/upload/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/replies.h"
#include "support/saved_reads.h"
#include "support/sync_engine_fixture.h"
#include "sync/state/installs.h"

namespace tessary::sync::handle_cases {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;

// A base class and not members of the fixtures, because bases are built before members and
// destroyed after them. The tree's disk refers to both objects for as long as it lives.
struct FaultyParts {
  FaultyFileSystem files;
  test::ManualClock clock;
};

class DeleteBackupsCommandTest : public ::testing::Test, protected FaultyParts {
 protected:
  DeleteBackupsCommandTest() {
    dispatch::commands::Registry commands;
    add_commands(commands);
    calls.emplace(std::move(commands), app, runtime, gate);
    // The handle is given the engine alone, without an uploads state, which is enough for the
    // commands tested here.
    app.shared().put(std::make_shared<SyncHandle>(tree.engine));
  }
  // Returns as soon as the command is started and leaves the waiting to the test, so a test can
  // look at the time before the answer. It returns void because ASSERT needs that.
  void call() {
    ASSERT_TRUE(calls->invoke_handler("sync_delete_backups", nlohmann::json::object(), replies.next()));
  }

  // Declared first, so it outlives the runtime and the dispatcher whose work answers into it.
  test::Replies replies;
  dispatch::app::App app;
  platform::work::WorkGate gate;
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 1}};
  test::SyncTree tree{std::make_shared<SystemDisk>(files, clock)};
  std::optional<dispatch::commands::Dispatcher> calls;
};

TEST_F(DeleteBackupsCommandTest, AnswersNullWithOrWithoutBackups) {
  call();
  // The first answer must be in before the backup is written, or the first deletion could remove
  // it and the second would find nothing.
  ASSERT_TRUE(replies.wait_for(1));
  test::write_file(
      tree.engine->backups().root() / "x-00000000" / "ACC" / "TessaryKeepmark-20250315T100000Z.lua", "");
  call();
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_EQ(replies.taken(), (std::vector<std::string>{"null", "null"}));
  // The root folder itself goes too, not only the file in it.
  EXPECT_FALSE(fs::exists(tree.engine->backups().root()));
}

TEST_F(DeleteBackupsCommandTest, WaitsWhileSelfUpdateHoldsTheGate) {
  std::optional<platform::work::HoldGuard> hold = gate.try_hold();
  ASSERT_TRUE(hold);
  call();
  // Silence for 200 ms is what shows the waiting. The reply must then come once the hold is
  // released, without a second call.
  EXPECT_FALSE(replies.wait_for(1, 200ms));
  hold.reset();
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken()[0], "null");
}

TEST_F(DeleteBackupsCommandTest, AFailedRemovalIsWarnedAndAnsweredAsText) {
  test::write_file(
      tree.engine->backups().root() / "x-00000000" / "ACC" / "TessaryKeepmark-20250315T100000Z.lua", "");
  // Only unlink fails, so the backup can be found and the error comes from the removal itself.
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    return call.op == FsOp::Unlink ? std::optional(EBUSY) : std::nullopt;
  });
  log::Capture log;
  call();
  ASSERT_TRUE(replies.wait_for(1));
  // Only the prefix is compared, since the rest of the text depends on the error.
  EXPECT_EQ(replies.taken()[0].rfind("failure: ", 0), 0u);
  EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget, "the backups could not be deleted: "));
}

// ---- The installs' commands ------------------------------------------------------

class InstallsCommandTest : public ::testing::Test, protected FaultyParts {
 protected:
  InstallsCommandTest() {
    dispatch::commands::Registry commands;
    add_commands(commands);
    calls.emplace(std::move(commands), app, runtime, gate);
    app.shared().put(std::make_shared<SyncHandle>(tree.engine));
    app.events().listen("sync-changed",
                        [this](auto, const std::string&, const nlohmann::json&) { ++changed; });
    test::set_reads(*tree.engine, {{"i1", test::kRetail, "ACC", {"Ann"}}, {"i1", test::kClassic}});
    // The settings start from a known text, so a test can prove that nothing was written by
    // comparing the whole file.
    test::write_file(tree.engine->settings_path(), kSettings);
  }
  void call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    ASSERT_TRUE(calls->invoke_handler(command, args, replies.next()));
  }
  // Waits for one reply more than the last time and returns the newest. The count is right only
  // while each command of a test goes through here; replies to a bare call() would not be counted.
  std::string answer_of(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    call(command, std::move(args));
    EXPECT_TRUE(replies.wait_for(++answers));
    return replies.taken().back();
  }
  std::string settings_text() { return test::read_file(tree.engine->settings_path()); }

  static constexpr std::string_view kSettings = R"({"accountsRead": true})";
  test::Replies replies;
  dispatch::app::App app;
  platform::work::WorkGate gate;
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 2}};
  test::SyncTree tree{std::make_shared<SystemDisk>(files, clock)};
  std::optional<dispatch::commands::Dispatcher> calls;
  // Atomic because the listener may count on another thread than the one that reads it.
  std::atomic<int> changed{0};
  std::size_t answers = 0;
};

TEST_F(InstallsCommandTest, TheViewReachesThePageInItsKeyOrder) {
  tree.folders->set({test::kRetail});
  const std::string classic = test::saved_at(test::kClassic).string();
  const std::string retail = test::saved_at(test::kRetail).string();
  // The whole text is compared, so the order of the keys counts as well. Each of the two files
  // names the other in its copies, and the classic one comes first although it was set second.
  // Only the retail read has a character, and accountsRead comes from the settings file.
  EXPECT_EQ(
      answer_of("sync_installs"),
      R"({"signedIn":false,"installs":[{"installId":"i1","path":")" + classic +
          R"(","flavor":"_classic_","account":"ACC","characters":[],"answer":null,"copies":[")" + retail +
          R"("],"live":false,"chosen":false,"elsewhere":null},{"installId":"i1","path":")" + retail +
          R"(","flavor":"_retail_","account":"ACC","characters":["Ann"],"answer":null,"copies":[")" +
          classic + R"("],"live":false,"chosen":false,"elsewhere":null}],"accountsRead":true,"folders":[")" +
          test::kRetail.string() + R"("],"noAddonData":false,"unreadable":[]})");
  EXPECT_EQ(changed, 0);
}

TEST_F(InstallsCommandTest, RefusalsWriteNothingAndTellNothing) {
  // The answer needs a member, and nobody is signed in at this point. The choice fails for another
  // reason: i2 is the id of no read, though the path itself is known.
  EXPECT_EQ(answer_of("sync_answer", {{"installId", "i1"}, {"yours", true}}), "failure: nobody is signed in");
  EXPECT_EQ(answer_of("sync_choose_copy", {{"installId", "i2"}, {"path", test::saved_at(test::kRetail)}}),
            "failure: no install of that id was read there");
  EXPECT_EQ(settings_text(), kSettings);
  EXPECT_EQ(changed, 0);
}

TEST_F(InstallsCommandTest, SuccessAnswersNullThenTellsTheScreens) {
  tree.probe->set("m");
  EXPECT_EQ(answer_of("sync_answer", {{"installId", "i1"}, {"yours", true}}), "null");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(answer_of("sync_choose_copy", {{"installId", "i1"}, {"path", test::saved_at(test::kRetail)}}),
            "null");
  EXPECT_EQ(changed, 2);
  // Both files belong to i1, so the yes alone does not say which one to sync. After the choice one
  // install is left, the retail copy.
  const auto synced = synced_installs(*tree.engine);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].path, test::saved_at(test::kRetail));
}

TEST_F(InstallsCommandTest, ARefusedSettingsWriteIsTheCommandsFailure) {
  tree.probe->set("m");
  // Both decisions are kept in the settings file, so a full disk must reach the caller as a
  // failure with some text after the prefix, and no event may follow.
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    return call.op == FsOp::Write ? std::optional(ENOSPC) : std::nullopt;
  });
  for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"sync_answer", {{"installId", "i1"}, {"yours", true}}},
           {"sync_choose_copy", {{"installId", "i1"}, {"path", test::saved_at(test::kRetail)}}}}) {
    const std::string answer = answer_of(command, args);
    EXPECT_EQ(answer.rfind("failure: ", 0), 0u) << command;
    EXPECT_NE(answer, "failure: ") << command;
  }
  EXPECT_EQ(settings_text(), kSettings);
  EXPECT_EQ(changed, 0);
}

TEST_F(InstallsCommandTest, TheDecisionsWaitForSelfUpdatesHoldTheViewDoesNot) {
  tree.probe->set("m");
  std::optional<platform::work::HoldGuard> hold = gate.try_hold();
  ASSERT_TRUE(hold);
  call("sync_answer", {{"installId", "i1"}, {"yours", true}});
  call("sync_choose_copy", {{"installId", "i1"}, {"path", test::saved_at(test::kRetail)}});
  // Sent last but answered first, because the view only reads and does not wait for the gate. The
  // two decisions stay unanswered and the settings unchanged until the hold ends.
  call("sync_installs");
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_FALSE(replies.wait_for(2, 200ms));
  EXPECT_EQ(replies.taken()[0].rfind("{\"signedIn\":true", 0), 0u);
  EXPECT_EQ(settings_text(), kSettings);
  hold.reset();
  ASSERT_TRUE(replies.wait_for(3));
  EXPECT_EQ(replies.taken()[1], "null");
  EXPECT_EQ(replies.taken()[2], "null");
  EXPECT_EQ(changed, 2);
}

}  // namespace
}  // namespace tessary::sync::handle_cases
