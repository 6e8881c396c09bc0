// The tessary program itself, started as a user would, in the test's desktop
// session (tests/run_windowed.sh): the single instance on the session bus, the
// window on the virtual display, and the uninstaller's clean-up against the
// session's keyring.
#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/app_paths.h"
#include "platform/configuration.h"
#include "platform/secret_store.h"
#include "support/desktop/instance.h"
#include "support/desktop/private_bus.h"
#include "support/desktop/tray_host.h"
#include "support/desktop/x11_windows.h"
#include "support/doubles/web_origin_double.h"
#include "support/saved_fixtures.h"
#include "support/temp_folder.h"

extern char** environ;

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int tessary_windows(bool shown_only) { return test::top_level_windows("Tessary", shown_only); }

// Whether an instance holds the application's name on the session bus.
using test::instance_running;

class ProgramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::no_instance_within()) << "another instance is still running"; }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts the program with the arguments after its path; changes maps a
  // variable to its value, or to nothing to remove it.
  pid_t start(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> changes = {},
              const std::string& program = "tessary") {
    changes.emplace("HOME", home.string());
    changes.emplace("XDG_DATA_HOME", (home / "data").string());
    changes.emplace("XDG_CACHE_HOME", (home / "cache").string());
    changes.emplace("XDG_CONFIG_HOME", (home / "config").string());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
      if (value) env.push_back(name + "=" + *value);
    args.insert(args.begin(), program_path(program));
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string errors = (home / ("stderr-" + std::to_string(++started))).string();
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    last_stderr = errors;
    return pid;
  }

  // Starts the first instance, which runs until the test ends.
  pid_t start_first(std::vector<std::string> args) {
    pid_t pid = start(std::move(args));
    running.push_back(pid);
    EXPECT_TRUE(wait_until(instance_running)) << "the first instance did not come up";
    return pid;
  }

  // The exit code of a program that is meant to end, or -1.
  int exit_code(pid_t pid, std::chrono::milliseconds timeout = 20s) {
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string errors_of_last() {
    std::ifstream in(last_stderr);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static bool alive(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

  // A program of the build by its name, or any program by its full path.
  static std::string program_path(const std::string& program) {
    if (program.starts_with("/")) return program;
    return std::string(TESSARY_BINARY_DIR) + (program == "tessary" ? "/" : "/tests/") + program;
  }

  fs::path data_folder() const { return home / "data" / std::string(platform::kIdentifier); }
  fs::path autostart_file() const {
    return home / "config" / "autostart" / (std::string(platform::kIdentifier) + ".desktop");
  }

  std::string log_text() const { return read_text(data_folder() / "app.log"); }

  static std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The names of the process's threads.
  static std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
      std::string name = read_text(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  std::vector<pid_t> running;
  int started = 0;
  std::string last_stderr;
};

TEST_F(ProgramWindowTest, StartedPlainlyItShowsItsWindowAndALaterStartOnlyHandsOver) {
  pid_t first = start_first({});
  ASSERT_TRUE(wait_until([] { return tessary_windows(true) == 1; })) << "the window did not appear";

  EXPECT_EQ(exit_code(start({})), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tessary_windows(false), 1);  // the later start made no window of its own
  EXPECT_EQ(tessary_windows(true), 1);
  EXPECT_TRUE(alive(first));
}

TEST_F(ProgramWindowTest, StartedWithAutostartItStaysHiddenUntilALaterStartWithoutIt) {
  pid_t first = start_first({"--autostart"});

  // The hand-over is answered only once the running instance has dealt with
  // it, so the window's state can be read right after.
  EXPECT_EQ(exit_code(start({"--autostart"})), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tessary_windows(true), 0);
  // Every other argument is ignored, whoever else would read it.
  EXPECT_EQ(exit_code(start({"--help", "--gapplication-service", "--", "--autostart"})), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tessary_windows(true), 0);

  EXPECT_EQ(exit_code(start({"--AUTOSTART"})), 0);
  EXPECT_TRUE(wait_until([] { return tessary_windows(true) == 1; })) << "the window did not come forward";
  EXPECT_TRUE(alive(first));
}

TEST_F(ProgramWindowTest, WithoutATrayHostItStartsKeepsRunningAndSaysSo) {
  pid_t first = start_first({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return log_text().find("tessary_lib::tray") != std::string::npos; }))
      << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("][tessary_lib][INFO] Tessary 1.0.2 started\n"), std::string::npos) << log;
  EXPECT_NE(
      log.find("][tessary_lib::tray][WARN] no tray host runs, so the tray icon cannot be shown: starting "
               "Tessary again brings its window forward\n"),
      std::string::npos)
      << log;
  EXPECT_EQ(fs::status(data_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The warning is logged before the thread starts.
  EXPECT_TRUE(wait_until([&] {
    std::vector<std::string> names = thread_names(first);
    return std::find(names.begin(), names.end(), "tray scaling") != names.end();
  })) << "no thread \"tray scaling\"";
  // Started by the session, but its icon has nowhere to show: the window stays
  // reachable through a later start.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(alive(first));
  EXPECT_EQ(exit_code(start({})), 0);
  EXPECT_TRUE(wait_until([] { return tessary_windows(true) == 1; })) << "the window did not come forward";
}

// Without a session bus every start registers as the first one; the lock in
// the data folder still keeps a second instance from running beside it.
TEST_F(ProgramWindowTest, WithoutASessionBusASecondStartEndsAtOnceAndTheFirstRunsOn) {
  const std::map<std::string, std::optional<std::string>> no_bus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
  const pid_t first = start({"--autostart"}, no_bus);
  running.push_back(first);
  ASSERT_TRUE(wait_until([&] { return log_text().find("tessary_lib::tray") != std::string::npos; }))
      << log_text();
  const std::string started = "][tessary_lib][INFO] Tessary 1.0.2 started\n";
  const std::string ends =
      "][tessary_lib][WARN] Tessary already runs for this user, and without a session bus this start cannot "
      "hand over to it, so it ends\n";

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(exit_code(start({}, no_bus)), 0) << errors_of_last();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  const std::string log = log_text();
  EXPECT_NE(log.find(ends), std::string::npos) << log;
  // Only the first start ran its set-up.
  EXPECT_EQ(log.find(started), log.rfind(started)) << log;
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(alive(first));
}

// Waits while the default main context runs (the stand-in tray host lives on it).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(ProgramWindowTest, WithATrayHostTheMenuWorksAndQuitEndsTheProgramWithItsLogKept) {
  // A chosen folder with one account's saved data: there is addon data, so
  // Sync now stays enabled, and the sync thread keeps a copy of the file.
  const fs::path retail = home / "World of Warcraft" / "_retail_";
  const fs::path saved = retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua";
  fs::create_directories(saved.parent_path());
  std::ofstream(saved) << sync::saved::saved_file(sync::saved::saved_db());
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "config.json")
      << nlohmann::json{{"sempralFolders", {retail.string()}}}.dump();

  test::FakeTrayHost host;
  ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "the stand-in tray host did not get its name";
  pid_t first = start_first({"--autostart"});
  ASSERT_TRUE(pump_until([&] { return !host.items().empty(); })) << "the tray never registered its item";
  const test::TrayItem item = host.items().front();

  EXPECT_EQ(host.property(item, "Title"), "Tessary \u2014 signed out");
  std::optional<std::string> icon = host.property(item, "IconName");
  ASSERT_TRUE(icon);
  EXPECT_EQ(fs::path(*icon).parent_path(), home / "cache" / std::string(platform::kIdentifier));
  EXPECT_TRUE(fs::exists(*icon)) << *icon;

  std::vector<test::MenuEntryOnBus> menu;
  ASSERT_TRUE(pump_until([&] {
    menu = host.menu(item);
    return menu.size() == 3;
  }));
  EXPECT_EQ(menu[0].label, "Open Tessary");
  EXPECT_EQ(menu[1].label, "Sync now");
  EXPECT_EQ(menu[2].label, "Quit");
  for (const test::MenuEntryOnBus& entry : menu) EXPECT_TRUE(entry.enabled) << entry.label;

  auto copies = [&] {
    const fs::path backups = data_folder() / "backups";
    if (!fs::exists(backups)) return 0;
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(backups)) count += entry.is_regular_file();
    return count;
  };
  EXPECT_TRUE(pump_until([&] { return copies() == 1; })) << "no backup of the account's file";
  menu = host.menu(item);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_TRUE(menu[1].enabled);

  // "Sync now" asks and waits for nothing; "Open Tessary" brings the window.
  EXPECT_TRUE(host.click(item, menu[1].id));
  EXPECT_TRUE(host.click(item, menu[0].id));
  EXPECT_TRUE(wait_until([] { return tessary_windows(true) == 1; })) << "the window did not come forward";

  host.click(item, menu[2].id);  // the program may end before it answers
  EXPECT_EQ(exit_code(first), 0);
  running.clear();
  const std::string log = log_text();
  EXPECT_NE(log.find("][tessary_lib::shell][INFO] Sync now\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("no tray host runs"), std::string::npos) << log;
}

// On a desktop with no tray, closing the window minimises it (this display
// has no window manager to carry that out, so the window stays shown and the
// request is what the test hears); once a tray host runs, closing hides it,
// and when the host goes the minimising comes back.
TEST_F(ProgramWindowTest, WithoutATrayHostClosingMinimisesTheWindowAndWithOneItHides) {
  test::MinimiseRequests minimise;
  ASSERT_GE(minimise.of(0), 0) << "no display";
  const pid_t first = start_first({});
  ASSERT_TRUE(wait_until([&] { return test::shown_windows_of(first) == 1; })) << "the window did not appear";

  ASSERT_EQ(test::close_windows_of(first), 1);
  EXPECT_TRUE(wait_until([&] { return minimise.of(first) == 1; })) << "the window was not minimised";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::shown_windows_of(first), 1) << "the window was hidden";
  EXPECT_TRUE(alive(first));

  const std::string host_runs =
      "][tessary_lib::tray][INFO] a tray host runs now, so the tray icon shows and closing the window hides "
      "it\n";
  const std::string host_gone =
      "][tessary_lib::tray][WARN] the tray host has gone, so closing the window minimises it\n";
  {
    test::FakeTrayHost host;
    ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "the stand-in tray host did not get its name";
    ASSERT_TRUE(pump_until([&] { return log_text().find(host_runs) != std::string::npos; })) << log_text();
    ASSERT_EQ(test::close_windows_of(first), 1);
    EXPECT_TRUE(pump_until([&] { return test::shown_windows_of(first) == 0; }))
        << "the window was not hidden";
    EXPECT_EQ(minimise.of(first), 1);
  }
  ASSERT_TRUE(wait_until([&] { return log_text().find(host_gone) != std::string::npos; })) << log_text();
  EXPECT_EQ(exit_code(start({})), 0);
  ASSERT_TRUE(wait_until([&] { return test::shown_windows_of(first) == 1; }))
      << "the window did not come back";
  ASSERT_EQ(test::close_windows_of(first), 1);
  EXPECT_TRUE(wait_until([&] { return minimise.of(first) == 2; })) << "the window was not minimised";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::shown_windows_of(first), 1) << "the window was hidden";
  EXPECT_TRUE(alive(first));
}

