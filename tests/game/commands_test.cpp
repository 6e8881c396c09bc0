/*
 * Drives the game commands through a real dispatcher, worker threads and files on disk, with the
 * folder dialog scripted and the settings path pointed at the fixture's config. A call goes in as
 * a name with JSON arguments and comes back as exact text, so key order and nulls are checked too.
 * Besides the answer, the tests watch four side effects: the settings file, the search state, the
 * game-changed event and the wake sent to the search. Answers must be scripted before a pick is
 * called, and the fixture's member order matters for both construction and teardown.
 */
#include "game/commands.h"

#include <fmt/format.h>
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/work.h"
#include "settings/settings.h"
#include "support/disk_faults.h"
#include "support/replies.h"
#include "support/search_fixture.h"

namespace tessary::game::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dispatch::app::App;
using dispatch::commands::Dispatcher;
using dispatch::commands::Registry;
using nlohmann::json;
using platform::WakeReceiver;
using platform::runtime::Runtime;
using platform::runtime::Threads;
using platform::work::WorkGate;
using rescan::SearchHandle;
using ::testing::ElementsAre;

// Answers the dialog as the test scripted it, and notes what it was asked.
class ScriptedDialog final : public FolderDialog {
 public:
  using Answer = Result<std::optional<std::string>, std::string>;

  // Keeps a reference, so the gate must outlive the dialog.
  explicit ScriptedDialog(WorkGate& gate) : gate_(gate) {}

  // Answers are handed out first in, first out. One must be queued for each dialog that opens,
  // because choose_folder takes the front without testing for an empty queue.
  void script(Answer answer) {
    std::lock_guard hold(lock_);
    answers_.push_back(std::move(answer));
  }
  std::vector<std::string> titles() const {
    std::lock_guard hold(lock_);
    return titles_;
  }
  // Whether every dialog opened while its job held a round of the gate.
  bool always_inside_the_gate() const { return inside_gate_; }

  Answer choose_folder(std::string_view title) override {
    // The flag goes from true to false and never back, so one dialog opened outside a round of the
    // gate is still visible at the end of the test.
    if (gate_.state().active == 0) inside_gate_ = false;
    std::lock_guard hold(lock_);
    titles_.emplace_back(title);
    Answer answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

 private:
  WorkGate& gate_;
  // Mutable so that the const titles() can lock. Commands run on the runtime's threads while the
  // test thread scripts answers and reads titles.
  mutable std::mutex lock_;
  std::deque<Answer> answers_;
  std::vector<std::string> titles_;
  // Atomic because it is read and written without lock_.
  std::atomic<bool> inside_gate_{true};
};

json paths(const std::vector<fs::path>& list) {
  json array = json::array();
  for (const fs::path& path : list) array.push_back(path.string());
  return array;
}

// The view of the typical folder's two Sempral folders, as the screens read it.
std::string typical_view(const fs::path& wow) {
  // The result is compared as text, so the key order and _classic_ before _retail_ are part of the
  // expectation. Doubled braces are literal ones for fmt, and {0} puts the same root into all
  // three paths.
  return fmt::format(
      R"({{"path":"{0}","sempralFolders":[)"
      R"({{"name":"_classic_","path":"{0}/_classic_","product":"wow_classic","version":"{1}","executable":"WowClassic.exe"}},)"
      R"({{"name":"_retail_","path":"{0}/_retail_","product":"wow","version":"{2}","executable":"Wow.exe"}}]}})",
      wow.string(), test::kClassicVersion, test::kRetailVersion);
}

class GameCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WakeChannel channel = platform::wake_channel();
    // The fixture keeps the receiving end and the search handle gets the sending end, so a wake
    // from a command lands where woken() can see it. No search loop runs here to take it first.
    wakes_.emplace(std::move(channel.receiver));
    app_.shared().put(std::make_shared<SearchHandle>(search.state, std::move(channel.sender)));
    app_.events().listen("game-changed", [this](auto, const std::string&, const json&) { ++game_changed_; });
    Registry registry;
    // The path comes from a callback, which keeps the commands on the fixture's file and away from
    // the real settings.
    add_commands(registry,
                 Parts{.dialog = dialog_,
                       .settings_path = [this]() -> Result<fs::path, std::string> { return search.config; }});
    // Comes last because the registry is moved into the dispatcher, so the commands must already
    // be in it.
    calls_.emplace(std::move(registry), app_, runtime_, gate_);
  }

  // One call, answered as "<json>" or "failure: <text>".
  std::string call(std::string_view name, const json& args = json::object()) {
    test::Replies one;
    EXPECT_TRUE(calls_->invoke_handler(name, args, one.next())) << name;
    // Blocks the test thread until the reply arrives, which makes successive calls run one after
    // another. On a timeout the text "no answer" is returned and fails the comparison in the
    // caller.
    if (!one.wait_for(1)) return "no answer";
    return one.taken()[0];
  }

  // A zero timeout makes this a poll. A wake that is found is also taken, so the next woken()
  // speaks only of what happened since.
  bool woken() { return wakes_->wait_for(0ms) == WakeReceiver::Wait::Message; }

  // Loads through its own disk and not through files_, so an injected fault cannot disturb what
  // the test reads back.
  settings::Settings stored() {
    platform::disk::SystemDisk disk;
    return settings::load(disk, search.config);
  }

  // Declared first, so that it outlives the tasks that answer into it.
  test::FaultyFileSystem files_;
  test::ManualClock clock_;
  // Built on files_ and clock_, so both have to be declared above it.
  test::SearchFixture search{std::make_shared<platform::disk::SystemDisk>(files_, clock_)};
  App app_;
  WorkGate gate_;
  // With two blocking threads, a command waiting at the gate still leaves one thread free for
  // another.
  Runtime runtime_{Threads{.tasks = 1, .blocking = 2}};
  std::shared_ptr<ScriptedDialog> dialog_ = std::make_shared<ScriptedDialog>(gate_);
  // Optional because the dispatcher needs a filled registry, which exists only in SetUp. Declared
  // after app_, gate_ and runtime_, it is destroyed before them.
  std::optional<Dispatcher> calls_;
  std::optional<WakeReceiver> wakes_;
  // Atomic because the listener need not run on the test's thread.
  std::atomic<int> game_changed_{0};
};

