// Set-up without a display: the toolkit's parts and what set-up asks of the
// machine are fakes that write one journal, so the order of the steps and
// where a failing step stops the start can be read off it. The data folder,
// the settings file and the autostart entry are real files in a temporary
// folder.
#include "lib/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "addon/file_tree.h"
#include "addon/install.h"
#include "addon/thread.h"
#include "lib/sync_now.h"
#include "platform/autostart.h"
#include "platform/configuration.h"
#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/eventually.h"
#include "support/fake_credential_store.h"
#include "support/installation.h"
#include "support/look_ender.h"
#include "support/replies.h"
#include "support/started_program.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"
#include "sync/chat/chatlog.h"
#include "sync/chat/chatlog_watch.h"
#include "sync/inbox/port.h"
#include "sync/upload/handle.h"
#include "update/update_fixture.h"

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
  std::optional<std::string> data_home = {};
  std::optional<std::string> downloads = {};
  std::optional<std::string> tray = {};
  std::optional<std::string> window_show = {};
  bool network = false;
};

// Fetches nothing; only told apart from another.
struct FakeDownloads final : addon::Downloads {
  Result<addon::Bytes, std::string> fetch(std::string_view, std::size_t) override { return fail("offline"); }
};

class FakeHost final : public Host {
 public:
  FakeHost(Journal& journal, const Failures& failures, fs::path data_folder, fs::path autostart_file,
           fs::path data_home)
      : journal_(journal),
        failures_(failures),
        data_folder_(std::move(data_folder)),
        autostart_file_(std::move(autostart_file)),
        data_home_(std::move(data_home)) {}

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
    if (!program) return platform::autostart::own_program();
    return *program;
  }
  IoResult<fs::path> autostart_file() override {
    journal_.push_back("autostart file");
    if (failures_.autostart_file) return fail(IoError{IoErrorKind::NotFound, *failures_.autostart_file, {}});
    return autostart_file_;
  }
  IoResult<fs::path> data_home() override {
    if (failures_.data_home) return fail(IoError{IoErrorKind::NotFound, *failures_.data_home, {}});
    return data_home_;
  }
  Result<std::unique_ptr<addon::Downloads>, std::string> make_downloads(std::string base) override {
    journal_.push_back("downloads");
    downloads_base = std::move(base);
    if (failures_.downloads) return fail(*failures_.downloads);
    auto made = std::make_unique<FakeDownloads>();
    downloads = made.get();
    return std::unique_ptr<addon::Downloads>(std::move(made));
  }
  std::shared_ptr<addon::AddonHandle> start_addon(std::shared_ptr<addon::AddonWatcher> watcher,
                                                  addon::ThreadSide side) override {
    journal_.push_back("addon");
    addon_side = std::move(side);
    return std::make_shared<addon::AddonHandle>(std::move(watcher), std::move(addon_wakes.sender));
  }
  void start_update(std::shared_ptr<settings::update::UpdateState> state, dispatch::app::App&) override {
    journal_.push_back("update");
    update = std::move(state);
  }
  void start_chat_log(std::shared_ptr<sync::chatlog_watch::ChatLogWatch> watch,
                      sync::chatlog_watch::Emit emit, sync::requests::ThreadParts parts) override {
    journal_.push_back("chatlog");
    chat_log_watch = std::move(watch);
    chat_log_emit = std::move(emit);
    requests = std::move(parts);
  }
  bool watch_network(platform::network::Wakers given) override {
    journal_.push_back("network watch");
    wakers = std::move(given);
    return !failures_.network;
  }
  void start_sync(std::shared_ptr<sync::SyncEngine> engine, sync::Notifier notifier) override {
    journal_.push_back("sync");
    sync_engine = std::move(engine);
    sync_notifier = std::move(notifier);
  }
  void start_uploads(std::shared_ptr<sync::upload::UploadsState> state,
                     sync::upload::ThreadSide side) override {
    journal_.push_back("uploads");
    uploads = std::move(state);
    uploads_side = std::move(side);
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
  std::optional<addon::ThreadSide> addon_side;
  platform::WakeChannel addon_wakes = platform::wake_channel();
  std::optional<std::string> downloads_base;
  const addon::Downloads* downloads = nullptr;
  std::optional<sync::requests::ThreadParts> requests;
  std::shared_ptr<settings::update::UpdateState> update;
  std::shared_ptr<sync::chatlog_watch::ChatLogWatch> chat_log_watch;
  sync::chatlog_watch::Emit chat_log_emit;
  std::optional<platform::network::Wakers> wakers;
  // The running program's path as answered; none for this test program's own.
  std::optional<fs::path> program = fs::path("/opt/tessary/tessary");
  std::shared_ptr<sync::SyncEngine> sync_engine;
  sync::Notifier sync_notifier;
  std::shared_ptr<sync::upload::UploadsState> uploads;
  std::optional<sync::upload::ThreadSide> uploads_side;
  std::shared_ptr<test::FakeCredentialStore> store = std::make_shared<test::FakeCredentialStore>();

 private:
  Journal& journal_;
  const Failures& failures_;
  fs::path data_folder_;
  fs::path autostart_file_;
  fs::path data_home_;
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
    Status<std::string> minimize() override { return step("minimize"); }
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

// The tray's Sync now item, each state it was given written down.
struct RecordingItem final : tray::MenuItem {
  Status<std::string> set_enabled(bool enabled) override {
    states.push_back(enabled);
    return ok_unit;
  }
  std::vector<bool> states;
};

class SetupTest : public ::testing::Test {
 protected:
  // `before` runs once the commands are in place, before set-up.
  Status<std::string> run(std::vector<std::string> args = {"/opt/tessary/tessary"},
                          const std::function<void(Application&)>& before = {}) {
    application.emplace(std::move(args));
    toolkit = Toolkit{
        .windows = std::make_shared<FakeWindows>(journal, failures),
        .folder_dialog = nullptr,
        .tray = tray,
    };
    prepare(*application, toolkit);
    if (before) before(*application);
    return setup(*application, toolkit, host);
  }

  // Calls one of the application's commands and answers its reply.
  std::string call(std::string_view command, const nlohmann::json& args = nullptr) {
    test::Replies replies;
    EXPECT_TRUE(application->dispatcher->invoke_handler(command, args, replies.next())) << command;
    EXPECT_TRUE(replies.wait_for(1)) << command;
    return replies.taken().empty() ? "no answer" : replies.taken().front();
  }

  // The program that the autostart entry's Exec line starts.
  fs::path entry_program() {
    const std::string text = read(autostart_file);
    const std::string key = "Exec=\"";
    const std::size_t from = text.find(key);
    if (from == std::string::npos) return {};
    const std::size_t to = text.find('"', from + key.size());
    return text.substr(from + key.size(), to - from - key.size());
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
  const fs::path data_home = temp.path() / "home-data";
  FakeHost host{journal, failures, data_folder, autostart_file, data_home};
  std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>(journal, failures, log, autostart_file);
  std::optional<Application> application;
  Toolkit toolkit;
};

// The program's own path is asked by the autostart entry, the updater and,
// once the window is up, the tidying of the installation.
const Journal kWholeStart = {
    "data folder",   "log in gg.tessary.desktop",
    "own program",   "autostart file",
    "own program",   "update",
    "downloads",     "addon",
    "tray",          "credential store",
    "sync",          "chatlog",
    "network watch", "uploads",
    "search",        "window restore",
    "window show",   "window focus",
    "own program",
};

Journal without_window(Journal journal) {
  std::erase_if(journal, [](const std::string& step) { return step.starts_with("window "); });
  return journal;
}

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

  // The addon's downloads come from the build's base, once, and go to the
  // addon manager, registered before the tray. This copy runs from no
  // installation, so it cannot update itself and says why.
  EXPECT_EQ(host.downloads_base, platform::configuration::built_in().downloads_url);
  EXPECT_EQ(application->downloads, nullptr);
  std::shared_ptr<addon::AddonHandle> addon = app.shared().get<addon::AddonHandle>();
  ASSERT_NE(addon, nullptr);
  EXPECT_EQ(&addon->watcher().downloads(), host.downloads);
  EXPECT_EQ(addon->watcher().config_path(), data_folder / "config.json");
  EXPECT_EQ(addon->watcher().staging_root(), data_folder / "addon-update");
  // The folder search asks the addon manager; the addon thread reports to
  // the tray and the screens, and asks the uploads through the hook.
  ASSERT_NE(std::dynamic_pointer_cast<addon::FollowFolders>(host.search_neighbours->addon), nullptr);
  EXPECT_EQ(host.search_neighbours->inbox, application->inbox_refresh);
  ASSERT_TRUE(host.addon_side);
  host.addon_side->set_addon_attention(false);
  EXPECT_FALSE(app.tray()->state().addon_attention);
  int refreshed = 0;
  application->inbox_refresh->set([&refreshed] { ++refreshed; });
  host.addon_side->refresh_inbox();
  EXPECT_EQ(refreshed, 1);
  // Sync now wakes the addon thread.
  shell::wake_for_sync_now(app);
  EXPECT_EQ(host.addon_wakes.receiver.wait_for(std::chrono::milliseconds(0)),
            platform::WakeReceiver::Wait::Message);
  EXPECT_NE(dynamic_cast<platform::updater::NoKeyUpdater*>(application->updater.get()), nullptr);
  EXPECT_TRUE(log.contains(Level::Warn, "tessary_lib",
                           "Tessary cannot update itself: this copy does not run from an installation"));

  // The commands were in place before set-up, each subsystem's among them.
  ASSERT_NE(application->dispatcher, nullptr);
  EXPECT_TRUE(application->dispatcher->knows("game_find"));
  EXPECT_TRUE(application->dispatcher->knows("settings_choose_start_with_windows"));
  EXPECT_TRUE(application->dispatcher->knows("auth_sign_in"));
  EXPECT_EQ(app.windows(), toolkit.windows);
  // The sign-in session is registered, over the host's keyring.
  EXPECT_NE(app.shared().get<auth::session::Auth>(), nullptr);
  // Self-update's state is registered for its commands before its thread
  // starts, and the screens can read it.
  ASSERT_NE(host.update, nullptr);
  EXPECT_EQ(app.shared().get<settings::update::UpdateState>(), host.update);
  EXPECT_EQ(call("settings_update"), R"({"update":null,"failed":false,"asked":false})");
  // The uploads' look, asked while the service wants a newer program,
  // reaches that state: its thread's wait ends at once.
  ASSERT_TRUE(host.uploads_side);
  host.uploads_side->look_now();
  const auto before = std::chrono::steady_clock::now();
  settings::update::wait(*host.update, std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

// An update the player restarted into asked for the window, which comes up
// even though the new version was started with "--autostart", once.
TEST_F(SetupTest, AStartAfterAnUpdateThatAskedForTheWindowShowsItOnce) {
  fs::create_directories(data_folder);
  std::ofstream(data_folder / "open-after-update").close();
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  EXPECT_THAT(journal, ElementsAreArray(kWholeStart));
  EXPECT_FALSE(fs::exists(data_folder / "open-after-update"));
}

// An upgrade replaces the running program's file; the switch flipped
// afterwards must still name a program that exists.
TEST_F(SetupTest, TheSwitchStartsTheProgramSetUpFoundEvenAfterItsFileWasReplaced) {
  setenv("XDG_DATA_HOME", data_folder.parent_path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
  host.program.reset();
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  const fs::path program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(entry_program(), program);

  // The same bytes put in its place, as a package manager does it.
  const fs::path twin = program.string() + ".replacing-" + std::to_string(::getpid());
  ASSERT_TRUE(fs::copy_file(program, twin, fs::copy_options::overwrite_existing));
  fs::rename(twin, program);
  ASSERT_NE(fs::read_symlink("/proc/self/exe"), program);

  EXPECT_EQ(call("settings_choose_start_with_windows", {{"on", false}}), "null");
  EXPECT_FALSE(fs::exists(autostart_file));
  EXPECT_EQ(call("settings_choose_start_with_windows", {{"on", true}}), "null");
  EXPECT_EQ(entry_program(), program);
  EXPECT_TRUE(fs::exists(entry_program()));
}

// An installed copy starts through its launcher, which outlives the version
// that runs now.
TEST_F(SetupTest, AnInstalledCopyIsStartedThroughItsLauncher) {
  host.program = test::make_installation(data_home, "1.0.0");
  ASSERT_TRUE(run());
  const fs::path launcher = fs::canonical(data_home) / "tessary" / "tessary";
  EXPECT_EQ(entry_program(), launcher);
  EXPECT_EQ(application->app.program_to_start(), launcher);
}

// A copy that runs from its build folder writes no autostart entry, which
// would start the checkout at every log-in, nor removes one an installed copy
// wrote; the screens hear why the switch does not apply.
TEST_F(SetupTest, ACopyFromItsBuildFolderLeavesTheAutostartEntryAlone) {
  const fs::path build = temp.path() / "checkout" / "build" / "release";
  fs::create_directories(build);
  std::ofstream(build / "CMakeCache.txt") << "# made by CMake\n";
  host.program = build / "tessary";
  // An installed copy's entry, from before; the setting is on (the default).
  const std::string installed =
      "[Desktop Entry]\nExec=\"/home/ana/.local/share/tessary/tessary\" --autostart\n";
  fs::create_directories(autostart_file.parent_path());
  std::ofstream(autostart_file) << installed;

  ASSERT_TRUE(run());
  EXPECT_EQ(read(autostart_file), installed);
  EXPECT_TRUE(log.contains(Level::Info, "tessary_lib::settings",
                           "this copy runs from its build folder, so it does not start when you log in"));
  EXPECT_THAT(call("settings_this_copy"), HasSubstr(R"("fromBuildFolder":true)"));
  EXPECT_EQ(application->app.program_to_start(), build / "tessary");
}

TEST_F(SetupTest, TheSyncEngineRunsOverTheDataFolderAndTellsTheTrayAndTheScreens) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  dispatch::app::App& app = application->app;
  ASSERT_NE(host.sync_engine, nullptr);
  EXPECT_EQ(host.sync_engine->settings_path(), data_folder / "config.json");
  EXPECT_EQ(host.sync_engine->backups().root(), data_folder / "backups");
  EXPECT_EQ(host.sync_engine->sign_in_probe().current_uid(), std::nullopt);
  std::shared_ptr<sync::SyncHandle> handle = app.shared().get<sync::SyncHandle>();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(&handle->engine(), host.sync_engine.get());
  EXPECT_TRUE(application->dispatcher->knows("sync_delete_backups"));

  std::vector<std::string> heard;
  app.events().listen("sync-changed",
                      [&](auto, const std::string& event, const auto&) { heard.push_back(event); });
  host.sync_engine->state().lock()->no_addon_data = true;
  host.sync_notifier();
  EXPECT_THAT(heard, ElementsAre("sync-changed"));
  // The tray keeps the flag for its Sync now item.
  auto item = std::make_shared<RecordingItem>();
  app.tray()->register_sync_now(item);
  host.sync_notifier();
  EXPECT_THAT(item->states, ElementsAre(false));
}

TEST_F(SetupTest, StartedWithAutostartEverythingRunsButTheWindowStaysHidden) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  EXPECT_THAT(journal, ElementsAreArray(without_window(kWholeStart)));
}

TEST_F(SetupTest, TheTraysMenuOpensTheWindowAndAsksForASync) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  journal.clear();
  tray->actions.open();
  EXPECT_THAT(journal, ElementsAre("window restore", "window show", "window focus"));
  // Handed to the runtime: the window's thread takes none of the locks.
  ASSERT_TRUE(host.uploads);
  test::LookEnder looks(host.sync_engine);
  tray->actions.sync_now();
  EXPECT_TRUE(test::eventually([&] { return host.uploads->fields().lock()->asked_ticket == 1; }));
  EXPECT_TRUE(log.contains(Level::Info, "tessary_lib::shell", "Sync now"));
  EXPECT_TRUE(host.update->snapshot().look_now);
  EXPECT_TRUE(static_cast<bool>(tray->actions.quit));
}

// Quit lets a ready update install without a restart before the process ends:
// the tray's, and the screens' one for a desktop without a tray host.
TEST_F(SetupTest, QuitInstallsAReadyUpdateThenEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::pair<std::string, std::function<void()>>> quits{
      {"the tray's Quit", [&] { tray->actions.quit(); }},
      {"the screens' Quit", [&] { call("shell_quit"); }},
  };
  for (const auto& [name, quit] : quits) {
    settings::update::test::UpdateFixture ready;
    ready.make();
    ready.host->shown = true;
    ready.make_ready(settings::update::test::kVersion);
    ready.updater->on_install([](platform::updater::InstallMode mode) {
      if (mode == platform::updater::InstallMode::Passive) std::fputs("installed as Tessary quits\n", stderr);
    });
    // Registered first, so set-up's own is not.
    ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"},
                    [&](Application& made) { made.app.shared().put(ready.state); }));
    EXPECT_EXIT(quit(), ::testing::ExitedWithCode(0), "installed as Tessary quits") << name;
  }
}

