// The program's own set-up, run in this test process on the test's virtual
// display (tests/run_windowed.sh), with the real window, screens and bridge:
// the page asks for the installs' view as the screens do.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/setup.h"
#include "platform/app_paths.h"
#include "shell/folder_dialog.h"
#include "shell/main_loop.h"
#include "shell/page_bridge.h"
#include "shell/url_opener.h"
#include "shell/window.h"
#include "support/desktop/gtk_session.h"
#include "support/saved_fixtures.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"
#include "tray/indicator.h"

namespace tessary::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(SetupWindowTest, ThePageListsTheChosenFoldersInstallLiveAndUnanswered) {
  test::TempFolder folder;
  const fs::path home = folder.path();
  // Everything set-up writes stays in the test's home.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ASSERT_TRUE(test::start_desktop(home)) << "no display: run under tests/run_windowed.sh";

  const fs::path retail = home / "World of Warcraft" / "_retail_";
  const fs::path saved = retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua";
  test::write_file(saved, sync::saved::saved_file(sync::saved::saved_db()));
  auto data = platform::data_folder();
  ASSERT_TRUE(data) << data.error().message;
  test::write_file(*data / "config.json", json{{"sempralFolders", json::array({retail.string()})}}.dump());

  shell::main_loop::adopt_this_thread();
  Application application({"tessary"});
  GtkApplication* gtk = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(gtk), nullptr, nullptr));
  const Toolkit toolkit{
      .windows = std::make_shared<shell::window::GtkAppHandle>(gtk),
      .folder_dialog = std::make_shared<shell::folder_dialog::GtkFolderDialog>(gtk),
      .tray = std::make_shared<tray::indicator::IndicatorToolkit>(),
      .url_opener = std::make_shared<shell::url_opener::GtkUrlOpener>(),
  };
  prepare(application, toolkit);
  GtkWindow* window = shell::window::create_main_window(
      gtk, application.context, &open_followed_link, [&](WebKitWebView* view) {
        shell::page_bridge::attach(
            view, {*application.dispatcher, application.app.events(), application.context.version});
      });
  SystemHost host;
  auto done = setup(application, toolkit, host);
  ASSERT_TRUE(done) << done.error();
  WebKitWebView* view = shell::window::web_view_of(window);
  ASSERT_TRUE(test::pump_until([&] { return !webkit_web_view_is_loading(view); }));

  // The screens' transport: a call event answered by a reply event.
  const std::string ask =
      "return await new Promise((resolve) => {"
      " document.addEventListener('tessary:reply', (e) => resolve(e.detail), { once: true });"
      " const call = new CustomEvent('tessary:call',"
      "   { detail: '41 {\"cmd\":\"sync_installs\",\"args\":{}}', cancelable: true });"
      " if (document.dispatchEvent(call)) resolve('not taken'); });";
  json installs = json::array();
  std::string reply;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (installs.empty() && std::chrono::steady_clock::now() < until) {
    reply = test::run_async(view, ask).value_or("(no answer)");
    ASSERT_EQ(reply.rfind("41 1 ", 0), 0u) << reply;
    installs = json::parse(reply.substr(5)).at("installs");
    if (installs.empty()) test::pump_for(250ms);
  }
  ASSERT_EQ(installs.size(), 1u) << reply;
  EXPECT_EQ(installs[0].at("path"), saved.string());
  EXPECT_EQ(installs[0].at("live"), true);
  EXPECT_TRUE(installs[0].at("answer").is_null());
  EXPECT_EQ(json::parse(reply.substr(5)).at("signedIn"), false);
}

}  // namespace
}  // namespace tessary::lib
