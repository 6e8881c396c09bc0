#pragma once
// The whole program as a player runs it, for the windowed tests and
// benchmarks that drive it end to end: the updatable test copy (the
// program built with the test configuration and its page open to WebDriver,
// tests/CMakeLists.txt) installed by scripts/install.sh into a throwaway home
// and started through the installation's launcher, in its window, against the
// service, the web origin, the identity provider and the downloads base played
// on 127.0.0.1 by the same doubles that tools/local_service serves, here in
// this process so that what they received can be checked. The home holds a
// Lutris prefix and a Steam compatdata prefix, each with a World of Warcraft
// folder, one flavour each, and an account with a character in each flavour;
// nothing is ever typed as a path. Pictures land in
// build/<dir>/screenshots/end-to-end/, and the times taken in
// build/<dir>/end-to-end/<test>.json.
//
// Needs the definitions TESSARY_BINARY_DIR, TESSARY_UPDATABLE_PROGRAM,
// TESSARY_TEST_UPDATER_KEY_DIR and TESSARY_TEST_DOWNLOADS_PORT
// (tests/CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addon/addon_fixture.h"
#include "auth/credential_store.h"
#include "platform/app_paths.h"
#include "platform/configuration.h"
#include "platform/secret_store.h"
#include "platform/updater.h"
#include "support/desktop/instance.h"
#include "support/desktop/page_driver.h"
#include "support/desktop/tray_host.h"
#include "support/doubles/downloads_double.h"
#include "support/doubles/service_doubles.h"
#include "support/doubles/sync_addon_double.h"
#include "support/doubles/web_origin_double.h"
#include "support/game_home.h"
#include "support/inbox_json.h"
#include "support/installation.h"
#include "support/lua_inbox.h"
#include "support/saved_fixtures.h"
#include "support/sim_codes.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

extern char** environ;

namespace tessary::test::end_to_end {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::read_file;
using test::write_file;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The updatable copy's configuration is the development one (service,
// web origin, identity provider) with the tests' own downloads base.
constexpr int kServicePort = 47801;
constexpr int kWebPort = 47802;
constexpr int kProviderPort = 47804;
constexpr std::string_view kNewVersion = "99.0.0";
constexpr std::string_view kAddonVersion = "1.2.0";
// What the guild's data route serves: one dataset, which Data.lua must hold.
constexpr std::string_view kGuildData =
    R"({"generatedAt": 1700000000, "datasets": {"roster": ["Ana", "Borin"]}})";

using test::instance_running;

inline fs::path screenshots() { return fs::path(TESSARY_BINARY_DIR) / "screenshots" / "end-to-end"; }

// Runs the default main context, where the stand-in tray host answers, until
// the condition holds or the time is up.
template <typename F>
bool pump_until(F condition, std::chrono::milliseconds limit = 20s) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// A process's parent, its state letter and its threads' names, from /proc.
struct ProcessInfo {
  pid_t parent = -1;
  char state = '?';
};

inline std::optional<ProcessInfo> process_info(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  ProcessInfo info;
  info.state = text[close + 2];
  info.parent = std::atoi(text.c_str() + close + 4);
  return info;
}

// Gone, or ended and waiting only for its parent to notice.
inline bool ended(pid_t pid) {
  std::optional<ProcessInfo> info = process_info(pid);
  return !info || info->state == 'Z' || info->state == 'X';
}

inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) found.push_back(child);
  }
  return found;
}

// The process and every process below it.
inline std::vector<pid_t> tree_of(pid_t pid) {
  std::vector<pid_t> all{pid};
  for (std::size_t i = 0; i < all.size(); ++i)
    for (pid_t child : children_of(all[i])) all.push_back(child);
  return all;
}

inline std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// Every process whose program lies under the folder.
inline std::vector<pid_t> programs_under(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe.string().starts_with(folder.string() + "/")) found.push_back(std::stoi(name));
  }
  return found;
}

// Whether the double was asked for a target holding the text.
inline bool asked_for(const test::HttpDouble& peer, std::string_view part) {
  for (const test::Received& received : peer.received())
    if (received.target.find(part) != std::string::npos) return true;
  return false;
}

// Files a write or an update left behind half-done.
inline std::vector<fs::path> leftovers(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it =
           fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    const std::string parent = it->path().parent_path().filename().string();
    if (name.ends_with(".tmp") || name == ".tessary-update" || (parent == "addon-update" && name == "new") ||
        (parent == "versions" && name.starts_with(".") && name.find(".partial-") != std::string::npos))
      found.push_back(it->path());
  }
  return found;
}

