// Set-up without a display: the toolkit's parts and what set-up asks of the
// machine are fakes that write one journal, so the order of the steps and
// where a failing step stops the start can be read off it. The data folder,
// the settings file and the autostart entry are real files in a temporary
// folder.
#include "lib/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/fake_credential_store.h"
#include "support/temp_folder.h"

namespace tessary::lib {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Level = log::Level;

using Journal = std::vector<std::string>;

// Each step fails with its text when one is set.
struct Failures {
  std::optional<std::string> data_folder = {};
  std::optional<std::string> log = {};
  std::optional<std::string> own_program = {};
  std::optional<std::string> autostart_file = {};
  std::optional<std::string> tray = {};
  std::optional<std::string> window_show = {};
  bool network = false;
};

class FakeHost final : public Host {
 public:
  FakeHost(Journal& journal, const Failures& failures, fs::path data_folder, fs::path autostart_file)
      : journal_(journal),
        failures_(failures),
        data_folder_(std::move(data_folder)),
        autostart_file_(std::move(autostart_file)) {}

  IoResult<fs::path> data_folder() override {
    journal_.push_back("data folder");
    if (failures_.data_folder) return fail(IoError{IoErrorKind::NotFound, *failures_.data_folder, {}});
    return data_folder_;
  }
  IoStatus start_log(const fs::path& folder) override {
    journal_.push_back("log in " + folder.filename().string());
    if (failures_.log) return fail(IoError{IoErrorKind::Other, *failures_.log, {}});
    return ok_unit;
  }
  IoResult<fs::path> own_program() override {
    journal_.push_back("own program");
    if (failures_.own_program) return fail(IoError{IoErrorKind::NotFound, *failures_.own_program, {}});
    return fs::path("/opt/tessary/tessary");
  }
  IoResult<fs::path> autostart_file() override {
    journal_.push_back("autostart file");
    if (failures_.autostart_file) return fail(IoError{IoErrorKind::NotFound, *failures_.autostart_file, {}});
    return autostart_file_;
  }
  bool watch_network(platform::network::Wakers) override {
    journal_.push_back("network watch");
    return !failures_.network;
  }
  std::shared_ptr<game::rescan::SearchHandle> start_search(std::shared_ptr<game::rescan::SearchState> state,
                                                           game::rescan::Neighbours neighbours) override {
    journal_.push_back("search");
    search_neighbours = std::move(neighbours);
    return std::make_shared<game::rescan::SearchHandle>(std::move(state), platform::wake_channel().sender);
  }

  std::shared_ptr<auth::session::CredentialStore> credential_store() override {
    journal_.push_back("credential store");
    return store;
  }

  std::optional<game::rescan::Neighbours> search_neighbours;
  std::shared_ptr<test::FakeCredentialStore> store = std::make_shared<test::FakeCredentialStore>();

 private:
  Journal& journal_;
  const Failures& failures_;
  fs::path data_folder_;
  fs::path autostart_file_;
};

// The window "main", each step of bringing it forward written down.
class FakeWindows final : public shell::AppHandle {
 public:
  FakeWindows(Journal& journal, const Failures& failures) : journal_(journal), failures_(failures) {}

  std::unique_ptr<shell::ShellWindow> window(std::string_view label) override {
    if (label != shell::kMainWindow) return nullptr;
    return std::make_unique<Window>(journal_, failures_);
  }

 private:
  struct Window final : shell::ShellWindow {
    Window(Journal& journal, const Failures& failures) : journal(journal), failures(failures) {}
    Status<std::string> step(const std::string& name) {
      journal.push_back("window " + name);
      if (name == "show" && failures.window_show) return fail(*failures.window_show);
      return ok_unit;
    }
    Status<std::string> show() override { return step("show"); }
    Status<std::string> hide() override { return step("hide"); }
    Status<std::string> restore() override { return step("restore"); }
    Status<std::string> focus() override { return step("focus"); }
    Result<bool, std::string> is_visible() override { return true; }
    Result<bool, std::string> is_minimized() override { return false; }
    Journal& journal;
    const Failures& failures;
  };

