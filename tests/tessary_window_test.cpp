// The tessary program itself, started as a user would, in the test's desktop
// session (tests/run_windowed.sh): the single instance on the session bus, the
// window on the virtual display, and the uninstaller's clean-up against the
// session's keyring.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "auth/secret_store.h"
#include "platform/app_paths.h"
#include "support/desktop/x11_windows.h"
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
bool instance_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", std::string(platform::kIdentifier).c_str()), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

class ProgramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wait_until([] { return !instance_running(); }, 5s)) << "another instance is still running";
  }
  void TearDown() override {
    for (pid_t pid : running) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts the program with the arguments after its path; changes maps a
  // variable to its value, or to nothing to remove it.
  pid_t start(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> changes = {}) {
    changes.emplace("XDG_DATA_HOME", (home / "data").string());
    changes.emplace("XDG_CACHE_HOME", (home / "cache").string());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
      if (value) env.push_back(name + "=" + *value);
    args.insert(args.begin(), std::string(TESSARY_BINARY_DIR) + "/tessary");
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

TEST_F(ProgramWindowTest, WithoutADisplayItCannotStart) {
  pid_t pid = start({}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(exit_code(pid), 101);
  EXPECT_NE(errors_of_last().find("Tessary could not start: the display cannot be opened\n"),
            std::string::npos)
      << errors_of_last();
}

TEST_F(ProgramWindowTest, UninstallCleanupDeletesEveryKeptSignInAndNothingElse) {
  auth::secret_store::SecretStore store;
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

}  // namespace
}  // namespace tessary