TEST_F(GameCommandsTest, FindAnswersTheFoldersWithTheViewsKeysInOrderAndNulls) {
  EXPECT_EQ(call("game_find"), R"({"wowFolders":[]})");

  const fs::path bare = search.dir / "Bare";
  test::make_wow_folder(bare, {{"wow", std::string(test::kRetailVersion)}}, {});
  const fs::path no_program = search.dir / "NoProgram";
  test::make_wow_folder(no_program, {{"wow", std::string(test::kRetailVersion)}}, {{"_retail_", "wow", {}}});
  // Four folders are stored and three are answered: the missing one is left out, while Bare stays
  // with an empty list. The flavour folders found are two in search.wow, none in Bare and one in
  // NoProgram, three in all.
  search.write_settings({{"wowFolders", paths({search.wow, bare, search.dir / "missing", no_program})}});

  EXPECT_EQ(call("game_find"),
            fmt::format(R"({{"wowFolders":[{},{{"path":"{}","sempralFolders":[]}},)"
                        R"({{"path":"{}","sempralFolders":[{{"name":"_retail_","path":"{}/_retail_",)"
                        R"("product":"wow","version":"{}","executable":null}}]}}]}})",
                        typical_view(search.wow), bare.string(), no_program.string(), no_program.string(),
                        test::kRetailVersion));
  // Remembered for the offers; no event, no wake.
  EXPECT_EQ(search.found_paths().size(), 3u);
  EXPECT_EQ(game_changed_, 0);
  EXPECT_FALSE(woken());
}

TEST_F(GameCommandsTest, TheChoiceIsStoredInOrderAndOnlyTheFirstWakesTheSearch) {
  EXPECT_EQ(call("game_chosen_folders"), "null");

  // "Skip" is a first choice too.
  EXPECT_EQ(call("game_choose_folders", {{"folders", json::array()}}), "null");
  // The first choice wakes the search even when it is empty, because an empty stored list differs
  // from no list: before it the answer was null, after it [].
  EXPECT_TRUE(woken());
  EXPECT_EQ(game_changed_, 1);
  EXPECT_EQ(call("game_chosen_folders"), "[]");

  // Retail is sent before classic, the reverse of listing order, to show that the player's order
  // is kept.
  EXPECT_EQ(call("game_choose_folders", {{"folders", paths({search.retail(), search.classic()})}}), "null");
  EXPECT_FALSE(woken());
  EXPECT_EQ(game_changed_, 2);
  EXPECT_EQ(call("game_chosen_folders"),
            fmt::format(R"(["{}","{}"])", search.retail().string(), search.classic().string()));
}