  Journal& journal_;
  const Failures& failures_;
};

// Notes what had happened by the time the tray was made: the steps before it
// must have left their traces.
class FakeTray final : public tray::TrayToolkit {
 public:
  FakeTray(Journal& journal, const Failures& failures, const log::Capture& log, fs::path autostart_file)
      : journal_(journal), failures_(failures), log_(log), autostart_file_(std::move(autostart_file)) {}

  Status<std::string> create(const std::shared_ptr<tray::Tray>& tray, tray::MenuActions menu) override {
    journal_.push_back("tray");
    made_for = tray;
    actions = std::move(menu);
    started_line_before = log_.contains(Level::Info, "tessary_lib", "started");
    autostart_entry_before = fs::exists(autostart_file_);
    if (failures_.tray) return fail(*failures_.tray);
    return ok_unit;
  }

  std::shared_ptr<tray::Tray> made_for;
  tray::MenuActions actions;
  bool started_line_before = false;
  bool autostart_entry_before = false;

 private:
  Journal& journal_;
  const Failures& failures_;
  const log::Capture& log_;
  fs::path autostart_file_;
};

class SetupTest : public ::testing::Test {
 protected:
  Status<std::string> run(std::vector<std::string> args = {"/opt/tessary/tessary"}) {
    application.emplace(std::move(args));
    toolkit = Toolkit{
        .windows = std::make_shared<FakeWindows>(journal, failures),
        .folder_dialog = nullptr,
        .tray = tray,
    };
    prepare(*application, toolkit);
    return setup(*application, toolkit, host);
  }

  std::string read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempFolder temp;
  const fs::path data_folder = temp.path() / "data" / "gg.tessary.desktop";
  const fs::path autostart_file = temp.path() / "autostart" / "gg.tessary.desktop.desktop";
  Journal journal;
  Failures failures;
  log::Capture log;
  FakeHost host{journal, failures, data_folder, autostart_file};
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>(journal, failures, log, autostart_file);
  std::optional<Application> application;
  Toolkit toolkit;
};

const Journal kWholeStart = {
    "data folder",    "log in gg.tessary.desktop",
    "own program",    "autostart file",
    "tray",           "credential store",
    "network watch",  "search",
    "window restore", "window show",
    "window focus",
};

TEST_F(SetupTest, APlainStartRunsEveryStepInOrderAndShowsTheWindowLast) {
  ASSERT_TRUE(run());

  EXPECT_THAT(journal, ElementsAreArray(kWholeStart));
  // The data folder was made private before the log opened in it.
  struct stat info {};
  ASSERT_EQ(stat(data_folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(
      log.contains(Level::Info, "tessary_lib", "Tessary " + application->context.version + " started"));
  // Without a settings file the defaults start with the session, and the
  // entry was in place before the tray.
  EXPECT_TRUE(tray->started_line_before);
  EXPECT_TRUE(tray->autostart_entry_before);
  EXPECT_THAT(read(autostart_file), HasSubstr("Exec=\"/opt/tessary/tessary\" --autostart"));

  // The tray was made over the application's own tray state, and the folder
  // search reports to it and to the application's events.
  dispatch::app::App& app = application->app;
  EXPECT_EQ(tray->made_for, app.tray());
  std::shared_ptr<game::rescan::SearchHandle> search = app.shared().get<game::rescan::SearchHandle>();
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->state().config_path(), data_folder / "config.json");
  ASSERT_TRUE(host.search_neighbours);
  host.search_neighbours->set_addon_attention(true);
  EXPECT_TRUE(app.tray()->state().addon_attention);
  std::vector<std::string> heard;
  app.events().listen("game-changed",
                      [&](auto, const std::string& event, const auto&) { heard.push_back(event); });
  host.search_neighbours->emit("game-changed");
  EXPECT_THAT(heard, ElementsAre("game-changed"));

  // The commands were in place before set-up, each subsystem's among them.
  ASSERT_NE(application->dispatcher, nullptr);
  EXPECT_TRUE(application->dispatcher->knows("game_find"));
  EXPECT_TRUE(application->dispatcher->knows("settings_choose_start_with_windows"));
  EXPECT_TRUE(application->dispatcher->knows("auth_sign_in"));
  EXPECT_EQ(app.windows(), toolkit.windows);
  // The sign-in session is registered, over the host's keyring.
  EXPECT_NE(app.shared().get<auth::session::Auth>(), nullptr);
}

TEST_F(SetupTest, StartedWithAutostartEverythingRunsButTheWindowStaysHidden) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  EXPECT_THAT(journal, ElementsAreArray(Journal(kWholeStart.begin(), kWholeStart.end() - 3)));
}

TEST_F(SetupTest, TheTraysMenuOpensTheWindowAndAsksForASync) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  journal.clear();
  tray->actions.open();
  EXPECT_THAT(journal, ElementsAre("window restore", "window show", "window focus"));
  tray->actions.sync_now();
  EXPECT_TRUE(log.contains(Level::Info, "tessary_lib::shell", "Sync now"));
  EXPECT_TRUE(static_cast<bool>(tray->actions.quit));
}

