// The sign-in as a player meets it in the real program's window: the test
// build driven through WebDriver (support/desktop/page_driver.h), its buttons
// pressed by the X server's pointer, the browser it opens registered with GIO
// as the user's default, the service, the web origin's sign-in page and the
// identity provider played on the development ports, and the sign-in kept in
// the session's real keyring (tests/run_windowed.sh). Pictures of the screens
// land in build/<dir>/screenshots/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_paths.h"
#include "platform/secret_store.h"
#include "support/desktop/default_browser.h"
#include "support/desktop/instance.h"
#include "support/desktop/page_driver.h"
#include "support/doubles/development_peers.h"
#include "support/temp_folder.h"

namespace tessary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::WebOriginDouble;

// Where the development configuration's project keeps its sign-ins.
constexpr const char* kKeptPrefix = "Tessary/tessary-dev/";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignInPageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::no_instance_within()) << "another instance is still running";
    forget_kept();
    fs::create_directories(browser);
    try {
      peers = std::make_unique<test::DevelopmentPeers>();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
  void TearDown() override {
    forget_kept();
    // The program's and the browser's own account of a failed run.
    if (HasFailure())
      for (const auto& entry : fs::recursive_directory_iterator(home))
        if (entry.is_regular_file() &&
            (entry.path().extension() == ".log" || entry.path().parent_path() == browser))
          std::cerr << entry.path() << ":\n" << read_text(entry.path()) << "\n";
  }

  // The program in the fixture's home, whose GIO finds the browser there.
  test::PageDriver::Options options() const {
    test::PageDriver::Options made = test::PageDriver::Options::in_home(home);
    made.environment["TESSARY_BROWSER_FOLDER"] = browser.string();
    made.environment["TESSARY_BROWSER_CHOICE"] = std::nullopt;
    return made;
  }
  void register_browser(const std::string& program) const {
    test::register_default_browser(home / "data", home / "config", program);
  }

  static std::vector<std::string> kept() {
    auto names = platform::secret_store::SecretStore().list(kKeptPrefix);
    EXPECT_TRUE(names) << (names ? "" : names.error().message);
    return names ? *names : std::vector<std::string>{};
  }
  static void forget_kept() {
    platform::secret_store::SecretStore store;
    auto names = store.list(kKeptPrefix);
    for (const std::string& name : names ? *names : std::vector<std::string>{}) (void)store.remove(name);
  }
  // The keyring as it settles: the program keeps and forgets on its own time.
  static bool kept_becomes(const std::vector<std::string>& wanted) {
    for (int i = 0; i < 250; ++i) {
      if (kept() == wanted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The addresses the browser was given, one a line.
  std::string opened() const { return read_text(browser / "opened"); }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  const fs::path browser = home / "browser";
  std::unique_ptr<test::DevelopmentPeers> peers;
};

TEST_F(SignInPageWindowTest, APointerClickSignsInAndSignOutFromTheMenuBringsThePanelBack) {
  register_browser(TESSARY_BINARY_DIR "/tests/scripted_browser_child");
  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.wait_for_text("Sign in to Tessary"));
  EXPECT_EQ(page.run_script("return document.activeElement?.id ?? null;"), "sign-in-heading");
  page.screenshot(test::screenshot_folder() / "sign-in-page-signed-out.png");

  // The browser follows the web origin's page and approves; the program
  // trades the code, keeps the sign-in and the header names the member.
  ASSERT_TRUE(page.pointer_click("button", "Sign in with your browser"));
  ASSERT_TRUE(page.wait_for_text(WebOriginDouble::kMemberName, 30s));
  EXPECT_TRUE(page.shows("button", WebOriginDouble::kMemberName));
  EXPECT_FALSE(page.shows("button", "Sign in with your browser"));
  EXPECT_NE(opened().find("http://127.0.0.1:47802/desktop/sign-in?"), std::string::npos) << opened();
  EXPECT_EQ(read_text(browser / "page").substr(0, 5), "200\n\n");
  EXPECT_TRUE(kept_becomes({std::string(kKeptPrefix) + WebOriginDouble::kMemberUid}));

  // The menu opens on the pointer's press; a name this short fits, so it
  // holds "Sign out", and "Quit Tessary" since no tray host runs here.
  ASSERT_TRUE(page.pointer_click("button", WebOriginDouble::kMemberName));
  ASSERT_TRUE(page.wait_for_text("Sign out"));
  EXPECT_EQ(page.run_script("return [...document.querySelectorAll('[role=menu] [role=menuitem]')]"
                            ".map((item) => item.innerText.trim());"),
            nlohmann::json::array({"Sign out", "Quit Tessary"}));
  page.screenshot(test::screenshot_folder() / "sign-in-page-menu.png");

  // A press outside closes it; the focus is back on the trigger, without the
  // ring a keyboard user would see.
  ASSERT_TRUE(page.pointer_click_at(400, 560));
  // The menu hands the focus back a task after it has gone.
  EXPECT_EQ(page.run_script(R"js(return (async () => {
    const pause = (ms) => new Promise((done) => setTimeout(done, ms));
    for (let i = 0; i < 100 && document.querySelector("[role=menu]"); ++i) await pause(20);
    await pause(200);
    const el = document.activeElement;
    return [document.querySelector("[role=menu]") === null, el?.tagName ?? null, el?.innerText.trim() ?? null,
            el?.matches(":focus-visible") ?? null];
  })();)js"),
            nlohmann::json::parse(R"([true, "BUTTON", "Test Member", false])"));

  ASSERT_TRUE(page.pointer_click("button", WebOriginDouble::kMemberName));
  ASSERT_TRUE(page.pointer_click("menuitem", "Sign out"));
  ASSERT_TRUE(page.wait_for_text("Sign in to Tessary"));
  EXPECT_TRUE(page.shows("button", "Sign in with your browser"));
  EXPECT_FALSE(page.shows("button", WebOriginDouble::kMemberName));
  EXPECT_TRUE(kept_becomes({}));
}

TEST_F(SignInPageWindowTest, CancelWhileTheBrowserStallsShowsTheCancelledNotice) {
  // A browser that takes the address and never comes back.
  const fs::path stalling = home / "stalling-browser";
  {
    std::ofstream script(stalling);
    script << "#!/bin/sh\necho \"$1\" >> \"$TESSARY_BROWSER_FOLDER/opened\"\n";
  }
  fs::permissions(stalling, fs::perms::owner_all);
  register_browser(stalling.string());

  test::PageDriver page(options());
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page.pointer_click("button", "Sign in with your browser"));
  ASSERT_TRUE(page.wait_for_text("Finish in your browser…"));
  page.screenshot(test::screenshot_folder() / "sign-in-page-waiting.png");
  // A pointer's click counts at once, however soon after the switch.
  ASSERT_TRUE(page.pointer_click("button", "Cancel"));
  ASSERT_TRUE(page.wait_for_text("Sign-in was cancelled."));
  EXPECT_TRUE(page.shows("button", "Sign in with your browser"));
  EXPECT_NE(opened().find("http://127.0.0.1:47802/desktop/sign-in?"), std::string::npos) << opened();
  EXPECT_EQ(peers->service.count("/v1/desktop/token"), 0u);
  EXPECT_TRUE(kept().empty());
  page.screenshot(test::screenshot_folder() / "sign-in-page-cancelled.png");
}

}  // namespace
}  // namespace tessary
