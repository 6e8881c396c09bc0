// The real program's screens, driven as a player would through WebKitGTK's
// WebDriver (support/desktop/page_driver.h): a home of its own with a Wine
// prefix, the service and the identity provider played on 127.0.0.1 by the
// loopback doubles, and the kept sign-in in the session's real keyring.
// Pictures of each screen land in build/<dir>/screenshots/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "addon/addon_fixture.h"
#include "auth/credential_store.h"
#include "platform/app_paths.h"
#include "platform/configuration.h"
#include "platform/secret_store.h"
#include "support/desktop/instance.h"
#include "support/desktop/page_driver.h"
#include "support/desktop/tray_host.h"
#include "support/doubles/downloads_double.h"
#include "support/doubles/service_doubles.h"
#include "support/game_fixtures.h"
#include "support/temp_folder.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The ports the development configuration's service and the build's identity
// provider are fixed on (config/development.json, src/auth/clients.cpp).
constexpr int kServicePort = 47801;
constexpr int kProviderPort = 47804;
// The development configuration's downloads base (config/development.json).
constexpr int kDownloadsPort = 47803;
constexpr const char* kDownloadsPrefix = "/v0/b/tessary-dev.appspot.com/o/";

class ProgramPageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::no_instance_within()) << "another instance is still running";
    configuration = platform::configuration::built_in();
  }
  void TearDown() override {
    if (!kept_target.empty()) (void)keyring.remove(kept_target);
  }

  // What the program is started with: the fixture home and nothing of the
  // machine's own Wine set-up.
  test::PageDriver::Options options() { return test::PageDriver::Options::in_home(home); }

  // Keeps a sign-in for the member in the keyring, as an earlier run would
  // have, with a refresh token the provider double renews.
  void keep_sign_in(const std::string& uid) {
    kept_target = auth::session::target_name(configuration.project_id, uid);
    ASSERT_TRUE(keyring.write(kept_target, issuer->refresh_token_for(uid)));
  }

  // The chosen Sempral folders as the settings file keeps them.
  json chosen_folders() const {
    std::ifstream in(home / "data" / std::string(platform::kIdentifier) / "config.json");
    json settings = json::parse(in, nullptr, false);
    return settings.is_object() ? settings.value("sempralFolders", json()) : json();
  }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  platform::configuration::Configuration configuration;
  platform::secret_store::SecretStore keyring;
  std::string kept_target;
  std::shared_ptr<test::Issuer> issuer = std::make_shared<test::Issuer>();
};

TEST_F(ProgramPageWindowTest, WithNothingKeptAFirstRunOpensOnTheSignInStep) {
  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page.wait_for_text("Step 1 of 4"));
  EXPECT_GT(page.program_pid(), 0);
  page.screenshot(test::screenshot_folder() / "program-step-1.png");
}

TEST_F(ProgramPageWindowTest, AKeptSignInGoesFromTheSplashThroughTheFoldersFoundToTheSettingsPage) {
  test::PrefixFixture prefix(home / ".wine");
  const fs::path games = prefix.drive_c() / "Program Files (x86)" / "World of Warcraft";
  const fs::path retail = games / "_retail_";
  test::make_typical_wow_folder(games);
  test::ServiceDouble service(issuer, std::nullopt, kServicePort);
  test::ProviderDouble provider(issuer, configuration.desktop_api_key.value_or(""), std::nullopt,
                                kProviderPort);
  // The addon's one release, which the first run's addon step installs.
  test::DownloadsDouble downloads(std::nullopt, kDownloadsPort, kDownloadsPrefix);
  downloads.put(std::string(addon::kReleasesListPath), addon::fixture::releases_json({{"1.2.0", false}}));
  for (const auto& [name, bytes] :
       addon::fixture::release_objects("1.2.0", addon::fixture::release_tree("1.2.0")))
    downloads.put(name, bytes);
  fs::create_directories(retail / "Interface" / "AddOns");
  issuer->set_display_name("uid-1", "Ada");
  keep_sign_in("uid-1");

  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());

  // Resumed before the screens decide: the first run opens on step 2, with
  // the folders the real search found in the fixture's prefix.
  ASSERT_TRUE(page.wait_for_text("Step 2 of 4"));
  ASSERT_TRUE(page.wait_for_text("Sync these Sempral folders"));
  std::string step_two = page.text();
  EXPECT_THAT(step_two, HasSubstr(games.string()));
  EXPECT_THAT(step_two, HasSubstr("_retail_"));
  EXPECT_THAT(step_two, HasSubstr("_classic_"));
  EXPECT_THAT(step_two, Not(HasSubstr("_ptr_")));  // its build is not one we support
  EXPECT_THAT(step_two, Not(HasSubstr("Step 1 of 4")));
  EXPECT_TRUE(page.wait_for_text("Ada"));  // the member's name, from the service double
  page.screenshot(test::screenshot_folder() / "program-step-2.png");

  // Only the retail folder ticked: the choice reaches the settings file.
  ASSERT_TRUE(page.click("checkbox", "Sempral 1.62.3 _classic_"));
  ASSERT_TRUE(page.click("button", "Next"));
  ASSERT_TRUE(page.wait_for_text("Step 3 of 4"));
  EXPECT_EQ(chosen_folders(), json::array({retail.string()}));

  // The addon's step: the chosen folder without the addon. Installing it
  // puts the release into the folder and the row shows its version; then,
  // with no question due, the first run ends on the Status page.
  ASSERT_TRUE(page.wait_for_text("Install Tessary Keepmark"));
  page.screenshot(test::screenshot_folder() / "program-step-3.png");
  ASSERT_TRUE(page.click("button", "Install Tessary Keepmark"));
  // The row shows the installed version (after "Installed 1.2.0." while the
  // restart notice stands; the game does not run, so that goes soon).
  ASSERT_TRUE(page.wait_for_text("1.2.0", 60s));
  std::ifstream toc(retail / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(toc), {}), HasSubstr("## Version: 1.2.0"));
  page.screenshot(test::screenshot_folder() / "program-step-3-installed.png");
  ASSERT_TRUE(page.click("button", "Next"));
  ASSERT_TRUE(page.wait_for_text("Welcome, Ada"));
  EXPECT_TRUE(page.text_of("#status-heading"));
  page.screenshot(test::screenshot_folder() / "program-status.png");

  ASSERT_TRUE(page.click("button", "Settings"));
  ASSERT_TRUE(page.wait_for_text("render.worldofwarcraft.com."));
  std::optional<json> panels = page.run_script(R"js(
    const wanted = ["settings-account", "settings-wow", "settings-addon", "settings-accounts",
                    "settings-app", "settings-backups", "settings-credits"];
    return [...document.querySelectorAll("[data-slot='settings-page'] section[aria-labelledby]")]
      .map((panel) => panel.getAttribute("aria-labelledby"))
      .filter((id) => wanted.includes(id))
      .map((id) => [id, document.getElementById(id).textContent]);)js");
  ASSERT_TRUE(panels);
  EXPECT_EQ(*panels, json::parse(R"([["settings-account", "Account"], ["settings-wow", "World of Warcraft"],
      ["settings-addon", "Tessary Keepmark"], ["settings-accounts", "Your WoW accounts"],
      ["settings-app", "Tessary"], ["settings-backups", "Backups"], ["settings-credits", "Credits"]])"));
  // The World of Warcraft panel holds the choice just made.
  std::optional<json> ticks = page.run_script(R"js(
    const panel = document.querySelector("section[aria-labelledby='settings-wow']");
    return [...panel.querySelectorAll("input[type=checkbox]")]
      .map((box) => [box.labels[0].innerText.replace(/\s+/g, " ").trim(), box.checked]);)js");
  EXPECT_EQ(ticks,
            json::parse(R"([["Sempral 1.62.3 _classic_", false], ["Sempral 1.61.0 _retail_", true]])"));
  page.screenshot(test::screenshot_folder() / "program-settings.png");
}

