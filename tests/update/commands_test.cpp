// The five self-update commands as the screens call them: through the
// dispatcher, over a state with a scripted updater.
#include "update/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/log.h"
#include "support/replies.h"
#include "update/update_fixture.h"

namespace tessary::settings::update::test {
namespace {

using tessary::test::FsCall;
using tessary::test::FsOp;
using tessary::test::read_file;

// Sends the self-update commands through a dispatcher and compares each reply with its exact text,
// along with the count of change events and the warnings logged. The state joins the app's shared
// objects only when a test calls register_state(). No update thread runs here: a test plays its
// rounds by calling look() with a chosen instant, so heard counts just the events that commands
// send.
class UpdateCommandsTest : public ::testing::Test, public UpdateFixture {
 protected:
  void SetUp() override {
    add_commands(registry);
    dispatcher.emplace(std::move(registry), app);
    app.events().listen(std::string(kChangedEvent),
                        [this](auto, const std::string&, const auto&) { ++heard; });
  }

  // Kept apart from SetUp() so that a test can also call commands on an app without the state.
  void register_state() {
    make();
    app.shared().put(state);
  }

  // Waits for one reply and returns its text. The checks are EXPECT because ASSERT cannot be used
  // in a method that returns a value; with no reply the caller compares "no answer" instead of
  // reading front() of an empty list.
  std::string call(std::string_view command, const nlohmann::json& args = nullptr) {
    tessary::test::Replies replies;
    EXPECT_TRUE(dispatcher->invoke_handler(command, args, replies.next())) << command;
    EXPECT_TRUE(replies.wait_for(1)) << command;
    return replies.taken().empty() ? "no answer" : replies.taken().front();
  }

  log::Capture log;
  dispatch::app::App app;
  dispatch::commands::Registry registry;
  std::optional<dispatch::commands::Dispatcher> dispatcher;
  std::atomic<int> heard = 0;
};

TEST_F(UpdateCommandsTest, TheViewKeepsItsKeysInOrderAndAskedOnlyWithAFailure) {
  register_state();
  EXPECT_EQ(call("settings_update"), R"({"update":null,"failed":false,"asked":false})");

  // With the choice on, the round would go on from finding 1.2.0 to downloading it, and "offered"
  // would not be seen.
  set_automatic_in_file(false);
  updater->finds(std::string(kVersion));
  look(*state, kStart);
  EXPECT_EQ(call("settings_update"),
            R"({"update":{"version":"1.2.0","stage":"offered"},"failed":false,"asked":false})");

  EXPECT_EQ(call("settings_download_update"), "null");
  // One event, from the download command: look() changed the view too, but only returns that to
  // its caller.
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(call("settings_update"),
            R"({"update":{"version":"1.2.0","stage":"downloading"},"failed":false,"asked":false})");
  updater->download_answers(fail(std::string("cut")));
  look(*state, kStart + 1s);
  EXPECT_EQ(call("settings_update"),
            R"({"update":{"version":"1.2.0","stage":"offered"},"failed":true,"asked":true})");

  // A download the thread began by itself that failed was not asked for.
  UpdateFixture other;
  // This second fixture has no settings file, which counts as automatic updates on, so one look()
  // both finds 1.3.0 and tries to download it.
  other.make();
  other.host->shown = true;
  other.updater->finds(std::string(kOther));
  other.updater->download_answers(fail(std::string("cut")));
  look(*other.state, kStart);
  EXPECT_EQ(nlohmann::ordered_json(view(*other.state)).dump(),
            R"({"update":{"version":"1.3.0","stage":"offered"},"failed":true,"asked":false})");
}

TEST_F(UpdateCommandsTest, UpdatingWithNothingOfferedStillTellsTheScreens) {
  register_state();
  EXPECT_EQ(call("settings_download_update"), "null");
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(call("settings_update"), R"({"update":null,"failed":false,"asked":false})");
}

TEST_F(UpdateCommandsTest, ARestartWithNothingReadyIsRefused) {
  register_state();
  EXPECT_EQ(call("settings_restart_to_update"), "failure: no update is ready");
  EXPECT_FALSE(fs::exists(open_marker));

  // With the window on screen, the round inside make_ready() does not install silently, which
  // would put a Silent entry before the WithRestart expected below.
  host->shown = true;
  make_ready(kVersion);
  EXPECT_EQ(call("settings_restart_to_update"), "failure: the new version could not be started: no launcher");
  EXPECT_EQ(updater->installs(), std::vector<InstallMode>{InstallMode::WithRestart});
}

TEST_F(UpdateCommandsTest, TheAutomaticChoiceIsReadAfreshAndKept) {
  register_state();
  EXPECT_EQ(call("settings_update_automatically"), "true");
  // Written behind the state's back: the next answer is false only if the command reads the file
  // again.
  set_automatic_in_file(false);
  EXPECT_EQ(call("settings_update_automatically"), "false");

  // On: the thread is asked to look, and tells the screens itself.
  EXPECT_EQ(call("settings_choose_update_automatically", {{"on", true}}), "null");
  EXPECT_EQ(call("settings_update_automatically"), "true");
  EXPECT_EQ(heard, 0);
  EXPECT_TRUE(state->snapshot().look_now);
  // Off: the screens read again at once.
  EXPECT_EQ(call("settings_choose_update_automatically", {{"on", false}}), "null");
  EXPECT_EQ(call("settings_update_automatically"), "false");
  EXPECT_EQ(heard, 1);
  EXPECT_NE(read_file(settings_file).find(R"("updateAutomatically": false)"), std::string::npos);
}

TEST_F(UpdateCommandsTest, AChoiceThatCannotBeKeptIsAnsweredAndLogged) {
  register_state();
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Rename) return EIO;
    return std::nullopt;
  });
  const std::string answer = call("settings_choose_update_automatically", {{"on", false}});
  EXPECT_TRUE(answer.starts_with("failure: ")) << answer;
  EXPECT_EQ(heard, 0);
  // "failure: " is 9 characters long, so substr(9) leaves the bare reason, which the log line must
  // repeat word for word.
  EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget,
                           "Update Tessary automatically could not be kept: " + answer.substr(9)));

  EXPECT_EQ(call("settings_choose_update_automatically", nlohmann::json::object()),
            "failure: command settings_choose_update_automatically: missing argument on");
}

// These commands take no arguments, so the missing state is the one reason to refuse them. A
// refused download sends no event, unlike one with nothing offered.
TEST_F(UpdateCommandsTest, BeforeSetUpHasRegisteredTheStateEveryCommandIsRefused) {
  for (std::string_view command : {"settings_update", "settings_download_update",
                                   "settings_restart_to_update", "settings_update_automatically"}) {
    const std::string answer = call(command);
    EXPECT_EQ(answer, "failure: command " + std::string(command) +
                          ": the shared object update is not registered yet");
  }
  EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace tessary::settings::update::test
