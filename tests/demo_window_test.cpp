// The demo that scripts/start.sh --demo runs: the home that soak_home makes
// (two fixture Wine prefixes, nothing installed, nothing answered) and
// local_service --sync on the development ports, both started here as the
// script starts them, with the program driven through its page. Only what
// the demo adds to the end-to-end test is checked: the sign-in against the
// local service, both flavours found, the addon installed from the service's
// own release and the guild's data written as Data.lua. Pictures land in
// build/<dir>/screenshots/demo/.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/configuration.h"
#include "platform/secret_store.h"
#include "support/desktop/default_browser.h"
#include "support/desktop/instance.h"
#include "support/desktop/page_driver.h"
#include "support/doubles/addon_release.h"
#include "support/doubles/web_origin_double.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

extern char** environ;

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// A program of the build tree, started with these arguments; -1 when it could not be.
pid_t spawn(const std::string& program, std::vector<std::string> args, const fs::path& output) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(100ms))
    if (done()) return true;
  return done();
}

fs::path toc(const fs::path& flavour) {
  return flavour / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc";
}

class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::no_instance_within()) << "another instance is still running";
    kept_prefix = "Tessary/" + platform::configuration::built_in().project_id + "/";
    forget_kept();
    fs::create_directories(pictures);
  }
  void TearDown() override {
    if (service > 0) {
      ::kill(service, SIGTERM);
      wait_for_exit(service);
    }
    forget_kept();
  }

  void forget_kept() {
    platform::secret_store::SecretStore store;
    auto names = store.list(kept_prefix);
    for (const std::string& name : names ? *names : std::vector<std::string>{}) (void)store.remove(name);
  }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  const fs::path pictures = test::screenshot_folder() / "demo";
  std::string kept_prefix;
  pid_t service = -1;
};

TEST_F(DemoWindowTest, TheDemoSignsInFindsBothFlavoursInstallsTheServicesReleaseAndWritesTheGuildsData) {
  // The home and the service as scripts/start.sh --demo makes them.
  const pid_t maker =
      spawn(TESSARY_BINARY_DIR "/tests/soak_home", {"demo", home.string()}, home / "flavours.json");
  ASSERT_EQ(wait_for_exit(maker), 0) << test::read_file(home / "flavours.json");
  const nlohmann::json flavours = nlohmann::json::parse(test::read_file(home / "flavours.json"));
  const fs::path retail = flavours.at("retail").get<std::string>();
  const fs::path classic = flavours.at("classic").get<std::string>();
  EXPECT_FALSE(fs::exists(toc(retail)));
  service = spawn(TESSARY_BINARY_DIR "/local_service",
                  {"--config", TESSARY_SOURCE_DIR "/config/development.json", "--sync", "--state",
                   (home / "local_service.state.json").string()},
                  home / "local_service.log");
  ASSERT_GT(service, 0);
  ASSERT_TRUE(
      eventually([] { return static_cast<bool>(httplib::Client("http://127.0.0.1:47803").Get("/")); }, 20s))
      << test::read_file(home / "local_service.log");

  // A person at the browser presses "Sign in as Test Member".
  const fs::path browser = home / "browser";
  fs::create_directories(browser);
  test::register_default_browser(home / "data", home / "config",
                                 TESSARY_BINARY_DIR "/tests/scripted_browser_child");
  test::PageDriver::Options options = test::PageDriver::Options::in_home(home);
  options.environment["TESSARY_BROWSER_FOLDER"] = browser.string();
  options.timeout = 30s;
  test::PageDriver page(options);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for_text("Step 1 of 4"));
  ASSERT_TRUE(page.click("button", "Sign in with your browser"));
  ASSERT_TRUE(page.wait_for_text("Step 2 of 4")) << test::read_file(browser / "page");
  auto kept = platform::secret_store::SecretStore().list(kept_prefix);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::vector<std::string>{kept_prefix + test::WebOriginDouble::kMemberUid});

  // Both flavours, one in each prefix, found with nothing typed.
  ASSERT_TRUE(page.wait_for_text("Sync these Sempral folders"));
  EXPECT_TRUE(page.shows("checkbox", "Sempral 1.61.0 _retail_"));
  EXPECT_TRUE(page.shows("checkbox", "Sempral 1.62.3 _classic_"));
  page.screenshot(pictures / "2-flavours.png");
  const std::optional<nlohmann::json> unticked = page.run_script(
      "return [...document.querySelectorAll('input[type=checkbox]')].filter((box) => !box.checked)"
      ".map((box) => box.labels[0].innerText.replace(/\\s+/g, ' ').trim());");
  ASSERT_TRUE(unticked);
  for (const nlohmann::json& name : *unticked) ASSERT_TRUE(page.click("checkbox", name.get<std::string>()));
  ASSERT_TRUE(page.click("button", "Next"));

  // The addon from the service's own release, into both flavours.
  ASSERT_TRUE(page.wait_for_text("Install Tessary Keepmark"));
  const auto installed = [&] { return int(fs::exists(toc(retail))) + int(fs::exists(toc(classic))); };
  while (installed() < 2 && page.shows("button", "Install Tessary Keepmark")) {
    const int before = installed();
    ASSERT_TRUE(page.click("button", "Install Tessary Keepmark"));
    eventually([&] { return installed() > before; }, 60s);
  }
  const std::string version(test::kLocalAddonVersion);
  for (const fs::path& flavour : {retail, classic})
    EXPECT_THAT(test::read_file(toc(flavour)), HasSubstr("## Version: " + version)) << flavour;
  page.screenshot(pictures / "3-addon-installed.png");

  // Through the account questions to the Status page, then the guild's data
  // in the game.
  ASSERT_TRUE(eventually(
      [&] {
        const std::string now = page.text();
        if (now.find("Welcome, Test Member") != std::string::npos) return true;
        if (page.shows("button", "Yes, upload it"))
          (void)page.click("button", "Yes, upload it");
        else if (page.shows("button", "Done"))
          (void)page.click("button", "Done");
        else if (now.find("Step 3 of 4") != std::string::npos && page.shows("button", "Next"))
          (void)page.click("button", "Next");
        return false;
      },
      90s))
      << page.text();
  const fs::path data_lua = retail / "Interface" / "AddOns" / "TessaryKeepmark_Data" / "Data.lua";
  ASSERT_TRUE(eventually([&] { return fs::exists(data_lua); }, 90s))
      << "no Data.lua was written; the service's log:\n"
      << test::read_file(home / "local_service.log");
  EXPECT_THAT(test::read_file(data_lua), HasSubstr("Borin"));
  page.screenshot(pictures / "4-status.png");
}

}  // namespace
}  // namespace tessary
