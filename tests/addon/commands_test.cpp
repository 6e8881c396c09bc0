// The seven addon commands as the screens call them, through the dispatcher:
// what each leaves in config.json and in the addon's state, which event and
// wake follow, and the failures that change nothing.
#include "addon/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "addon/addon_fixture.h"
#include "addon/views.h"
#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/replies.h"

namespace tessary::addon::fixture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tessary::test::FsCall;
using tessary::test::FsOp;

// Runs the commands against a real config.json and a watcher state that the test can read and
// seed. Both folders are chosen once settings() has run. `game` starts without an addon, while
// `theirs` holds version 1.0.0, which counts as another tool's until the folder is listed in
// addonFolders.
class AddonCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The commands must be added before the next line moves the registry into the dispatcher.
    add_commands(registry);
    dispatcher.emplace(std::move(registry), app);
    // The handle shares the world's watcher, so what a command changes shows in state(). Its
    // sender is moved in, while the receiver stays with the test for wakes_taken().
    app.shared().put(std::make_shared<AddonHandle>(world.watcher, std::move(wakes.sender)));
    app.events().listen(std::string(kChangedEvent),
                        [this](auto, const std::string&, const auto&) { ++heard; });
    world.make_game(game);
    world.make_game(theirs, "1.0.0");
  }

  // Sends one command and waits for its single reply. A command with nothing to return answers
  // "null", a text comes back with its JSON quotes, and an error starts with "failure: ". "no
  // answer" stands in when no reply came, so that front() is not called on an empty list.
  std::string call(std::string_view command, const json& args = nullptr) {
    tessary::test::Replies replies;
    EXPECT_TRUE(dispatcher->invoke_handler(command, args, replies.next())) << command;
    EXPECT_TRUE(replies.wait_for(1)) << command;
    return replies.taken().empty() ? "no answer" : replies.taken().front();
  }

  // Reads the disk again on each call, so a comparison sees what the last command really wrote.
  json file() const {
    std::ifstream in(world.data / "config.json");
    return json::parse(in);
  }
  // A missing key reads as an empty array, so a test cannot tell an absent list from an empty one.
  json list(const char* key) const { return file().value(key, json::array()); }

  // The settings: both folders chosen, `kept` in addonFolders, `left` in otherToolFolders.
  void settings(const std::vector<fs::path>& kept, const std::vector<fs::path>& left = {}) {
    // World writes the file first; it is then read back and rewritten with otherToolFolders added,
    // which keeps the keys World put there.
    world.settings({game, theirs}, kept);
    json with = file();
    with["otherToolFolders"] = json::array();
    for (const fs::path& folder : left) with["otherToolFolders"].push_back(folder.string());
    tessary::test::write_file(world.data / "config.json", with.dump());
  }

  // Takes the waiting wakes without blocking and counts them. It empties the channel, so the next
  // call counts just the wakes sent after this one.
  int wakes_taken() {
    int n = 0;
    while (wakes.receiver.wait_for(std::chrono::milliseconds(0)) == platform::WakeReceiver::Wait::Message)
      ++n;
    return n;
  }
  // Copies four fields under the lock and releases it on return, so a test can examine them
  // without holding up a command. The other fields of the copy keep their defaults and say nothing
  // about the watcher.
  AddonState state() {
    auto locked = world.watcher->lock();
    AddonState copy;
    copy.install_requests = locked->install_requests;
    copy.remembered_holders = locked->remembered_holders;
    copy.notices = locked->notices;
    copy.checking = locked->checking;
    return copy;
  }
  static json paths(const std::vector<fs::path>& folders) {
    // Starting from an array makes an empty list compare as [] and not as null.
    json out = json::array();
    for (const fs::path& folder : folders) out.push_back(folder.string());
    return out;
  }

  log::Capture log;
  // Must stay above `game` and `theirs`, whose initializers call it.
  World world;
  const fs::path game = world.game("mine");
  const fs::path theirs = world.game("theirs");
  platform::WakeChannel wakes = platform::wake_channel();
  dispatch::app::App app;
  dispatch::commands::Registry registry;
  std::optional<dispatch::commands::Dispatcher> dispatcher;
  // Counts the changed events. It is atomic so that the count holds on whichever thread the
  // listener runs.
  std::atomic<int> heard = 0;
};

