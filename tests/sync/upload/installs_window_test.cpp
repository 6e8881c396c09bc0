// The installs' view through the real web view and bridge, on the test's
// virtual display (tests/run_windowed.sh): the page calls "sync_installs" as
// the screens do, over the sync commands of the program, a sync engine whose
// chosen folders come from config.json and a thread running its passes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "lib/services.h"
#include "shell/page_bridge.h"
#include "shell/window.h"
#include "support/desktop/gtk_session.h"
#include "support/packed_fixture.h"
#include "support/saved_fixtures.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"
#include "sync/upload/handle.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Reads the bytes as they are. A file that cannot be opened gives an empty string and no error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Built once for the process. The context is made from the site's assets, so the site is declared
// first and is destroyed last. The page holds nothing but the bridge script, which is read from
// the path the build passes in.
const context::Context& bridge_context() {
  static const test::PackedFixture site(std::vector<test::FixtureFile>{
      {"/index.html",
       "<!doctype html><html><head><title>installs</title><script src=\"/assets/bridge.js\"></script>"
       "</head><body></body></html>",
       {}},
      {"/assets/bridge.js", read_text(TESSARY_BRIDGE_TEST_SCRIPT), {}},
  });
  static const context::Context context = context::generate_context(site.assets());
  return context;
}

// Keeps the engine signed out, so the install is listed with no answer from a member.
class NobodyYet final : public auth::SignInProbe {
 public:
  std::optional<std::string> current_uid() override { return std::nullopt; }
};

// Runs the sync passes on a thread of their own while the test's thread drives GTK and the page,
// as the two meet only through the shared engine.
class InstallsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::start_desktop(home)) << "no display: run under tests/run_windowed.sh";
    // The saved file and the config that names its folder are written before the thread starts, so
    // the first pass can already find them.
    test::write_file(retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua",
                     sync::saved::saved_file(sync::saved::saved_db()));
    test::write_file(data / "config.json", json{{"sempralFolders", json::array({retail.string()})}}.dump());

    auto disk = std::make_shared<platform::disk::SystemDisk>();
    engine = std::make_shared<SyncEngine>(EngineParts{
        .disk = disk,
        .folders = std::make_shared<lib::services::FolderSettings>(data / "config.json", disk),
        .probe = std::make_shared<NobodyYet>(),
        .data_folder = data,
    });
    app.shared().put(std::make_shared<SyncHandle>(engine));
    passes = std::thread([this] {
      ThreadSleeper sleeper;
      SyncLoop loop(
          engine, [] {}, sleeper, [] { return std::chrono::steady_clock::now(); }, gate);
      while (!stop) {
        const auto pause = loop.pass();
        // A pass says how long to pause. The pause is slept in steps of 50 ms, so that TearDown
        // waits about that long for the thread and not for the whole pause.
        for (auto waited = 0ms; waited < pause && !stop; waited += 50ms) std::this_thread::sleep_for(50ms);
      }
    });
  }
  // The thread is joined first, since destroying a joinable thread ends the program and the loop
  // uses members of the fixture. The checks matter when SetUp stopped early, with no thread or
  // window yet. Pumping afterwards lets GTK finish the destruction.
  void TearDown() override {
    stop = true;
    if (passes.joinable()) passes.join();
    if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
    test::pump_for(50ms);
  }

  // Awaits the expression in the page, so a promise from the bridge gives its settled value here.
  std::string page(const std::string& expression) {
    return test::run_async(view, "return await (" + expression + ");").value_or("(no answer)");
  }

  test::TempFolder folder;
  // A reference into the folder object, from which the next two paths are built, so the order of
  // these members must stay.
  const fs::path& home = folder.path();
  fs::path data = home / "tessary";
  fs::path retail = home / "World of Warcraft" / "_retail_";
  dispatch::app::App app;
  platform::work::WorkGate gate;
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 2}};
  // A member cannot be filled in SetUp before it is built, so the lambda makes the finished
  // registry in place.
  dispatch::commands::Dispatcher dispatcher{[] {
                                              dispatch::commands::Registry commands;
                                              add_commands(commands);
                                              return commands;
                                            }(),
                                            app, runtime, gate};
  std::shared_ptr<SyncEngine> engine;
  std::atomic<bool> stop{false};
  std::thread passes;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

TEST_F(InstallsWindowTest, ThePageListsTheFixturesInstallLiveAndUnanswered) {
  window = shell::window::create_main_window(
      nullptr, bridge_context(), [](const std::string&) {},
      [this](WebKitWebView* made) {
        shell::page_bridge::attach(made, {dispatcher, app.events(), bridge_context().version});
      });
  view = shell::window::web_view_of(window);
  ASSERT_TRUE(test::pump_until([&] { return !webkit_web_view_is_loading(view); }));
  // A page that has loaded need not have its bridge object ready, so the test waits for both
  // before it calls.
  ASSERT_TRUE(test::wait_for_value(view, "typeof window.bridge", "object"));

  json installs = json::array();
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The passes run at their own pace, so the first answers may have no installs. The page is asked
  // again for up to 30 seconds, and pumping between the calls keeps the web view working.
  while (installs.empty() && std::chrono::steady_clock::now() < until) {
    const std::string answer = page("bridge.call('sync_installs')");
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    // The first three characters are the "ok " checked above; the rest is the view's JSON.
    const json view_json = json::parse(answer.substr(3));
    installs = view_json.at("installs");
    if (installs.empty()) test::pump_for(200ms);
  }
  // Must stop the test when it fails, because the next line takes the first element.
  ASSERT_EQ(installs.size(), 1u);
  const json& install = installs[0];
  EXPECT_EQ(install.at("path"),
            (retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua").string());
  EXPECT_EQ(install.at("account"), "ACC");
  EXPECT_EQ(install.at("flavor"), "_retail_");
  // The install counts as live although nobody is signed in. With one file of its id there are no
  // copies.
  EXPECT_EQ(install.at("live"), true);
  EXPECT_TRUE(install.at("answer").is_null());
  EXPECT_EQ(install.at("copies"), json::array());
}

}  // namespace
}  // namespace tessary::sync