// Whether the process has ended (gone, or a zombie its parent has not reaped).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.compare(name_end, 3, ") Z") == 0;
}

// Without a tray host the tray's Quit cannot be reached, so the account menu
// holds one; it follows a host that comes and goes, and quits the program.
TEST_F(ProgramPageWindowTest, TheAccountMenuOffersQuitWhileNoTrayHostRunsAndItEndsTheProgram) {
  test::ServiceDouble service(issuer, std::nullopt, kServicePort);
  test::ProviderDouble provider(issuer, configuration.desktop_api_key.value_or(""), std::nullopt,
                                kProviderPort);
  issuer->set_display_name("uid-1", "Ada");
  keep_sign_in("uid-1");
  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for_text("Ada"));

  const auto items = [&] {
    return page.run_script(
        "return [...document.querySelectorAll('[role=menu] [role=menuitem]')].map((item) => "
        "item.innerText.trim());");
  };
  // The stand-in tray host answers on the default main context.
  const auto pump_until = [](const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + 20s; !done();) {
      if (std::chrono::steady_clock::now() >= until) return false;
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  const json with_quit = json::array({"Sign out", "Quit Tessary"});
  const json without_quit = json::array({"Sign out"});

  ASSERT_TRUE(page.pointer_click("button", "Ada"));
  ASSERT_TRUE(page.wait_for_text("Quit Tessary"));
  EXPECT_EQ(items(), with_quit);
  page.screenshot(test::screenshot_folder() / "account-menu-without-tray.png");
  {
    test::FakeTrayHost host;
    ASSERT_TRUE(pump_until([&] { return host.ready(); })) << "the stand-in tray host did not get its name";
    EXPECT_TRUE(pump_until([&] { return items() == without_quit; })) << items().value_or(json()).dump();
  }
  EXPECT_TRUE(pump_until([&] { return items() == with_quit; })) << items().value_or(json()).dump();

  // Chosen a moment after the script has answered: the program may end
  // before it could answer a click.
  ASSERT_EQ(page.run_script(R"js(
    const quit = [...document.querySelectorAll("[role=menu] [role=menuitem]")]
      .find((item) => item.innerText.trim() === "Quit Tessary");
    if (quit) setTimeout(() => quit.click(), 200);
    return quit !== undefined;)js"),
            json(true));
  const pid_t program = page.program_pid();
  EXPECT_TRUE(pump_until([&] { return ended(program); })) << "the program did not quit";
}

// The player's program must never open its page to automation: only the test
// build calls the engine to allow it.
TEST(ProgramAutomationWindowTest, OnlyTheTestBuildAllowsAutomation) {
  auto calls_allow = [](const fs::path& program) {
    std::ifstream in(program, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << program;
    return bytes.find("webkit_web_context_set_automation_allowed") != std::string::npos;
  };
  EXPECT_FALSE(calls_allow(fs::path(TESSARY_BINARY_DIR) / "tessary"));
  EXPECT_TRUE(calls_allow(fs::path(TESSARY_BINARY_DIR) / "tests" / "tessary_automated"));
}

}  // namespace
}  // namespace tessary