TEST_F(AddonCommandsTest, InstallAsksTheNextRoundAndRemembersWhoHeldATakeOver) {
  struct Case {
    std::string name;
    std::vector<fs::path> kept, left;
    fs::path folder;
    // What remembered_holders should hold for the folder: no value means no entry, false means the
    // other tool's addon had not been marked as kept, and true means it had.
    std::optional<bool> remembered;
    json kept_after, left_after;
  };
  // In the third row `theirs` starts in otherToolFolders and must end in addonFolders alone, with
  // true remembered. In the last row it is already in addonFolders, so this is no take-over and
  // nothing is remembered.
  const std::vector<Case> cases = {
      {"not installed", {}, {}, game, std::nullopt, paths({game}), paths({})},
      {"another tool's, not kept", {}, {}, theirs, false, paths({theirs}), paths({})},
      {"another tool's, kept", {}, {theirs}, theirs, true, paths({theirs}), paths({})},
      {"this application's", {theirs}, {}, theirs, std::nullopt, paths({theirs}), paths({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings(c.kept, c.left);
    // An offer left from before gives the install something to clear; without it the check on
    // notices below would pass by itself.
    world.watcher->lock()->notices[game::path_key(c.folder)] = Notice::of(NoticeKind::Offered, "2.0.0");
    heard = 0;
    EXPECT_EQ(call("addon_install", {{"folder", c.folder.string()}}), "null");
    EXPECT_EQ(list("addonFolders"), c.kept_after);
    EXPECT_EQ(list("otherToolFolders"), c.left_after);
    const AddonState after = state();
    const std::string key = game::path_key(c.folder);
    EXPECT_FALSE(after.notices.contains(key));
    EXPECT_EQ(after.install_requests.at(key), (AddonRequest{c.folder, true}));
    EXPECT_EQ(after.remembered_holders.contains(key), c.remembered.has_value());
    if (c.remembered) {
      EXPECT_EQ(after.remembered_holders.at(key), *c.remembered);
    }
    // One install gives exactly one event and one wake. The state is then reset, so the next row
    // starts with no requests or remembered holders.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(wakes_taken(), 1);
    *world.watcher->lock() = AddonState{};
  }
}

TEST_F(AddonCommandsTest, TheStoredFormIsKeptAndASecondInstallChangesTheSettingsOnce) {
  settings({});
  // The trailing slashes give a second spelling of the same folder. Both calls must end at one
  // key, one request and one entry in addonFolders, each holding the path as the settings already
  // store it.
  const std::string sent = game.string() + "//";
  EXPECT_EQ(call("addon_install", {{"folder", sent}}), "null");
  EXPECT_EQ(call("addon_install", {{"folder", game.string()}}), "null");
  EXPECT_EQ(list("addonFolders"), paths({game}));
  EXPECT_EQ(state().install_requests.size(), 1u);
  EXPECT_EQ(state().install_requests.begin()->second.folder, game);
  // The second install leaves the list as it is but still wakes the watcher, hence two.
  EXPECT_EQ(wakes_taken(), 2);
}

TEST_F(AddonCommandsTest, KeepToolLeavesTheAddonToTheOtherToolAlsoDuringATakeOver) {
  // Another tool's addon, asked to be taken over, then left to the tool again.
  settings({});
  // This puts a request and a remembered holder in the state for the next command to remove. The
  // wake it sends is drained below, so that the later count of zero speaks for addon_keep_tool
  // alone.
  EXPECT_EQ(call("addon_install", {{"folder", theirs.string()}}), "null");
  (void)wakes_taken();
  heard = 0;
  EXPECT_EQ(call("addon_keep_tool", {{"folder", theirs.string()}}), "null");
  EXPECT_EQ(list("addonFolders"), paths({}));
  EXPECT_EQ(list("otherToolFolders"), paths({theirs}));
  const AddonState after = state();
  EXPECT_TRUE(after.install_requests.empty());
  EXPECT_TRUE(after.remembered_holders.empty());
  EXPECT_EQ(heard, 1);
  // Leaving the addon to the other tool sends the changed event but no wake.
  EXPECT_EQ(wakes_taken(), 0);
  // Index 1 is `theirs`, the second chosen folder. Both sides are parsed, so the order of the keys
  // does not matter.
  EXPECT_EQ(json::parse(call("addon_folders"))[1]["holder"],
            json::parse(R"({"kind":"otherTool","tool":null,"kept":true})"));

  // A gone folder whose take-over waits may still be left to the tool.
  settings({theirs});
  // The remembered holder marks the take-over as still waiting. This is what lets the command
  // accept the folder after it is removed, when there is no addon left to look at.
  world.watcher->lock()->remembered_holders[game::path_key(theirs)] = false;
  world.watcher->lock()->notices[game::path_key(theirs)] = Notice::of(NoticeKind::TakeOverFailed);
  fs::remove_all(theirs);
  EXPECT_EQ(call("addon_keep_tool", {{"folder", theirs.string()}}), "null");
  EXPECT_EQ(list("otherToolFolders"), paths({theirs}));
  EXPECT_TRUE(state().notices.empty());
}

TEST_F(AddonCommandsTest, FailuresChangeNothingAndTellNobody) {
  // This path is never put into the settings, so both commands must refuse it.
  const fs::path stranger = world.game("stranger");
  struct Case {
    std::string name;
    std::string command;
    fs::path folder;
    // Runs after the folder and settings have been restored, so a row can remove the folder or
    // replace the settings for itself.
    std::function<void()> arrange;
    std::string failure;
    bool warned;
  };
  // The row for the gone folder sends a trailing slash but expects the message without it, so the
  // failure names the stored form of the path.
  const std::vector<Case> cases = {
      {"install: not chosen", "addon_install", stranger, [] {},
       stranger.string() + " is not a Sempral folder Tessary keeps", false},
      {"keep: not chosen", "addon_keep_tool", stranger, [] {},
       stranger.string() + " is not a Sempral folder Tessary keeps", true},
      {"install: gone", "addon_install", game.string() + "/", [&] { fs::remove_all(game); },
       game.string() + " is gone", false},
      {"keep: this application's", "addon_keep_tool", theirs, [&] { settings({theirs}); },
       "the addon in " + theirs.string() + " is not another tool's", true},
      {"keep: not installed", "addon_keep_tool", game, [] {},
       "the addon in " + game.string() + " is not another tool's", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row removes this folder, so it is made again for each row.
    world.make_game(game);
    settings({});
    c.arrange();
    // Taken after arrange, so the comparison covers what the command did and not the row's own
    // setup.
    const json before = file();
    heard = 0;
    EXPECT_EQ(call(c.command, {{"folder", c.folder.string()}}), "failure: " + c.failure);
    EXPECT_EQ(file(), before);
    EXPECT_TRUE(state().install_requests.empty());
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(wakes_taken(), 0);
    // Nothing here clears the capture between rows, and the first two share one failure text. The
    // install row must therefore run before the keep row, which logs that text as a warning.
    EXPECT_EQ(log.contains(log::Level::Warn, kLogTarget,
                           "Keep for another tool's addon could not be kept: " + c.failure),
              c.warned);
  }
}

TEST_F(AddonCommandsTest, ChannelAndAskBeforeUpdatingAreReadAndKept) {
  settings({game});
  EXPECT_EQ(call("addon_channel"), R"("stable")");
  EXPECT_EQ(call("addon_asks_before_updating"), "false");
  {
    auto locked = world.watcher->lock();
    locked->notices[game::path_key(game)] = Notice::of(NoticeKind::Offered, "2.0.0");
    // This folder is not in addonFolders, yet its notice must go too: a new channel clears both
    // offers and marks two folders for checking.
    locked->notices[game::path_key(theirs)] = Notice::of(NoticeKind::Offered, "2.0.0");
  }
  EXPECT_EQ(call("addon_choose_channel", {{"channel", "beta"}}), "null");
  EXPECT_EQ(file()["addonChannel"], "beta");
  EXPECT_EQ(call("addon_channel"), R"("beta")");
  EXPECT_TRUE(state().notices.empty());
  EXPECT_EQ(state().checking.size(), 2u);
  EXPECT_EQ(wakes_taken(), 1);

  // The dispatcher refuses any other text before the command runs.
  const std::string refused = call("addon_choose_channel", {{"channel", "Beta"}});
  EXPECT_TRUE(refused.starts_with("failure: ")) << refused;
  EXPECT_NE(refused.find("addon_choose_channel"), std::string::npos) << refused;
  // The refused text has changed nothing: "beta" from the earlier call is still stored, and no
  // wake follows.
  EXPECT_EQ(file()["addonChannel"], "beta");
  EXPECT_EQ(wakes_taken(), 0);

  EXPECT_EQ(call("addon_choose_ask_before_updating", {{"on", true}}), "null");
  EXPECT_EQ(call("addon_asks_before_updating"), "true");
  EXPECT_EQ(call("addon_choose_ask_before_updating", {{"on", true}}), "null");  // the same value: woken again
  EXPECT_EQ(wakes_taken(), 2);
  // Counted from the start of the test: neither choice sends the changed event, even when the
  // channel choice clears notices.
  EXPECT_EQ(heard, 0);

  // A channel the file holds that is neither name makes the whole file unreadable.
  json odd = file();
  odd["addonChannel"] = "nightly";
  tessary::test::write_file(world.data / "config.json", odd.dump());
  EXPECT_EQ(call("addon_channel"), R"("stable")");
  EXPECT_EQ(call("addon_asks_before_updating"), "false");
}

TEST_F(AddonCommandsTest, TheTrayIsMarkedOnlyByAGoneFolderOrAFailedInstall) {
  // Listing both folders in addonFolders makes the addon in `theirs` this application's own.
  settings({game, theirs});
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool marked;
  };
  const std::vector<Case> cases = {
      {"healthy", [] {}, false},
      {"update and checksum failures",
       [&] {
         auto locked = world.watcher->lock();
         locked->notices[game::path_key(game)] = Notice::of(NoticeKind::UpdateFailed, "1.0.0");
         locked->notices[game::path_key(theirs)] = Notice::of(NoticeKind::ChecksumFailed);
       },
       false},
      {"an install failed",
       [&] {
         world.watcher->lock()->notices[game::path_key(theirs)] = Notice::of(NoticeKind::InstallFailed);
       },
       true},
      {"a gone folder", [&] { fs::remove_all(game); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *world.watcher->lock() = AddonState{};
    world.make_game(game);
    // The mark is first set to the opposite of what is expected, so a row passes only if
    // addon_folders itself sets or clears it.
    app.tray()->set_addon_attention(!c.marked);
    c.arrange();
    EXPECT_TRUE(json::parse(call("addon_folders")).is_array());
    EXPECT_EQ(app.tray()->state().addon_attention, c.marked);
  }
}

// The addon's commands over a settings file whose writes the test breaks.
class AddonCommandsWriteTest : public ::testing::Test {
 protected:
  AddonCommandsWriteTest() {
    world.make_game(game, "1.0.0");
    // Written before any fault is set, so the tests start from a readable file. With addonFolders
    // empty, the addon in `game` counts as another tool's.
    world.settings({game}, {});
    dispatch::commands::Registry registry;
    add_commands(registry);
    dispatcher.emplace(std::move(registry), app);
    app.shared().put(std::make_shared<AddonHandle>(world.watcher, std::move(wakes.sender)));
  }
  std::string call(std::string_view command, const json& args) {
    tessary::test::Replies replies;
    EXPECT_TRUE(dispatcher->invoke_handler(command, args, replies.next()));
    EXPECT_TRUE(replies.wait_for(1));
    return replies.taken().empty() ? "no answer" : replies.taken().front();
  }

  // The files and the clock must be declared before `world`, whose disk is built over them. A
  // fault set here later reaches the settings writes.
  tessary::test::FaultyFileSystem files;
  tessary::test::ManualClock clock;
  World world{nullptr, {}, std::make_shared<platform::disk::SystemDisk>(files, clock)};
  const fs::path game = world.game("mine");
  log::Capture log;
  dispatch::app::App app;
  std::optional<dispatch::commands::Dispatcher> dispatcher;
  platform::WakeChannel wakes = platform::wake_channel();
};

// The settings file cannot be written: the write's own text, nothing else
// changed, and the warnings the player's switches log.
TEST_F(AddonCommandsWriteTest, AFailedSettingsWriteChangesNothingElse) {
  world.watcher->lock()->notices[game::path_key(game)] = Notice::of(NoticeKind::Offered, "2.0.0");
  // The settings are written to a temporary file that is then renamed to config.json. Failing just
  // that rename with EIO leaves the old file in place and lets other file calls through.
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Rename && call.to.filename() == "config.json") return EIO;
    return std::nullopt;
  });
  // Each command has to get as far as the write. The folder is chosen and holds another tool's
  // addon, so addon_keep_tool passes its own checks too.
  for (auto [command, args] :
       std::vector<std::pair<std::string, json>>{{"addon_install", {{"folder", game.string()}}},
                                                 {"addon_keep_tool", {{"folder", game.string()}}},
                                                 {"addon_choose_channel", {{"channel", "beta"}}},
                                                 {"addon_choose_ask_before_updating", {{"on", true}}}}) {
    SCOPED_TRACE(command);
    const std::string answer = call(command, args);
    EXPECT_TRUE(answer.starts_with("failure: ")) << answer;
    // Rules out a refusal of the folder, which would also start with "failure: " but come before
    // the write.
    EXPECT_EQ(answer.find("not a Sempral folder"), std::string::npos) << answer;
  }
  // The lock is held to the end of the test, so no command may be called below this line.
  auto state = world.watcher->lock();
  EXPECT_TRUE(state->install_requests.empty());
  EXPECT_TRUE(state->remembered_holders.empty());
  EXPECT_EQ(state->notices.at(game::path_key(game)), Notice::of(NoticeKind::Offered, "2.0.0"));
  EXPECT_TRUE(state->checking.empty());
  EXPECT_EQ(wakes.receiver.wait_for(std::chrono::milliseconds(0)), platform::WakeReceiver::Wait::TimedOut);
  EXPECT_TRUE(
      log.contains(log::Level::Warn, kLogTarget, "Keep for another tool's addon could not be kept: "));
  EXPECT_TRUE(
      log.contains(log::Level::Warn, kLogTarget, "Ask before updating the addon could not be kept: "));
  EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget, "Addon updates could not be kept: "));
}

// A full disk: each switch's command answers the cause, which the screens
// show beside the control, and logs it.
TEST_F(AddonCommandsWriteTest, AFullDiskIsAnsweredAndLoggedByEverySwitch) {
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    // The temporary file's name starts with ".config.json.", so the write fails here before there
    // is anything to rename.
    if (call.op == FsOp::Write && call.path.filename().string().starts_with(".config.json.")) return ENOSPC;
    return std::nullopt;
  });
  struct Case {
    const char* command;
    json args;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"addon_choose_channel",
       {{"channel", "beta"}},
       "Addon updates could not be kept: No space left on device"},
      {"addon_choose_ask_before_updating",
       {{"on", true}},
       "Ask before updating the addon could not be kept: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The answer carries the system's error number, 28 for ENOSPC on Linux. The expected warnings
    // leave that ending out, since part of a message is enough for the log check.
    EXPECT_EQ(call(c.command, c.args), "failure: No space left on device (os error 28)");
    EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget, c.warning));
  }
}

}  // namespace
}  // namespace tessary::addon::fixture