TEST_F(GameCommandsTest, AFailedWriteIsLoggedAndAnsweredAsTextWithNoEventOrWake) {
  // Failing just the rename lets the new content be written but never put in place, so the
  // settings file must not appear at all.
  files_.set_fault([](const test::FsCall& call) -> std::optional<int> {
    return call.op == test::FsOp::Rename ? std::optional<int>(EXDEV) : std::nullopt;
  });
  log::Capture log;
  const std::string choose = call("game_choose_folders", {{"folders", paths({search.retail()})}});
  const std::string answer =
      call("game_answer_offer", {{"folder", search.retail().string()}, {"sync", true}});
  ASSERT_THAT(choose, ::testing::StartsWith("failure: "));
  // This is the C library's own text for EXDEV, so the cause reaches the caller in words.
  EXPECT_THAT(choose, ::testing::HasSubstr("Invalid cross-device link"));
  EXPECT_EQ(answer, choose);
  const std::string text = choose.substr(std::string("failure: ").size());
  const std::vector<log::Capture::Entry> warned = log.entries();
  // Two equal entries, one for each of the two failed calls. The logged text is the answer without
  // its "failure: " prefix.
  EXPECT_EQ(std::count(warned.begin(), warned.end(),
                       log::Capture::Entry{log::Level::Warn, std::string(kLogTarget),
                                           "finding the game failed: " + text}),
            2);
  EXPECT_EQ(game_changed_, 0);
  EXPECT_FALSE(woken());
  EXPECT_FALSE(fs::exists(search.config));
}

TEST_F(GameCommandsTest, AnOfferIsAnsweredAndItsAnswerKept) {
  // Arguments the screens left out or sent wrongly refuse the call before any job.
  EXPECT_EQ(call("game_answer_offer", {{"folder", search.classic().string()}}),
            "failure: command game_answer_offer: missing argument sync");
  EXPECT_THAT(call("game_choose_folders", {{"folders", json::array({1})}}),
              ::testing::StartsWith("failure: command game_choose_folders: invalid argument folders"));
  EXPECT_FALSE(fs::exists(search.config));

  // Neither list yet: the file is written all the same, and the screens told.
  EXPECT_EQ(call("game_answer_offer", {{"folder", search.classic().string()}, {"sync", false}}), "null");
  EXPECT_TRUE(fs::exists(search.config));
  // With no lists stored, a declined offer creates none, although the file itself is written.
  EXPECT_EQ(stored().seen_sempral_folders, std::nullopt);
  EXPECT_EQ(game_changed_, 1);

  // Classic is in neither list while retail is in both, so classic is the one folder left to
  // offer.
  search.write_settings({{"wowFolders", paths({search.wow})},
                         {"sempralFolders", paths({search.retail()})},
                         {"seenSempralFolders", paths({search.retail()})}});
  EXPECT_EQ(call("game_offers"), "[]");  // nothing found yet
  // Offers come from the last find kept in the state, not from a fresh look at the disk, so this
  // call has to come before the next game_offers.
  ASSERT_NE(call("game_find"), "no answer");
  EXPECT_EQ(call("game_offers"),
            fmt::format(R"([{{"name":"_classic_","path":"{}","product":"wow_classic","version":"{}",)"
                        R"("executable":"WowClassic.exe"}}])",
                        search.classic().string(), test::kClassicVersion));
  EXPECT_EQ(call("game_answer_offer", {{"folder", search.classic().string()}, {"sync", true}}), "null");
  EXPECT_EQ(call("game_offers"), "[]");
  // An accepted folder is appended after those already chosen.
  EXPECT_EQ(stored().sempral_folders, (std::vector<fs::path>{search.retail(), search.classic()}));
  // The two events come from the two answered offers; finding and listing offers raise none.
  EXPECT_EQ(game_changed_, 2);
  EXPECT_FALSE(woken());
}

TEST_F(GameCommandsTest, APickAnswersWhatThePlayerChoseInTheDialog) {
  // GLib allocates the URL, so it is copied into a string and then released with g_free. It also
  // escapes the path, which the command has to undo.
  gchar* uri = g_filename_to_uri(search.retail().c_str(), nullptr, nullptr);
  const std::string retail_url = uri;
  g_free(uri);
  const fs::path not_wow = search.dir / "Documents";
  fs::create_directories(not_wow);
  // Both successful picks expect the same text: picking _retail_ answers with the root above it,
  // just as picking the root does.
  const std::string found =
      fmt::format(R"({{"outcome":"found","wowFolder":"{}","found":{{"wowFolders":[{}]}}}})",
                  search.wow.string(), typical_view(search.wow));
  struct Case {
    std::string what;
    ScriptedDialog::Answer picked;
    std::string answer;
  };
  // The order matters. The two picks that store nothing run first, so the loop can still assert
  // that no settings file and no found state exist.
  const std::vector<Case> cases{
      {"closed without a folder", std::optional<std::string>(), R"({"outcome":"cancelled"})"},
      {"not a World of Warcraft folder", std::optional<std::string>(not_wow.string()),
       R"({"outcome":"notWow"})"},
      {"a Sempral folder, as a file URL", std::optional<std::string>(retail_url), found},
      {"the same folder again, as a path", std::optional<std::string>(search.wow.string()), found},
  };
  for (const Case& c : cases) {
    dialog_->script(c.picked);
    EXPECT_EQ(call("game_pick_folder"), c.answer) << c.what;
    if (c.answer != found) {
      EXPECT_FALSE(fs::exists(search.config)) << c.what;
      EXPECT_EQ(search.state->snapshot().found, std::nullopt) << c.what;
    }
  }
  // Two picks led to the same root, and the second did not add it again.
  EXPECT_EQ(stored().wow_folders, std::vector<fs::path>{search.wow});  // kept once
  EXPECT_EQ(search.found_paths(), (std::vector<fs::path>{search.classic(), search.retail()}));
  EXPECT_THAT(dialog_->titles(), ::testing::Each(std::string("Choose the World of Warcraft folder")));
  EXPECT_TRUE(dialog_->always_inside_the_gate());
  EXPECT_EQ(game_changed_, 0);
}