TEST_F(ProgramWindowTest, WithNoFolderChosenSyncNowIsDisabledAfterTheFirstPass) {
  test::FakeTrayHost host;
  ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "the stand-in tray host did not get its name";
  start_first({"--autostart"});
  ASSERT_TRUE(pump_until([&] { return !host.items().empty(); })) << "the tray never registered its item";
  const test::TrayItem item = host.items().front();
  std::vector<test::MenuEntryOnBus> menu;
  EXPECT_TRUE(pump_until([&] {
    menu = host.menu(item);
    return menu.size() == 3 && !menu[1].enabled;
  })) << "Sync now stayed enabled";
  EXPECT_TRUE(menu.size() == 3 && menu[0].enabled && menu[2].enabled);
}

TEST_F(ProgramWindowTest, TheAutostartEntryFollowsTheSettingAtEveryStart) {
  // The copy in the build folder never points the session at the checkout.
  pid_t build_tree = start_first({"--autostart"});
  ASSERT_TRUE(wait_until([&] {
    return log_text().find("this copy runs from its build folder, so it does not start when you log in\n") !=
           std::string::npos;
  })) << log_text();
  EXPECT_FALSE(fs::exists(autostart_file()));
  kill(build_tree, SIGTERM);
  waitpid(build_tree, nullptr, 0);
  running.clear();
  ASSERT_TRUE(wait_until([] { return !instance_running(); }));

  // The same program anywhere else, as a package would place it: no
  // settings, so the default (on) writes the entry.
  const fs::path copy = home / "bin" / "tessary";
  fs::create_directories(copy.parent_path());
  fs::copy_file(program_path("tessary"), copy);
  pid_t first = start({"--autostart"}, {}, copy.string());
  running.push_back(first);
  ASSERT_TRUE(wait_until(instance_running)) << "the copy did not come up";
  ASSERT_TRUE(wait_until([&] { return fs::exists(autostart_file()); })) << log_text() << errors_of_last();
  EXPECT_NE(read_text(autostart_file()).find("\nExec=\"" + copy.string() + "\" --autostart\n"),
            std::string::npos)
      << read_text(autostart_file());
  kill(first, SIGTERM);
  waitpid(first, nullptr, 0);
  running.clear();
  ASSERT_TRUE(wait_until([] { return !instance_running(); }));

  // Switched off since: the next start removes the entry.
  std::ofstream(data_folder() / "config.json") << "{\"startWithWindows\": false}";
  running.push_back(start({"--autostart"}, {}, copy.string()));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(autostart_file()); })) << "the entry is still there";
}