// The game running from a flavour folder: a program at the game's own path
// (a copy of sleep(1)) that the running-programs scan finds there.
// What a double received, a line per request, for a failure's message.
inline std::string received_lines(const test::ServiceDouble& double_) {
  std::string lines;
  for (const test::Received& r : double_.received()) lines += r.method + " " + r.path + "\n";
  return lines;
}

class GameSession {
 public:
  explicit GameSession(const fs::path& program) {
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("600"), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~GameSession() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class EndToEndFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::no_instance_within()) << "another instance is still running";
    configuration = platform::configuration::built_in();
    kept_prefix = "Tessary/" + configuration.project_id + "/";
    forget_kept();
    make_home();
    install();
    register_browser();
    serve_addon_release();
    issuer->set_display_name(test::WebOriginDouble::kMemberUid, test::WebOriginDouble::kMemberName);
    service.set_member_routes([this](const test::Received& received, const std::string& uid) {
      if (received.path == "/v1/sync/addon/inbox")
        return std::optional(test::Reply::json(200, std::string(kGuildData)));
      if (received.path.starts_with("/v1/sync/addon")) return sync.answer(received, uid);
      if (received.path == "/v1/sims/requests") return std::optional(test::Reply::json(200, "{}"));
      return std::optional<test::Reply>();
    });
  }

  void TearDown() override {
    for (pid_t pid : programs_under(home)) ::kill(pid, SIGTERM);
    (void)test::no_instance_within();
    forget_kept();
    std::ofstream(timings_file(), std::ios::trunc) << timings.dump(2) << "\n";
  }

  static fs::path timings_file() {
    fs::create_directories(fs::path(TESSARY_BINARY_DIR) / "end-to-end");
    return fs::path(TESSARY_BINARY_DIR) / "end-to-end" /
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
  }

  void forget_kept() {
    platform::secret_store::SecretStore store;
    auto names = store.list(kept_prefix);
    for (const std::string& name : names ? *names : std::vector<std::string>{}) (void)store.remove(name);
  }

  // The two prefixes, each with one flavour and one account (support/game_home.h).
  void make_home() {
    const test::GameHome games = test::make_game_home(home);
    retail = games.retail;
    classic = games.classic;
  }

  // The account questions answered as a player would, wherever they come: as
  // step 4, or in a sheet over the Status page once the saved files are read.
  void answer_every_question(test::PageDriver& page) {
    const auto answered = [&] {
      const json config = json::parse(read_file(data_folder / "config.json"), nullptr, false);
      if (!config.is_object() || !config.contains("uploadAnswers")) return false;
      const json& answers = config["uploadAnswers"];
      const std::string uid(test::WebOriginDouble::kMemberUid);
      return answers.contains(uid) && answers[uid].is_object() && answers[uid].size() >= 2;
    };
    for (auto until = Clock::now() + 60s; Clock::now() < until && !answered();) {
      if (page.shows("button", "Yes, upload it"))
        (void)page.click("button", "Yes, upload it");
      else if (page.shows("button", "Done"))
        (void)page.click("button", "Done");
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(answered()) << page.text();
  }

  static fs::path saved_path(const fs::path& flavour, const std::string& account) {
    return test::saved_path(flavour, account);
  }

  // scripts/install.sh with the updatable copy, into the home's data folder;
  // the program is started through a small script that keeps the launcher's
  // exit code, which WebDriver, its parent, does not tell.
  void install() {
    ASSERT_NO_FATAL_FAILURE(test::install_with_script(home, data_home, TESSARY_UPDATABLE_PROGRAM));
    ASSERT_TRUE(fs::exists(launcher));
    // The code is written beside and renamed into place: the test looks for
    // the file while the shell may still be writing it.
    const std::string written = exit_code.string() + ".written";
    write_file(starter, "#!/bin/sh\n'" + launcher.string() + "' \"$@\"\necho $? >'" + written + "' && mv '" +
                            written + "' '" + exit_code.string() + "'\n");
    fs::permissions(starter, fs::perms::owner_all);
  }

  // The scripted browser as the home's default for http and https: it
  // follows the web origin's sign-in page back to the program, as a person
  // who presses "Sign in" would.
  void register_browser() {
    const std::string id = "tessary-scripted-browser.desktop";
    write_file(data_home / "applications" / id,
               "[Desktop Entry]\nType=Application\nName=Scripted browser\nExec=" TESSARY_BINARY_DIR
               "/tests/scripted_browser_child %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
               "NoDisplay=true\n");
    write_file(home / "config" / "mimeapps.list", "[Default Applications]\nx-scheme-handler/http=" + id +
                                                      "\nx-scheme-handler/https=" + id + "\n");
    fs::create_directories(browser);
  }

  void serve_addon_release() {
    downloads.put(std::string(addon::kReleasesListPath),
                  addon::fixture::releases_json({{std::string(kAddonVersion), false}}));
    for (const auto& [name, bytes] : addon::fixture::release_objects(
             std::string(kAddonVersion), addon::fixture::release_tree(std::string(kAddonVersion))))
      downloads.put(name, bytes);
  }

  test::PageDriver::Options options() {
    test::PageDriver::Options made;
    made.program = starter.string();
    made.environment = {{"HOME", home.string()},
                        {"XDG_DATA_HOME", data_home.string()},
                        {"XDG_CACHE_HOME", (home / "cache").string()},
                        {"XDG_CONFIG_HOME", (home / "config").string()},
                        {"TESSARY_BROWSER_FOLDER", browser.string()},
                        {"UPDATE_RECORD", record.string()},
                        {"WINEPREFIX", std::nullopt},
                        {"TESSARY_WINE_PREFIXES", std::nullopt}};
    made.log_folder = home;
    made.timeout = 30s;
    return made;
  }

  // The installed program's process, once it runs.
  pid_t program_pid() {
    const fs::path versions = data_home / "tessary" / "versions";
    for (int i = 0; i < 500; ++i) {
      if (std::vector<pid_t> found = programs_under(versions); !found.empty()) return found.front();
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  json settings_file() const {
    std::ifstream in(data_folder / "config.json");
    return json::parse(in, nullptr, false);
  }

  // Steps 1 to 3 of a first start, as the player meets them: the splash,
  // "Sign in" through the browser, both prefixes' flavours ticked, the addon
  // installed into both, and the Status page.
  void first_run(test::PageDriver& page, bool pictures) {
    ASSERT_TRUE(page.ok());
    if (pictures) page.screenshot(screenshots() / "1-first-start.png");
    ASSERT_TRUE(page.wait_for_text("Step 1 of 4"));
    if (pictures) page.screenshot(screenshots() / "1-sign-in.png");
    ASSERT_TRUE(page.click("button", "Sign in with your browser"));
    ASSERT_TRUE(page.wait_for_text("Step 2 of 4")) << read_file(data_folder / "app.log");
    ASSERT_TRUE(page.wait_for_text("Sync these Sempral folders"));
    // The browser went to the web origin's page and came back signed in, and
    // the sign-in is kept in the session's keyring.
    EXPECT_THAT(read_file(browser / "opened"),
                HasSubstr("127.0.0.1:" + std::to_string(kWebPort) + "/desktop/sign-in?"));
    EXPECT_THAT(read_file(browser / "page"), ::testing::StartsWith("200\n\n"));
    auto kept = platform::secret_store::SecretStore().list(kept_prefix);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, std::vector<std::string>{kept_prefix + test::WebOriginDouble::kMemberUid});
    EXPECT_EQ(service.count("/v1/desktop/token"), 1u);

    // Both prefixes' flavours, found without a path typed.
    const std::string step_two = page.text();
    EXPECT_THAT(step_two, HasSubstr(retail.parent_path().string()));
    EXPECT_THAT(step_two, HasSubstr(classic.parent_path().string()));
    EXPECT_TRUE(page.shows("checkbox", "Sempral 1.61.0 _retail_"));
    EXPECT_TRUE(page.shows("checkbox", "Sempral 1.62.3 _classic_"));
    if (pictures) page.screenshot(screenshots() / "2-flavours.png");
    // A flavour left unticked is ticked as a player would.
    const std::optional<json> unticked = page.run_script(
        "return [...document.querySelectorAll('input[type=checkbox]')].filter((box) => !box.checked)"
        ".map((box) => box.labels[0].innerText.replace(/\\s+/g, ' ').trim());");
    ASSERT_TRUE(unticked);
    for (const json& name : *unticked) ASSERT_TRUE(page.click("checkbox", name.get<std::string>()));
    ASSERT_TRUE(page.click("button", "Next"));
    ASSERT_TRUE(page.wait_for_text("Step 3 of 4"));
    const json chosen = settings_file().value("sempralFolders", json());
    EXPECT_EQ(std::set<std::string>(chosen.begin(), chosen.end()),
              (std::set<std::string>{retail.string(), classic.string()}));

    // The addon from the downloads double into both flavours.
    ASSERT_TRUE(page.wait_for_text("Install Tessary Keepmark"));
    if (pictures) page.screenshot(screenshots() / "3-addon.png");
    // Each folder has its own button: press one, wait for its install, then the next.
    const auto installed = [&] { return int(fs::exists(toc(retail))) + int(fs::exists(toc(classic))); };
    while (installed() < 2 && page.shows("button", "Install Tessary Keepmark")) {
      const int before = installed();
      ASSERT_TRUE(page.click("button", "Install Tessary Keepmark"));
      for (auto until = Clock::now() + 60s; Clock::now() < until && installed() == before;)
        std::this_thread::sleep_for(100ms);
    }
    for (const fs::path& flavour : {retail, classic})
      EXPECT_THAT(read_file(toc(flavour)), HasSubstr("## Version: " + std::string(kAddonVersion))) << flavour;
    EXPECT_TRUE(asked_for(downloads, "releases.json"));
    ASSERT_TRUE(page.wait_for_text(std::string(kAddonVersion), 60s));
    if (pictures) page.screenshot(screenshots() / "3-addon-installed.png");
    // Both rows show the version before the step is left.
    ASSERT_TRUE(pump_until(
        [&] {
          const std::string shown = page.text();
          const std::string version(kAddonVersion);
          const std::size_t first = shown.find(version);
          return first != std::string::npos && shown.find(version, first + 1) != std::string::npos;
        },
        60s))
        << page.text();
    ASSERT_TRUE(page.click("button", "Next"));

    // The account questions, when any is due, then the Status page.
    auto pressed = Clock::now();
    for (auto until = Clock::now() + 30s; Clock::now() < until;) {
      const std::string now = page.text();
      if (now.find("Welcome, Test Member") != std::string::npos) break;
      // A press that lands while the step is still drawing its rows can be
      // lost on a loaded machine; the player would press again. Pressed in
      // the page, so that the step cannot move on between look and press.
      if (Clock::now() - pressed > 10s) {
        pressed = Clock::now();
        page.run_script(
            "if (!document.body.innerText.includes('Step 3 of 4')) return false;"
            "const next = [...document.querySelectorAll('button')].find((b) => b.innerText.trim() === "
            "'Next');"
            "if (next) next.click(); return !!next;");
      }
      if (now.find("Step 4 of 4") != std::string::npos && page.shows("button", "Done")) {
        if (pictures) page.screenshot(screenshots() / "4-accounts.png");
        // One account answered, the other left to upload as the player's.
        ASSERT_TRUE(page.click("button", "Yes, upload it"));
        ASSERT_TRUE(page.click("button", "Done"));
      }
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(page.wait_for_text("Welcome, Test Member"));
    if (pictures) page.screenshot(screenshots() / "4-status.png");
  }

  static fs::path toc(const fs::path& flavour) {
    return flavour / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc";
  }

  // Quit from the tray's menu, as a player would.
  void quit_from_tray(test::FakeTrayHost& tray) {
    ASSERT_TRUE(pump_until([&] { return !tray.items().empty(); })) << "the tray never registered its item";
    const test::TrayItem item = tray.items().front();
    std::vector<test::MenuEntryOnBus> menu;
    ASSERT_TRUE(pump_until([&] {
      menu = tray.menu(item);
      return !menu.empty() && menu.back().label == "Quit";
    })) << "the tray's menu has no Quit";
    tray.click(item, menu.back().id);  // the program may end before it answers
  }

  void record_time(const std::string& row, Clock::duration taken) {
    timings[row] = std::chrono::duration<double>(taken).count();
  }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  const fs::path data_home = home / "data";
  const fs::path data_folder = data_home / std::string(platform::kIdentifier);
  const fs::path launcher = data_home / "tessary" / "tessary";
  const fs::path starter = home / "start-tessary";
  const fs::path exit_code = home / "exit-code";
  const fs::path browser = home / "browser";
  const fs::path record = home / "record";
  fs::path retail;
  fs::path classic;
  platform::configuration::Configuration configuration;
  std::string kept_prefix;
  json timings = json::object();

  std::shared_ptr<test::Issuer> issuer = std::make_shared<test::Issuer>();
  test::ServiceDouble service{issuer, std::nullopt, kServicePort};
  test::WebOriginDouble web{issuer, kWebPort};
  test::ProviderDouble provider{issuer, platform::configuration::built_in().desktop_api_key.value_or(""),
                                std::nullopt, kProviderPort};
  test::DownloadsDouble downloads{std::nullopt, TESSARY_TEST_DOWNLOADS_PORT};
  test::SyncAddonDouble sync;
};

}  // namespace tessary::test::end_to_end