TEST_F(GameCommandsTest, APickThatIsNoLocalFolderOrADialogThatFailsIsLoggedAndAnswered) {
  log::Capture log;
  // A remote URL has no local path. It is refused after the dialog has answered, and the refused
  // text is repeated in the message.
  dialog_->script(std::optional<std::string>("sftp://host/World of Warcraft"));
  const std::string remote = call("game_pick_folder");
  EXPECT_THAT(remote, ::testing::StartsWith("failure: "));
  EXPECT_THAT(remote, ::testing::HasSubstr("sftp://host/World of Warcraft"));
  // A dialog's own error passes through unchanged as the failure text.
  dialog_->script(fail(std::string("the display went away")));
  EXPECT_EQ(call("game_pick_folder"), "failure: the display went away");
  EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget,
                           "finding the game failed: " + remote.substr(std::string("failure: ").size())));
  EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget, "finding the game failed: the display went away"));
  EXPECT_FALSE(fs::exists(search.config));
}

// Accepted are absolute paths and file URLs whose host is empty or localhost, with percent escapes
// decoded, so %20 becomes a space. Another scheme, another host, a relative path and empty text
// each give an error with a message.
TEST(GameLocalPathTest, PathsAndFileUrlsAreLocalAndNothingElseIs) {
  EXPECT_EQ(local_path("/games/World of Warcraft").value(), fs::path("/games/World of Warcraft"));
  EXPECT_EQ(local_path("file:///games/World%20of%20Warcraft").value(), fs::path("/games/World of Warcraft"));
  EXPECT_EQ(local_path("file://localhost/games").value(), fs::path("/games"));
  for (std::string_view item : {"smb://nas/games", "games/relative", "file://host/games", ""}) {
    auto path = local_path(item);
    ASSERT_FALSE(path.ok()) << item;
    EXPECT_FALSE(path.error().message.empty()) << item;
  }
}

TEST(GameSettingsPathTest, IsConfigJsonInTheDataFolder) {
  auto path = settings_path();
  // Stops the test on an error, since the next line dereferences the result.
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->filename(), "config.json");
}

// The gated commands wait on their worker while self-update holds the gate;
// reading the choice does not enter it.
using GameCommandsConcurrencyTest = GameCommandsTest;

TEST_F(GameCommandsConcurrencyTest, GatedCommandsWaitWhileTheHoldIsTaken) {
  search.write_settings({{"wowFolders", paths({search.wow})}, {"sempralFolders", paths({search.retail()})}});
  // While this hold lives, a gated command cannot begin its round.
  auto hold = gate_.try_hold();
  ASSERT_TRUE(hold);
  test::Replies gated;
  // Sent without call(), which would block this thread waiting for a reply that cannot come until
  // the hold is released below.
  calls_->invoke_handler("game_find", json::object(), gated.next());
  EXPECT_EQ(call("game_chosen_folders"), fmt::format(R"(["{}"])", search.retail().string()));
  // Gives the worker time to go wrong. If the gate let it through, a reply or a found state would
  // show up in the two checks that follow.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(gated.count(), 0u);
  EXPECT_EQ(search.state->snapshot().found, std::nullopt);

  // Releasing the hold is what lets the waiting find proceed, and it then answers as if never
  // delayed.
  hold.reset();
  ASSERT_TRUE(gated.wait_for(1));
  EXPECT_EQ(gated.taken()[0], fmt::format(R"({{"wowFolders":[{}]}})", typical_view(search.wow)));
  EXPECT_EQ(gate_.state(), (WorkGate::State{0, false}));
}

}  // namespace
}  // namespace tessary::game::commands