// Each failing step: whether the start ends (with which cause) and how far
// it got; a start that goes on runs every step and logs its warning.
TEST_F(SetupTest, AFailingStepEndsTheStartOnlyWhereTheSequenceSaysSo) {
  struct Case {
    std::string name;
    Failures failures;
    std::optional<std::string> cause;  // the start ends with it
    std::size_t steps;                 // of kWholeStart that ran
    std::string warning;               // logged when the start goes on, under the target
    std::string target;
  };
  const std::vector<Case> cases = {
      {"no data folder", {.data_folder = "no home"}, "no home", 1, "", ""},
      {"no log", {.log = "the log cannot open"}, "the log cannot open", 2, "", ""},
      {"no own path", {.own_program = "no /proc"}, "no /proc", 3, "", ""},
      {"no autostart entry",
       {.autostart_file = "no config home"},
       std::nullopt,
       kWholeStart.size(),
       "starting with Windows could not be updated: no config home",
       "tessary_lib::settings"},
      {"no tray", {.tray = "the tray icon could not be made"}, "the tray icon could not be made", 5, "", ""},
      {"no network watch", {.network = true}, std::nullopt, kWholeStart.size(), "", ""},
      {"no window",
       {.window_show = "gone"},
       std::nullopt,
       kWholeStart.size(),
       "the window could not show: gone",
       "tessary_lib::shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal.clear();
    failures = c.failures;
    Status<std::string> done = run();
    if (c.cause) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), *c.cause);
      // Nothing after it ran: no search, no window.
      EXPECT_EQ(application->app.shared().get<game::rescan::SearchHandle>(), nullptr);
    } else {
      EXPECT_TRUE(done);
    }
    EXPECT_THAT(journal, ElementsAreArray(kWholeStart.begin(), kWholeStart.begin() + c.steps));
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.contains(Level::Warn, c.target, c.warning)) << c.warning;
    }
  }
}

TEST_F(SetupTest, ADataFolderThatCannotBeMadeEndsTheStartBeforeTheLog) {
  std::ofstream(temp.path() / "data") << "a file where the folder belongs";
  Status<std::string> done = run();
  ASSERT_FALSE(done);
  EXPECT_FALSE(done.error().empty());
  EXPECT_THAT(journal, ElementsAre("data folder"));
}

// The settings read from the data folder's "config.json" decide the entry;
// a file that cannot be read gives the defaults.
TEST_F(SetupTest, TheDataFoldersSettingsDecideTheAutostartEntry) {
  struct Case {
    std::optional<std::string> config;
    bool entry;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, true},
           {R"({"startWithWindows": false})", false},
           {R"({"startWithWindows": true})", true},
           {"{not json", true},
       }) {
    SCOPED_TRACE(c.config.value_or("no file"));
    fs::remove_all(temp.path() / "data");
    fs::remove_all(temp.path() / "autostart");
    if (c.config) {
      fs::create_directories(data_folder);
      std::ofstream(data_folder / "config.json") << *c.config;
    }
    ASSERT_TRUE(run());
    EXPECT_EQ(fs::exists(autostart_file), c.entry);
  }
}

}  // namespace
}  // namespace tessary::lib
