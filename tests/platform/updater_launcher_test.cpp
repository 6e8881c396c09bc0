// Self-update from end to end: stand-ins of the program (updater_*_child.cpp)
// installed by scripts/install.sh into a temporary home, updated by the real
// updater, switched, restarted and rolled back by the real launcher, on a
// private session bus where one instance is the primary one.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/configuration.h"
#include "platform/updater.h"
#include "platform/updater_installation.h"
#include "support/installation.h"
#include "support/minisign.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tessary::platform::updater {
namespace {

namespace fs = std::filesystem;
using test::link_name;
using test::read_file;
using test::TempDir;
using test::write_file;

const fs::path kSource = TESSARY_SOURCE_DIR;
const fs::path kStandIn = TESSARY_BINARY_DIR "/tests/updater_stand_in_child";
const fs::path kCrashing = TESSARY_BINARY_DIR "/tests/updater_crash_child";
const fs::path kFailing = TESSARY_BINARY_DIR "/tests/updater_fatal_child";
const fs::path kProgram = TESSARY_BINARY_DIR "/tessary";

// Starts a program with the environment changed as given, its descriptors
// above standard error closed, and its output appended to a file.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& changes,
            const fs::path& output) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (!changes.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : changes) environment.push_back(name + "=" + value);
  std::vector<char*> env_pointers;
  for (std::string& text : environment) env_pointers.push_back(text.data());
  env_pointers.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& text : args) arg_pointers.push_back(text.data());
  arg_pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The wait status, or -1 when the process did not end within a minute (it is then killed).