// Self-update at start: the copy in the build tree says it cannot update
// itself; the same program installed for the user by scripts/install.sh can,
// and the session starts it again through the installation's launcher.
TEST_F(ProgramWindowTest, OnlyAnInstalledCopyCanUpdateItself) {
  const std::string cannot =
      "][tessary_lib][WARN] Tessary cannot update itself: this copy does not run from an installation\n";
  pid_t build_tree = start_first({"--autostart"});
  ASSERT_TRUE(wait_until([&] { return log_text().find(cannot) != std::string::npos; })) << log_text();
  EXPECT_TRUE(wait_until([&] {
    auto names = thread_names(build_tree);
    return std::find(names.begin(), names.end(), "chatlog") != names.end() &&
           std::find(names.begin(), names.end(), "requests") != names.end();
  })) << "the chat log's and the sim requests' threads did not start";
  kill(build_tree, SIGTERM);
  waitpid(build_tree, nullptr, 0);
  running.clear();
  ASSERT_TRUE(wait_until([] { return !instance_running(); }));
  fs::remove(data_folder() / "app.log");

  const fs::path root = home / "data" / "tessary";
  EXPECT_EQ(exit_code(start({std::string(TESSARY_SOURCE_DIR) + "/scripts/install.sh", "--program",
                             program_path("tessary")},
                            {}, "/bin/bash"),
                      120s),
            0)
      << errors_of_last();
  ASSERT_TRUE(fs::exists(root / "tessary"));
  // As the launcher leaves it after putting a failed new version aside: the
  // copy that runs again tells of it once its start has come through.
  std::ofstream(root / "rolled-back") << "1.0.3";
  pid_t installed = start({"--autostart"}, {}, (root / "tessary").string());
  running.push_back(installed);
  ASSERT_TRUE(wait_until(instance_running)) << "the installed copy did not come up";
  ASSERT_TRUE(wait_until([&] {
    return fs::exists(autostart_file()) &&
           read_text(autostart_file()).find("\nExec=\"" + (root / "tessary").string() + "\" --autostart\n") !=
               std::string::npos;
  })) << read_text(autostart_file());
  ASSERT_TRUE(wait_until([&] { return !fs::exists(root / "rolled-back"); })) << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("Tessary 1.0.2 started\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[WARN] Tessary 1.0.3 did not start, so 1.0.2 runs again\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot update itself"), std::string::npos) << log;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(installed) + "/exe").parent_path().parent_path(),
            root / "versions");
}