// The screens read whether a tray host runs and hear each change, which the
// toolkit reports to the tray.
TEST_F(SetupTest, TheScreensAreToldWhetherATrayHostRuns) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  dispatch::app::App& app = application->app;
  EXPECT_EQ(call("shell_tray_host_runs"), "true");  // until the toolkit has looked
  int heard = 0;
  app.events().listen("tray-host-changed", [&](auto, const auto&, const auto&) { ++heard; });
  ASSERT_EQ(tray->made_for, app.tray());
  struct Step {
    bool runs;
    int heard;
  };
  for (const Step& step : std::vector<Step>{{false, 1}, {false, 1}, {true, 2}, {true, 2}, {false, 3}}) {
    app.tray()->set_host_runs(step.runs);
    EXPECT_EQ(heard, step.heard) << step.runs;
    EXPECT_EQ(call("shell_tray_host_runs"), step.runs ? "true" : "false");
  }
}

// The screens' Sync now asks the same, and answers what became of its round.
TEST_F(SetupTest, SyncNowIsACommandThatAsksAndAnswersItsRound) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  ASSERT_TRUE(host.uploads);
  // Neither the sync thread nor the uploads thread runs here: these end
  // every look and every asked round.
  test::LookEnder looks(host.sync_engine);
  std::atomic<bool> stop = false;
  std::thread rounds([&] {
    while (!stop) {
      const std::uint64_t asked = host.uploads->fields().lock()->asked_ticket;
      sync::upload::end_round(*host.uploads, asked, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_EQ(call("sync_now"), R"({"round":"done"})");
  EXPECT_EQ(call("sync_now", nlohmann::json::object()), R"({"round":"done"})");
  stop = true;
  rounds.join();
  EXPECT_EQ(host.uploads->fields().lock()->asked_ticket, 2u);
  EXPECT_TRUE(host.update->snapshot().look_now);
  std::size_t asked = 0;
  for (const auto& entry : log.entries())
    if (entry == log::Capture::Entry{Level::Info, "tessary_lib::shell", "Sync now"}) ++asked;
  EXPECT_EQ(asked, 2u);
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
      {"no data home",
       {.data_home = "no home"},
       std::nullopt,
       kWholeStart.size(),
       "Tessary cannot update itself: no home",
       "tessary_lib"},
      {"no downloads",
       {.downloads = "the downloads base is no URL: bad"},
       "the downloads base is no URL: bad",
       7,
       "",
       ""},
      {"no tray", {.tray = "the tray icon could not be made"}, "the tray icon could not be made", 9, "", ""},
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

// A copy that runs from a per-user installation: updatable, started at login
// through the installation's launcher, and, once its start has come through,
// the installation is tidied: its own first start is no longer pending, a
// version rolled back is told, older versions go.
TEST_F(SetupTest, AnInstalledCopyCanUpdateItselfAndIsTidiedOnceItHasStarted) {
  const std::string version = Application({"tessary"}).context.version;
  host.program = test::make_installation(data_home, version);
  const fs::path root = data_home / "tessary";
  std::ofstream(root / "pending") << version;
  std::ofstream(root / "rolled-back") << "9.9.9";
  fs::create_directories(root / "versions" / "0.0.1");
  std::ofstream(root / "versions" / "0.0.1" / "tessary") << "an old version";

  ASSERT_TRUE(run());

  EXPECT_THAT(journal, ElementsAreArray(kWholeStart));
  EXPECT_EQ(dynamic_cast<platform::updater::NoKeyUpdater*>(application->updater.get()), nullptr);
  EXPECT_FALSE(log.contains(Level::Warn, "tessary_lib", "cannot update itself"));
  EXPECT_THAT(read(autostart_file), HasSubstr("Exec=\"" + (root / "tessary").string() + "\" --autostart"));
  EXPECT_FALSE(fs::exists(root / "pending"));
  EXPECT_FALSE(fs::exists(root / "rolled-back"));
  EXPECT_TRUE(log.contains(Level::Warn, "tessary_lib::platform::updater",
                           "Tessary 9.9.9 did not start, so " + version + " runs again"));
  EXPECT_FALSE(fs::exists(root / "versions" / "0.0.1"));
  EXPECT_TRUE(fs::exists(*host.program));
}

// A new version whose start ends early must stay pending, so that its
// launcher puts the previous version back.
TEST_F(SetupTest, AStartThatEndsEarlyLeavesTheInstallationAsItWas) {
  const std::string version = Application({"tessary"}).context.version;
  host.program = test::make_installation(data_home, version);
  std::ofstream(data_home / "tessary" / "pending") << version;
  failures.downloads = "the downloads base is no URL: bad";

  ASSERT_FALSE(run());
  EXPECT_TRUE(fs::exists(data_home / "tessary" / "pending"));
}

// The sim requests' sender runs with nobody signed in until the sign-in's
// set-up arrives, and the network's return ends the queue's wait.
TEST_F(SetupTest, TheSimRequestsSenderStartsWithNobodySignedInAndTheNetworkEndsItsWait) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  ASSERT_TRUE(host.requests);
  ASSERT_NE(application->requests, nullptr);
  EXPECT_EQ(host.requests->queue, application->requests);
  ASSERT_NE(host.requests->sign_in, nullptr);
  EXPECT_EQ(host.requests->sign_in->current_uid(), std::nullopt);
  EXPECT_EQ(host.requests->gate, &platform::work::WorkGate::global());

  sync::requests::RequestsQueue& queue = *application->requests;
  const auto now = std::chrono::steady_clock::now();
  sync::requests::back_off(queue, std::chrono::seconds(3600), now);
  ASSERT_TRUE(queue.snapshot().wait_until);
  EXPECT_GT(*queue.snapshot().wait_until, now + std::chrono::seconds(3000));

  ASSERT_TRUE(host.wakers);
  ASSERT_TRUE(static_cast<bool>(host.wakers->uploads));
  ASSERT_TRUE(static_cast<bool>(host.wakers->requests));
  // The network coming back ends the uploads' back-off as well.
  ASSERT_NE(host.uploads, nullptr);
  host.uploads->fields().lock()->back_off =
      sync::upload::BackOff{.since = now, .until = now + std::chrono::seconds(3600), .failures = 3};
  host.wakers->uploads();
  ASSERT_TRUE(host.uploads->fields().lock()->back_off);
  EXPECT_LT(host.uploads->fields().lock()->back_off->until, now + std::chrono::seconds(60));
  host.wakers->requests();
  ASSERT_TRUE(queue.snapshot().wait_until);
  EXPECT_LT(*queue.snapshot().wait_until, now + std::chrono::seconds(60));

  // A request that leaves the queue is kept as seen in the chat log's state.
  sync::requests::enqueue(queue, "member-1", {.payload = {}, .request_id = "r-1", .requester = "Ana"});
  sync::requests::complete(queue, "r-1", sync::requests::RequestOutcome::Sent);
  EXPECT_TRUE(queue.snapshot().requests.empty());
  auto kept = sync::chatlog::parse(test::read_file(data_folder / "chatlog.json"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->seen.contains("r-1"));
}

// The chat log's watch and state are kept for the commands; the watch queues
// into the queue the requests' thread sends from, and tells the screens.
TEST_F(SetupTest, TheChatLogWatchIsKeptAndStartsBeforeTheRequestsThread) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  auto watch = application->app.shared().get<sync::chatlog_watch::ChatLogWatch>();
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch, host.chat_log_watch);
  EXPECT_EQ(watch->parts().state, application->app.shared().get<sync::chatlog::ChatLogState>());
  EXPECT_EQ(watch->parts().state->file(), data_folder / "chatlog.json");
  EXPECT_EQ(watch->parts().queue, application->requests);
  EXPECT_EQ(watch->parts().sync, host.sync_engine);
  ASSERT_NE(watch->parts().games, nullptr);
  // Nobody is signed in and nothing is chosen: a step changes nothing.
  EXPECT_FALSE(sync::chatlog_watch::step(*watch));
  ASSERT_TRUE(static_cast<bool>(host.chat_log_emit));
  // The offers' commands answer from that watch.
  watch->watched().lock()->offers = {{temp.path() / "wow", 300}};
  EXPECT_EQ(call("sync_chat_log_offers"),
            nlohmann::json::array({{{"folder", (temp.path() / "wow").string()}, {"megabytes", 300}}}).dump());
  EXPECT_EQ(call("sync_chat_log_not_now", {{"folder", temp.path() / "wow"}}),
            "failure: that folder is not a chosen game folder");
}

// The uploads ask every pass, from 900 s after the guild's data was fetched,
// whether the game runs from a folder: they look through the player's own
// programs, where a Wine game's maps file is read once, not at every look.
TEST_F(SetupTest, TheInboxLooksForTheGameThroughTheWalkThatRemembersAWineGame) {
  ASSERT_TRUE(run({"/opt/tessary/tessary", "--autostart"}));
  ASSERT_NE(host.uploads, nullptr);
  auto* port = dynamic_cast<sync::inbox::InboxPortOver*>(host.uploads->inbox());
  ASSERT_NE(port, nullptr);
  sync::inbox::GameProbe& probe = port->inbox().probe();

  const fs::path loader = temp.path() / "wine" / "bin" / "wine64-preloader";
  fs::create_directories(loader.parent_path());
  fs::copy_file(TESSARY_BINARY_DIR "/tests/map_file_child", loader);
  const fs::path game = temp.path() / "drive_c" / "World of Warcraft" / "_retail_" / "Wow.exe";
  test::write_file(game, std::string(8192, 'M'));
  test::Started running(loader, {game.string()});
  ASSERT_EQ(running.first_line(), "ready");

  const platform::processes::ProgramWalk& walk = *application->own_programs;
  const std::uint64_t before = walk.maps_read();
  EXPECT_TRUE(probe.wow_running_in(game.parent_path()));
  const std::uint64_t after_first = walk.maps_read();
  EXPECT_GT(after_first, before);
  for (int look = 0; look < 3; ++look) {
    SCOPED_TRACE(look);
    EXPECT_TRUE(probe.wow_running_in(game.parent_path()));
    EXPECT_FALSE(probe.wow_running_in(temp.path() / "drive_c" / "World of Warcraft" / "_classic_"));
  }
  EXPECT_EQ(walk.maps_read(), after_first);
}

// An addon install that a crash or a refused swap left half done in a chosen
// folder is put back by the addon thread set-up starts, from the journal in
// the data folder's staging root.
TEST_F(SetupTest, AnAddonInstallLeftHalfDoneIsPutBackAtStart) {
  const fs::path game = temp.path() / "World of Warcraft" / "_retail_";
  const fs::path addons = game / "Interface" / "AddOns";
  const test::FileTree old_addon = {{"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 1\n"},
                                    {"TessaryKeepmark_ChatLog/c.lua", "old c"}};
  test::write_tree(addons, old_addon);
  const fs::path staging_root = data_folder / "addon-update";
  test::write_tree(staging_root / "new", {{"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 2\n"},
                                          {"TessaryKeepmark_ChatLog/c.lua", "new c"}});
  {
    // The second swap and every swap back refused: the install is kept half
    // new, half old.
    test::FaultyFileSystem files;
    files.set_fault([count = std::make_shared<int>(0)](const test::FsCall& call) -> std::optional<int> {
      return call.op == test::FsOp::Exchange && ++*count >= 2 ? std::optional(EBUSY) : std::nullopt;
    });
    test::ManualClock clock;
    platform::disk::SystemDisk faulty{files, clock};
    ASSERT_EQ(addon::install::install(faulty, game, staging_root, "2").outcome,
              addon::install::Outcome::Kept);
  }
  ASSERT_NE(test::file_tree(addons), old_addon);
  std::ofstream(data_folder / "config.json")
      << nlohmann::json{{"sempralFolders", nlohmann::json::array({game.string()})}}.dump();

  ASSERT_TRUE(run());
  // The addon thread puts it back before its first round.
  std::shared_ptr<addon::AddonHandle> handle = application->app.shared().get<addon::AddonHandle>();
  ASSERT_NE(handle, nullptr);
  addon::thread_loop(
      handle->shared_watcher(), [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::nanoseconds) { return platform::WakeReceiver::Wait::Closed; }, {});

  EXPECT_EQ(test::file_tree(addons), old_addon);
  EXPECT_FALSE(fs::exists(addons / ".tessary-update"));
  EXPECT_FALSE(fs::exists(addon::install::previous_path(staging_root, game)));
}

// Writes cut off by the last run's end (Quit, a crash, a power cut) left
// their temporary files in every kind of folder the program writes into;
// set-up removes them, and nothing else.
TEST_F(SetupTest, TheLastRunsTemporaryFilesAreGoneAfterSetUp) {
  const fs::path game = temp.path() / "World of Warcraft" / "_retail_";
  const fs::path addons = game / "Interface" / "AddOns";
  test::write_file(data_folder / "config.json",
                   nlohmann::json{{"sempralFolders", nlohmann::json::array({game.string()})}}.dump());
  const std::string other = std::to_string(::getpid() + 1);
  auto temp_of = [&](const std::string& name) { return "." + name + "." + other + "-4.tmp"; };
  const std::vector<fs::path> leftovers = {
      data_folder / temp_of("state.json"),
      data_folder / temp_of("config.json"),
      data_folder / "backups" / "_retail_" / "ACC" / temp_of("2026-01-01T00-00-00Z.lua"),
      data_folder / "addon-update" / "new" / "TessaryKeepmark" / temp_of("TessaryKeepmark.toc"),
      addons / "TessaryKeepmark_Data" / temp_of("Data.lua"),
      addons / "TessaryKeepmark" / "Locales" / temp_of("enUS.lua"),
      addons / "TessaryKeepmark_ChatLog" / temp_of("c.lua"),
      game / "Logs" / temp_of("WoWChatLog.txt"),
      autostart_file.parent_path() / temp_of(autostart_file.filename().string()),
  };
  const std::vector<fs::path> players = {
      game / "Logs" / temp_of("WoWCombatLog.txt"),
      addons / "OtherAddon" / temp_of("Other.lua"),
      game / "WTF" / "Account" / "ACC" / "SavedVariables" / temp_of("TessaryKeepmark.lua"),
  };
  for (const fs::path& file : leftovers) test::write_file(file, "cut off");
  for (const fs::path& file : players) test::write_file(file, "not ours");

  ASSERT_TRUE(run());
  for (const fs::path& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : players) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(
      log.contains(Level::Info, "tessary_lib", "8 temporary files left by an earlier run were deleted"));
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

// Quit while a slow write of state.json is under way, with no update or with
// one ready that installs as the application quits: the end waits for the
// write, so the file holds its whole new content and no temporary file is
// left.
TEST(QuitTest, AQuitDuringASlowStateWriteLeavesTheFileWholeAndNoTemporaryFile) {
  // Forked, so that the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<std::pair<std::string, std::function<void()>>> ends = {
      {"Quit", [] { end_process(); }},
      {"Quit that installs a ready update",
       [] { platform::updater::SystemLauncher(nullptr).quit_for_installer(); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    test::write_file(dir / "state.json", "old");
    EXPECT_EXIT(
        {
          std::promise<void> started;
          std::atomic<bool> told{false};
          test::FaultyFileSystem files([&](const test::FsCall& call) -> std::optional<int> {
            if (call.op == test::FsOp::Write && call.path.filename().string().starts_with(".state.json.") &&
                !told.exchange(true)) {
              started.set_value();
              std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            return std::nullopt;
          });
          test::ManualClock clock;
          platform::disk::SystemDisk slow(files, clock);
          std::thread([&] {
            (void)slow.write(dir / "state.json", platform::disk::bytes_of("new and whole"));
          }).detach();
          started.get_future().wait();
          end();
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::read_file(dir / "state.json"), "new and whole");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
  }
}

}  // namespace
}  // namespace tessary::lib
