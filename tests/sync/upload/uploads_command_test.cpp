// The command sync_uploads and the command sync_now's wait, through the
// command table as the screens call them.

#include <gtest/gtest.h>

#include "lib/sync_now.h"
#include "support/replies.h"
#include "support/uploads_fixture.h"
#include "sync/upload/handle.h"
#include "sync/upload/pass.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;

class UploadsCommandTest : public ::testing::Test {
 protected:
  UploadsCommandTest() {
    dispatch::commands::Registry commands;
    add_commands(commands);
    shell::add_sync_now_command(commands);
    calls.emplace(std::move(commands), app, runtime, gate);
  }
  void call(const std::string& command) {
    ASSERT_TRUE(calls->invoke_handler(command, nlohmann::json::object(), replies.next()));
  }

  test::UploadsFixture up;
  test::Replies replies;
  dispatch::app::App app;
  platform::work::WorkGate gate;
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 2}};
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
  call("sync_now");
  EXPECT_FALSE(replies.wait_for(1, 200ms));
  EXPECT_EQ(up.uploads->fields().lock()->asked_ticket, 1u);
  pass(*up.uploads, up.now);
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_EQ(replies.taken()[0], "null");
}

}  // namespace
}  // namespace tessary::sync::upload
