#include "sync/upload/handle.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/replies.h"
#include "support/sync_engine_fixture.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;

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
    app.shared().put(std::make_shared<SyncHandle>(tree.engine));
  }
  void call() {
    ASSERT_TRUE(calls->invoke_handler("sync_delete_backups", nlohmann::json::object(), replies.next()));
  }

  test::Replies replies;
  dispatch::app::App app;
  platform::work::WorkGate gate;
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 1}};
  test::SyncTree tree{std::make_shared<SystemDisk>(files, clock)};
  std::optional<dispatch::commands::Dispatcher> calls;
};

TEST_F(DeleteBackupsCommandTest, AnswersNullWithOrWithoutBackups) {
  call();
  ASSERT_TRUE(replies.wait_for(1));
  test::write_file(
      tree.engine->backups().root() / "x-00000000" / "ACC" / "TessaryKeepmark-20250315T100000Z.lua", "");
  call();
  ASSERT_TRUE(replies.wait_for(2));
  EXPECT_EQ(replies.taken(), (std::vector<std::string>{"null", "null"}));
  EXPECT_FALSE(fs::exists(tree.engine->backups().root()));
}

TEST_F(DeleteBackupsCommandTest, WaitsWhileSelfUpdateHoldsTheGate) {
  std::optional<platform::work::HoldGuard> hold = gate.try_hold();
  ASSERT_TRUE(hold);
  call();
  EXPECT_FALSE(replies.wait_for(1, 200ms));
  hold.reset();
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken()[0], "null");
}

TEST_F(DeleteBackupsCommandTest, AFailedRemovalIsWarnedAndAnsweredAsText) {
  test::write_file(
      tree.engine->backups().root() / "x-00000000" / "ACC" / "TessaryKeepmark-20250315T100000Z.lua", "");
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    return call.op == FsOp::Unlink ? std::optional(EBUSY) : std::nullopt;
  });
  log::Capture log;
  call();
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken()[0].rfind("failure: ", 0), 0u);
  EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget, "the backups could not be deleted: "));
}

}  // namespace
}  // namespace tessary::sync
