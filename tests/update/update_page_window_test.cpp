// Self-update end to end, as a player meets it: the updatable test copy of
// the program (tests/CMakeLists.txt) installed by scripts/install.sh into a
// home of its own and started through the installation's launcher, driven
// through its page (support/desktop/page_driver.h). The downloads double
// offers a newer stand-in signed with the build tree's updater key; the
// stand-in only writes down how it was started.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/app_paths.h"
#include "platform/updater.h"
#include "support/desktop/instance.h"
#include "support/desktop/page_driver.h"
#include "support/desktop/tray_host.h"
#include "support/doubles/downloads_double.h"
#include "support/installation.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;

constexpr std::string_view kNewVersion = "99.0.0";

using test::instance_running;

// Runs the default main context, where the stand-in tray host answers, until
// the condition holds or 20 s have passed.
template <typename F>
bool pump_until(F condition) {
  for (int i = 0; i < 2000; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The new version: records its arguments, one a line, and whether the window's
// marker was there when it started, then ends as a hand-over would.
constexpr std::string_view kStandIn = R"(#!/bin/sh
{
  printf 'argument %s\n' "$@"
  if [ -e "$XDG_DATA_HOME/gg.tessary.desktop/open-after-update" ]; then echo 'open-after-update found'; fi
} >"$UPDATE_RECORD"
)";

class UpdatePageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::no_instance_within()) << "another instance is still running"; }

  // A version the launcher started again after a failed update is nobody's
  // driven program, so it outlives the page's session: stop every program
  // that runs from this home before the next test wants the name.
  void TearDown() override {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
      if (error || !exe.string().starts_with(home.string() + "/")) continue;
      ::kill(std::stoi(name), SIGTERM);
    }
    (void)test::no_instance_within();
  }

  // scripts/install.sh with the updatable copy, into the fixture's home.
  void install() {
    ASSERT_NO_FATAL_FAILURE(test::install_with_script(home, data_home, TESSARY_UPDATABLE_PROGRAM));
    ASSERT_TRUE(fs::exists(launcher));
  }

  // The new version on the downloads base, signed for exactly that version.
  void offer_new_version(std::string_view program = kStandIn) {
    write_file(home / "release", program);
    const std::string sign = "minisign -S -s '" + std::string(TESSARY_TEST_UPDATER_KEY_DIR) +
                             "/updater.key' -m '" + (home / "release").string() + "' -t '" +
                             platform::updater::trusted_comment(kNewVersion) + "' >/dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const nlohmann::json manifest = {
        {"version", kNewVersion},
        {"platforms", {{"linux-x86_64", {{"signature", read_file(home / "release.minisig")}}}}}};
    downloads.put(std::string(platform::updater::kManifestPath), manifest.dump());
    downloads.put(platform::updater::release_path(kNewVersion), read_file(home / "release"));
  }

  test::PageDriver::Options options() {
    test::PageDriver::Options made;
    made.program = launcher.string();
    made.args = {"kept-across-the-restart"};
    made.environment = {{"HOME", home.string()},
                        {"XDG_DATA_HOME", data_home.string()},
                        {"XDG_CACHE_HOME", (home / "cache").string()},
                        {"XDG_CONFIG_HOME", (home / "config").string()},
                        {"UPDATE_RECORD", record.string()},
                        {"WINEPREFIX", std::nullopt},
                        {"TESSARY_WINE_PREFIXES", std::nullopt}};
    made.log_folder = home;
    return made;
  }

  // Installed, offering the new version, with automatic updates off.
  void prepare(std::string_view program = kStandIn) {
    install();
    offer_new_version(program);
    fs::create_directories(data_folder);
    fs::permissions(data_folder, fs::perms::owner_all, fs::perm_options::replace);
    write_file(data_folder / "config.json", R"({"updateAutomatically": false})");
  }

  // Offered, updated and restarted from the start screen.
  void update_and_restart(test::PageDriver& page) {
    ASSERT_TRUE(page.ok());
    ASSERT_TRUE(page.wait_for_text("Tessary 99.0.0 is available."));
    page.screenshot(test::screenshot_folder() / "update-offered.png");
    // The start screen's button holds its short form too, hidden while wide.
    ASSERT_TRUE(page.click("button", "Update*"));
    ASSERT_TRUE(page.wait_for_text("Update ready."));
    page.screenshot(test::screenshot_folder() / "update-ready.png");
    ASSERT_TRUE(page.click("button", "Restart*"));
  }

  // Whether the log came to hold the text within 20 s.
  bool log_shows(std::string_view text) {
    const fs::path log = data_folder / "app.log";
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(log) && read_file(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits for the stand-in's record.
  std::string wait_for_record() {
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(50ms);  // written whole by then
    return fs::exists(record) ? read_file(record) : std::string("no record");
  }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  const fs::path data_home = home / "data";
  const fs::path data_folder = data_home / "gg.tessary.desktop";
  const fs::path launcher = data_home / "tessary" / "tessary";
  const fs::path record = home / "record";
  test::DownloadsDouble downloads{std::nullopt, TESSARY_TEST_DOWNLOADS_PORT};
};

// With automatic updates off the player takes the offer and restarts into it;
// the launcher starts the new version with the program's own arguments and the
// marker that asks for the window.
TEST_F(UpdatePageWindowTest, ThePlayerUpdatesAndRestartsIntoTheNewVersion) {
  prepare();
  {
    test::PageDriver page(options());
    update_and_restart(page);
    EXPECT_EQ(wait_for_record(), "argument kept-across-the-restart\nopen-after-update found\n");
  }
  EXPECT_TRUE(log_shows("downloading Tessary 99.0.0"));
  EXPECT_TRUE(log_shows("Tessary 99.0.0 is ready, applied on restart"));
  EXPECT_EQ(fs::read_symlink(data_home / "tessary" / "current").filename(), "99.0.0");
}

// Quit from the tray with a version ready switches the installation to it
// without starting it: the next start runs it.
TEST_F(UpdatePageWindowTest, QuitWithAVersionReadySwitchesWithoutARestart) {
  prepare();
  test::FakeTrayHost tray;
  ASSERT_TRUE(pump_until([&] { return tray.ready(); })) << "the stand-in tray host did not get its name";
  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for_text("Tessary 99.0.0 is available."));
  ASSERT_TRUE(page.click("button", "Update*"));
  ASSERT_TRUE(page.wait_for_text("Update ready."));

  ASSERT_TRUE(pump_until([&] { return !tray.items().empty(); })) << "the tray never registered its item";
  const test::TrayItem item = tray.items().front();
  std::vector<test::MenuEntryOnBus> menu;
  ASSERT_TRUE(pump_until([&] {
    menu = tray.menu(item);
    return menu.size() == 3;
  }));
  ASSERT_EQ(menu[2].label, "Quit");
  tray.click(item, menu[2].id);  // the program may end before it answers
  ASSERT_TRUE(pump_until([] { return !instance_running(); })) << "the program did not quit";
  EXPECT_EQ(fs::read_symlink(data_home / "tessary" / "current").filename(), "99.0.0");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(record)) << "the new version was started";
}

// A new version that fails at its start is rolled back by the launcher: the
// old program runs again and says so.
TEST_F(UpdatePageWindowTest, ANewVersionThatFailsAtStartIsRolledBack) {
  prepare("#!/bin/sh\nexit 3\n");
  const fs::path current = data_home / "tessary" / "current";
  const fs::path old_version = fs::read_symlink(current).filename();
  test::PageDriver page(options());
  update_and_restart(page);
  EXPECT_TRUE(log_shows("Tessary 99.0.0 did not start, so " + old_version.string() + " runs again"));
  EXPECT_EQ(fs::read_symlink(current).filename(), old_version);
}

}  // namespace
}  // namespace tessary