int wait_for(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

std::string describe(int status) {
  if (status == -1) return "still running after a minute";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A private session bus for the scenario's instances.
class Bus {
 public:
  explicit Bus(const fs::path& folder) : socket_(folder / "bus") {
    address_ = "unix:path=" + socket_.string();
    pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, {},
                 folder / "bus.log");
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Bus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return pid_ > 0 && fs::exists(socket_); }
  const std::string& address() const { return address_; }

 private:
  fs::path socket_;
  std::string address_;
  pid_t pid_ = -1;
};

// A home with stand-in 1.0.0 installed, a downloads base and a private bus.
class Scenario {
 public:
  Scenario() : bus_(dir_.path()) {
    fs::create_directories(scene());
    EXPECT_TRUE(bus_.up()) << "dbus-daemon did not start: " << read_file(dir_ / "bus.log");
    EXPECT_EQ(install_sh(kStandIn, "1.0.0"), "exit 0") << output();
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path data_home() const { return home() / ".local/share"; }
  fs::path root() const { return data_home() / "tessary"; }
  fs::path scene() const { return dir_ / "scene"; }
  const test::MinisignKey& key() const { return key_; }

  std::map<std::string, std::string> environment() const {
    return {{"HOME", home().string()},
            {"XDG_DATA_HOME", data_home().string()},
            {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
            {"STAND_IN_DIR", scene().string()},
            {"STAND_IN_KEY", key_.configured()}};
  }

  // Without a version, install.sh takes the source tree's.
  std::string install_sh(const fs::path& program, const std::string& version) {
    std::vector<std::string> argv = {"bash", (kSource / "scripts/install.sh").string(), "--program",
                                     program.string()};
    if (!version.empty()) argv.insert(argv.end(), {"--version", version});
    pid_t pid = spawn(argv, environment(), dir_ / "output");
    return describe(wait_for(pid));
  }

  // Publishes the program as release V: its bytes and a mark of the release
  // (a program runs as well with bytes after its end), signed.
  std::string publish(const fs::path& program, const std::string& version) {
    const std::string release = read_file(program) + "\nrelease " + version + "\n";
    const std::string signature = test::sign(key_, test::bytes_of(release), trusted_comment(version));
    nlohmann::json manifest = {{"version", version},
                               {"platforms", {{"linux-x86_64", {{"signature", signature}}}}}};
    write_file(scene() / "downloads" / kManifestPath, manifest.dump());
    write_file(scene() / "downloads" / release_path(version), release);
    return release;
  }

  void trigger(const std::string& mode) { write_file(scene() / "trigger", mode); }

  pid_t start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {(root() / "tessary").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return spawn(argv, environment(), dir_ / "output");
  }
  std::string run(const std::vector<std::string>& arguments) { return describe(wait_for(start(arguments))); }
  // Runs a version's program itself, not through the launcher.
  std::string run_version(const std::string& version, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {(root() / "versions" / version / "tessary").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return describe(wait_for(spawn(argv, environment(), dir_ / "output")));
  }

  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    std::string text = fs::exists(scene() / "journal") ? read_file(scene() / "journal") : "";
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  bool journal_has(const std::string& line) const {
    const auto lines = journal();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void clear_journal() { fs::remove(scene() / "journal"); }

  std::string log() const {
    const fs::path file = data_home() / "gg.tessary.desktop/app.log";
    return fs::exists(file) ? read_file(file) : "";
  }
  std::string output() const { return fs::exists(dir_ / "output") ? read_file(dir_ / "output") : ""; }

  std::vector<std::string> versions() const { return test::names_in(root() / "versions"); }

 private:
  TempDir dir_;
  Bus bus_;
  test::MinisignKey key_ = test::make_minisign_key();
};

#define EXPECT_JOURNAL(scenario, ...) \
  EXPECT_EQ((scenario).journal(), (std::vector<std::string>{__VA_ARGS__})) << (scenario).output()

TEST(UpdaterLauncherTest, InstallShMakesAPrivateInstallation) {
  Scenario scenario;
  const fs::path root = scenario.root();
  struct stat facts {};
  ASSERT_EQ(::lstat(root.c_str(), &facts), 0);
  EXPECT_TRUE(S_ISDIR(facts.st_mode));
  EXPECT_EQ(facts.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(root / "versions/1.0.0/tessary"), read_file(kStandIn));
  EXPECT_EQ(link_name(root / "current"), "1.0.0");
  EXPECT_FALSE(fs::exists(root / "previous"));
  EXPECT_EQ(fs::read_symlink(scenario.home() / ".local/bin/tessary"), root / "tessary");
  const std::string entry = read_file(scenario.data_home() / "applications/gg.tessary.desktop.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + (root / "tessary").string() + "\"\n"), std::string::npos) << entry;

  // The installed copy can update itself; the same program elsewhere cannot.
  EXPECT_TRUE(Installation::locate(scenario.data_home(), root / "versions/1.0.0/tessary"));
  EXPECT_EQ(Installation::locate(scenario.data_home(), kStandIn).error(), kNotInstalled);

  // A refresh with another version keeps the one before as "previous".
  EXPECT_EQ(scenario.install_sh(kStandIn, "1.0.1"), "exit 0") << scenario.output();
  EXPECT_EQ(link_name(root / "current"), "1.0.1");
  EXPECT_EQ(link_name(root / "previous"), "1.0.0");
  EXPECT_EQ(scenario.install_sh(kStandIn, "1.0.1"), "exit 0") << scenario.output();
  EXPECT_EQ(scenario.versions(), (std::vector<std::string>{"1.0.0", "1.0.1"}));
  EXPECT_EQ(link_name(root / "previous"), "1.0.0");

  EXPECT_EQ(scenario.install_sh(kStandIn, "1.0"), "exit 1");
  EXPECT_EQ(scenario.install_sh(kStandIn, "../1.0.0"), "exit 1");
}

TEST(UpdaterLauncherTest, InstallShRefusesARootThatIsALink) {
  Scenario scenario;
  fs::rename(scenario.root(), scenario.data_home() / "elsewhere");
  fs::create_symlink(scenario.data_home() / "elsewhere", scenario.root());
  EXPECT_EQ(scenario.install_sh(kStandIn, "1.0.0"), "exit 1");
  EXPECT_NE(scenario.output().find("is not a folder"), std::string::npos) << scenario.output();
}

// The real program, installed the same way, is one that can update itself
// with the key its build carries; from the build tree it is not.
TEST(UpdaterLauncherTest, TheRealProgramInstalledIsUpdatable) {
  if (!fs::exists(kProgram)) GTEST_SKIP() << "this tree does not build the program";
  Scenario scenario;
  ASSERT_EQ(scenario.install_sh(kProgram, ""), "exit 0") << scenario.output();
  const std::optional<std::string> version = link_name(scenario.root() / "current");
  ASSERT_TRUE(version && *version != "1.0.0");  // the source tree's own version
  EXPECT_EQ(read_file(scenario.root() / "versions" / *version / "tessary"), read_file(kProgram));

  const auto configuration = configuration::built_in();
  ASSERT_TRUE(configuration.updater_public_key) << "the development build carries an updater key";
  auto parts = [&](const fs::path& program) {
    return UpdaterParts{
        configuration.downloads_url, *version, scenario.data_home(), program, {}, nullptr, nullptr};
  };
  auto installed = make_updater(*configuration.updater_public_key,
                                parts(scenario.root() / "versions" / *version / "tessary"));
  EXPECT_TRUE(installed) << installed.error();
  auto build_tree = make_updater(*configuration.updater_public_key, parts(kProgram));
  ASSERT_FALSE(build_tree);
  EXPECT_EQ(build_tree.error(), kNotInstalled);
}

TEST(UpdaterLauncherTest, SwitchesAndRestartsWithTheSameArguments) {
  struct Case {
    const char* mode;
    std::string arguments_after;  // as the new version receives them
  };
  for (const Case& c : {Case{"with-restart", "--autostart|a b"}, Case{"silent", "--autostart"}}) {
    SCOPED_TRACE(c.mode);
    Scenario scenario;
    const std::string release = scenario.publish(kStandIn, "1.1.0");
    scenario.trigger(c.mode);
    EXPECT_EQ(scenario.run({"--autostart", "a b"}), "exit 0") << scenario.output();
    // The new version inherits no descriptor of the old one, and the bus has
    // let the old one's name go: it is the primary instance.
    EXPECT_JOURNAL(scenario, "1.0.0 start --autostart|a b fds 0,1,2", "1.0.0 primary", "1.0.0 installs 1.1.0",
                   "1.1.0 start " + c.arguments_after + " fds 0,1,2", "1.1.0 primary", "1.1.0 done");
    EXPECT_EQ(read_file(scenario.root() / "versions/1.1.0/tessary"), release);
    EXPECT_EQ(link_name(scenario.root() / "current"), "1.1.0");
    EXPECT_EQ(link_name(scenario.root() / "previous"), "1.0.0");
    EXPECT_FALSE(fs::exists(scenario.root() / "pending"));
    EXPECT_FALSE(fs::exists(scenario.root() / "rolled-back"));
  }
}

TEST(UpdaterLauncherTest, APassiveInstallRunsAtTheNextStart) {
  Scenario scenario;
  scenario.publish(kStandIn, "1.1.0");
  scenario.trigger("passive");
  EXPECT_EQ(scenario.run({}), "exit 0");
  EXPECT_JOURNAL(scenario, "1.0.0 start  fds 0,1,2", "1.0.0 primary", "1.0.0 installs 1.1.0");
  EXPECT_EQ(link_name(scenario.root() / "current"), "1.1.0");
  EXPECT_EQ(read_file(scenario.root() / "pending"), "1.1.0\n");

  scenario.clear_journal();
  EXPECT_EQ(scenario.run({"x"}), "exit 0");
  EXPECT_JOURNAL(scenario, "1.1.0 start x fds 0,1,2", "1.1.0 primary", "1.1.0 done");
  EXPECT_FALSE(fs::exists(scenario.root() / "pending"));
}

// A version that fails before it has started once is given up: the launcher
// starts the previous one with the same arguments, which logs why and
// removes the failed version.
TEST(UpdaterLauncherTest, RollsBackAVersionThatFailsToStart) {
  for (const fs::path& failing : {kCrashing, kFailing}) {
    SCOPED_TRACE(failing.filename());
    Scenario scenario;
    scenario.publish(failing, "1.1.0");
    scenario.trigger("with-restart");
    EXPECT_EQ(scenario.run({"--autostart", "a b"}), "exit 0") << scenario.output();
    EXPECT_JOURNAL(scenario, "1.0.0 start --autostart|a b fds 0,1,2", "1.0.0 primary", "1.0.0 installs 1.1.0",
                   "1.1.0 start --autostart|a b fds 0,1,2", "1.0.0 start --autostart|a b fds 0,1,2",
                   "1.0.0 primary", "1.0.0 done");
    EXPECT_EQ(link_name(scenario.root() / "current"), "1.0.0");
    EXPECT_FALSE(fs::exists(scenario.root() / "pending"));
    EXPECT_FALSE(fs::exists(scenario.root() / "rolled-back"));
    EXPECT_EQ(read_file(scenario.root() / "given-up"), "1.1.0\n");
    EXPECT_EQ(scenario.versions(), std::vector<std::string>{"1.0.0"});
    EXPECT_NE(
        scenario.log().find("[tessary_lib::platform::updater][WARN] Tessary 1.1.0 did not start, so 1.0.0 "
                            "runs again\n"),
        std::string::npos)
        << scenario.log();
  }
}

// The single-instance name is given back just before the new version starts;
// a start that fails after that takes it again, so that the running version
// stays the one a second start hands over to.
TEST(UpdaterLauncherTest, ARestartThatCannotStartKeepsTheSingleInstanceName) {
  Scenario scenario;
  scenario.publish(kStandIn, "1.1.0");
  // The launcher passes the check that it can be run, and then cannot start:
  // its interpreter is missing.
  fs::remove(scenario.root() / "tessary");
  write_file(scenario.root() / "tessary", "#!/nonexistent/interpreter\n");
  fs::permissions(scenario.root() / "tessary", fs::perms::owner_all);
  scenario.trigger("with-restart");
  EXPECT_EQ(scenario.run_version("1.0.0", {"x"}), "exit 3") << scenario.output();
  const auto journal = scenario.journal();
  ASSERT_EQ(journal.size(), 5u) << scenario.output();
  EXPECT_EQ(journal[2], "1.0.0 installs 1.1.0");
  EXPECT_TRUE(journal[3].starts_with("1.0.0 install failed: the new version could not be started: "))
      << journal[3];
  EXPECT_EQ(journal[4], "1.0.0 keeps the name");
  EXPECT_EQ(link_name(scenario.root() / "current"), "1.0.0");
}

// Shortens how long the installed launcher waits for a new version to settle.
void settle_within(Scenario& scenario, int seconds) {
  const fs::path launcher = scenario.root() / "tessary";
  std::string text = read_file(launcher);
  const std::string line = "\nsettle_limit=120\n";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, line.size(), "\nsettle_limit=" + std::to_string(seconds) + "\n");
  write_file(launcher, text);
}

// A version that never finishes starting is ended once the limit has passed
// and rolled back; the previous version then never looks at it again, only
// at a newer one.
TEST(UpdaterLauncherTest, RollsBackAVersionThatDoesNotSettleAndNeverOffersItAgain) {
  Scenario scenario;
  settle_within(scenario, 2);
  scenario.publish(kStandIn, "1.1.0");
  write_file(scenario.scene() / "hold-1.1.0", "");
  scenario.trigger("with-restart");
  EXPECT_EQ(scenario.run({"x"}), "exit 0") << scenario.output();
  EXPECT_JOURNAL(scenario, "1.0.0 start x fds 0,1,2", "1.0.0 primary", "1.0.0 installs 1.1.0",
                 "1.1.0 start x fds 0,1,2", "1.1.0 primary", "1.1.0 holds", "1.0.0 start x fds 0,1,2",
                 "1.0.0 primary", "1.0.0 done");
  EXPECT_EQ(link_name(scenario.root() / "current"), "1.0.0");
  EXPECT_FALSE(fs::exists(scenario.root() / "pending"));
  EXPECT_EQ(read_file(scenario.root() / "given-up"), "1.1.0\n");
  EXPECT_NE(
      scenario.log().find("[tessary_lib::platform::updater][WARN] Tessary 1.1.0 did not start, so 1.0.0 "
                          "runs again: it had not finished starting after 2 s, so it was ended\n"),
      std::string::npos)
      << scenario.log();

  // The next look finds the same version and leaves it.
  scenario.clear_journal();
  scenario.trigger("with-restart");
  EXPECT_EQ(scenario.run({}), "exit 3") << scenario.output();
  EXPECT_JOURNAL(scenario, "1.0.0 start  fds 0,1,2", "1.0.0 primary", "1.0.0 found nothing: none");

  // A newer version is offered and installed.
  scenario.clear_journal();
  scenario.publish(kStandIn, "1.2.0");
  scenario.trigger("with-restart");
  EXPECT_EQ(scenario.run({}), "exit 0") << scenario.output();
  EXPECT_JOURNAL(scenario, "1.0.0 start  fds 0,1,2", "1.0.0 primary", "1.0.0 installs 1.2.0",
                 "1.2.0 start  fds 0,1,2", "1.2.0 primary", "1.2.0 done");
}

// Puts 1.1.0 in place as a passive install does, waiting for its first start.
void install_waiting(Scenario& scenario) {
  scenario.publish(kStandIn, "1.1.0");
  scenario.trigger("passive");
  ASSERT_EQ(scenario.run({}), "exit 0");
  ASSERT_EQ(read_file(scenario.root() / "pending"), "1.1.0\n");
  scenario.clear_journal();
}

// A start that hands its arguments to the instance already running ends
// well (0) without having started: that is no failure.
TEST(UpdaterLauncherTest, AHandOverIsNotRolledBack) {
  Scenario scenario;
  install_waiting(scenario);
  GError* error = nullptr;
  const std::string address = scenario.environment()["DBUS_SESSION_BUS_ADDRESS"];
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(bus, nullptr) << (error != nullptr ? error->message : "");
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "gg.tessary.desktop", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);

  EXPECT_EQ(scenario.run({"x"}), "exit 0");
  EXPECT_JOURNAL(scenario, "1.1.0 start x fds 0,1,2", "1.1.0 handed over");
  EXPECT_EQ(link_name(scenario.root() / "current"), "1.1.0");
  EXPECT_EQ(read_file(scenario.root() / "pending"), "1.1.0\n");
  EXPECT_FALSE(fs::exists(scenario.root() / "rolled-back"));
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

// Signals for the launcher reach the version it watches; a version stopped
// that way is no failed start. One killed by itself is.
TEST(UpdaterLauncherTest, PassesSignalsOnToTheVersionItWatches) {
  struct Case {
    int signal;
    bool at_launcher;
    std::string status;
    bool rolled_back;
  };
  for (const Case& c : {Case{SIGTERM, true, "exit 143", false}, Case{SIGINT, true, "exit 143", false},
                        Case{SIGHUP, true, "exit 129", false}, Case{SIGUSR1, true, "exit 138", false},
                        Case{SIGKILL, false, "exit 0", true}}) {
    SCOPED_TRACE(strsignal(c.signal));
    Scenario scenario;
    install_waiting(scenario);
    write_file(scenario.scene() / "hold-1.1.0", "");
    const pid_t launcher = scenario.start({"x"});
    for (int i = 0; i < 6000 && !scenario.journal_has("1.1.0 holds"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(scenario.journal_has("1.1.0 holds")) << scenario.output();
    if (c.at_launcher) {
      ::kill(launcher, c.signal);
    } else {
      // The watched version is the launcher's only child.
      const std::string children =
          read_file("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) + "/children");
      ASSERT_FALSE(children.empty());
      ::kill(std::stoi(children), c.signal);
    }
    EXPECT_EQ(describe(wait_for(launcher)), c.status) << scenario.output();
    EXPECT_EQ(link_name(scenario.root() / "current"), c.rolled_back ? "1.0.0" : "1.1.0");
    EXPECT_EQ(scenario.journal_has("1.0.0 done"), c.rolled_back);
  }
}

}  // namespace
}  // namespace tessary::platform::updater