TEST_F(ProgramWindowTest, ABadBuiltInConfigurationEndsTheStartBeforeAnyWindowShows) {
  pid_t pid = start({}, {}, "tessary_bad_configuration");
  EXPECT_EQ(exit_code(pid), 101);
  EXPECT_NE(errors_of_last().find("build builds in a configuration that parses: "), std::string::npos)
      << errors_of_last();
  const std::string log = log_text();
  EXPECT_NE(log.find("Tessary 1.0.2 started\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("build builds"), std::string::npos) << "a fatal message goes to the error stream only";
  EXPECT_EQ(log.find("tessary_lib::tray"), std::string::npos) << "the tray was built: " << log;
}

TEST_F(ProgramWindowTest, WithoutADisplayItCannotStart) {
  pid_t pid = start({}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(exit_code(pid), 101);
  EXPECT_NE(errors_of_last().find("Tessary could not start: the display cannot be opened\n"),
            std::string::npos)
      << errors_of_last();
}

TEST_F(ProgramWindowTest, UninstallCleanupDeletesEveryKeptSignInAndNothingElse) {
  platform::secret_store::SecretStore store;
  for (const char* name : {"Tessary/project-a/uid-1", "Tessary/project-b/uid-2", "tessary/project-a/uid-3",
                           "Other/project-a/uid-4"})
    ASSERT_TRUE(store.write(name, "token"));

  // A running instance is neither needed nor disturbed.
  pid_t first = start_first({"--autostart"});
  EXPECT_EQ(exit_code(start({"--autostart", "--uninstall-cleanup"})), 0);

  EXPECT_TRUE(store.list("Tessary/").value().empty());
  EXPECT_EQ(store.read("tessary/project-a/uid-3").value(), "token");
  EXPECT_EQ(store.read("Other/project-a/uid-4").value(), "token");
  EXPECT_TRUE(alive(first));
  EXPECT_EQ(tessary_windows(true), 0);

  // Nothing left to delete is success too.
  EXPECT_EQ(exit_code(start({"--uninstall-cleanup"})), 0);
  (void)store.remove("tessary/project-a/uid-3");
  (void)store.remove("Other/project-a/uid-4");
}

TEST_F(ProgramWindowTest, UninstallCleanupExits1WhenTheKeyringCannotBeReached) {
  pid_t pid = start({"--uninstall-cleanup"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
  EXPECT_EQ(exit_code(pid), 1);
}

// A refresh token as a browser sign-in at the local service gets it: the
// page's "Sign in as Test Member", the token route, the identity provider.
std::optional<std::string> sign_in_at_local_service() {
  const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  const std::string redirect = "http://127.0.0.1:5/callback";
  auto back = test::follow_sign_in(
      "http://127.0.0.1:47802/desktop/sign-in?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2F"
      "callback&state=s&code_challenge=" +
          test::Issuer::challenge_of(verifier) + "&code_challenge_method=S256",
      test::SignInChoice::Approve);
  if (!back.callback) return std::nullopt;
  std::string code = back.callback->substr(back.callback->find("code=") + 5);
  code = code.substr(0, code.find('&'));
  httplib::Client service("http://127.0.0.1:47801");
  auto custom = service.Post(
      "/v1/desktop/token",
      nlohmann::ordered_json{{"code", code}, {"codeVerifier", verifier}, {"redirectUri", redirect}}.dump(),
      "application/json");
  if (!custom || custom->status != 200) return std::nullopt;
  httplib::Client provider("http://127.0.0.1:47804");
  auto tokens = provider.Post("/v1/accounts:signInWithCustomToken?key=" +
                                  platform::configuration::built_in().desktop_api_key.value_or(""),
                              nlohmann::json{{"returnSecureToken", true},
                                             {"token", nlohmann::json::parse(custom->body)["customToken"]}}
                                  .dump(),
                              "application/json");
  if (!tokens || tokens->status != 200) return std::nullopt;
  return nlohmann::json::parse(tokens->body)["refreshToken"].get<std::string>();
}

// The program against the local service a developer runs: a sign-in kept in
// the keyring is resumed at start, the member's name read, and the tray says
// the member is signed in.
TEST_F(ProgramWindowTest, ResumesAKeptSignInAgainstTheLocalService) {
  pid_t service = start({"--config", TESSARY_SOURCE_DIR "/config/development.json"}, {},
                        TESSARY_BINARY_DIR "/local_service");
  running.push_back(service);
  ASSERT_TRUE(wait_until([] {
    return static_cast<bool>(httplib::Client("http://127.0.0.1:47804").Get("/"));
  })) << "the local service did not come up: "
      << errors_of_last();
  std::optional<std::string> refresh = sign_in_at_local_service();
  ASSERT_TRUE(refresh) << "no sign-in at the local service";
  platform::secret_store::SecretStore store;
  const std::string target = "Tessary/tessary-dev/test-member";
  ASSERT_TRUE(store.write(target, *refresh));

  test::FakeTrayHost host;
  ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "the stand-in tray host did not get its name";
  start_first({"--autostart"});
  ASSERT_TRUE(pump_until([&] { return !host.items().empty(); })) << "the tray never registered its item";
  const test::TrayItem item = host.items().front();
  EXPECT_TRUE(pump_until([&] {
    return log_text().find("][tessary_lib::auth::session][INFO] the kept sign-in was resumed\n") !=
           std::string::npos;
  })) << log_text();
  EXPECT_TRUE(pump_until([&] { return host.property(item, "Title") != "Tessary \u2014 signed out"; }))
      << host.property(item, "Title").value_or("(none)");
  const std::string log = log_text();
  EXPECT_EQ(log.find("the member's name was not read"), std::string::npos) << log;
  EXPECT_EQ(log.find(*refresh), std::string::npos);
  (void)store.remove(target);
}

// Without a keyring the program still starts; its log names what is missing.
TEST_F(ProgramWindowTest, WithoutAKeyringTheResumptionWarnsInTheLog) {
  test::PrivateBus bus(home);
  ASSERT_TRUE(bus.started());
  pid_t pid = start({"--autostart"}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  running.push_back(pid);
  EXPECT_TRUE(wait_until([&] {
    return log_text().find(
               "][tessary_lib::auth::session][WARN] the kept sign-in could not be listed: no keyring "
               "(Secret Service) is running\n") != std::string::npos;
  })) << log_text();
  EXPECT_TRUE(alive(pid));
}

}  // namespace
}  // namespace tessary
