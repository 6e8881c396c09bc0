// Sync now and the uploads' notices as a player meets them: the program's own
// set-up run in this test process on the test's virtual display
// (tests/run_windowed.sh), with the real window, screens, bridge and tray,
// the sign-in kept in the session's keyring, and the service and the
// identity provider played on the development ports by the loopback doubles.
// The set-up runs once for the suite, as once per process in the program: the
// threads it starts run until the process ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "auth/credential_store.h"
#include "lib/setup.h"
#include "platform/app_paths.h"
#include "platform/configuration.h"
#include "platform/secret_store.h"
#include "shell/folder_dialog.h"
#include "shell/main_loop.h"
#include "shell/page_bridge.h"
#include "shell/url_opener.h"
#include "shell/window.h"
#include "support/desktop/gtk_session.h"
#include "support/desktop/tray_host.h"
#include "support/desktop/x11_windows.h"
#include "support/doubles/development_peers.h"
#include "support/doubles/sync_addon_double.h"
#include "support/saved_fixtures.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"
#include "sync/state/accounts.h"
#include "tray/indicator.h"

namespace tessary::lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kUploadPath = "/v1/sync/addon";
constexpr const char* kInstallsPrefix = "/v1/sync/addon/installs/";
// What a chip reserves room for, beside its command.
constexpr const char* kReadyToPaste = "Ready to paste";
constexpr auto kUploadTakes = 2s;
const std::string kSyncedNow = "Tessary \u2014 synced 0 min ago";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How the service answers the member's uploads; the rest of the install
// routes answer as the service would.
enum class Uploads { busy_for_an_hour, taken, cloned };

struct Service {
  Service() {
    sync.answer_standing("waiting");
    peers.service.set_member_routes([this](const test::Received& received, const std::string& uid) {
      if (received.path == "/v1/sync/addon/inbox")
        return std::optional(test::Reply::json(200, R"({"generatedAt": 1700000000, "datasets": {}})"));
      const bool upload = received.method == "POST" && received.path == kUploadPath;
      std::lock_guard hold(mutex);
      // A copy is told apart wherever the install is asked about.
      if (uploads == Uploads::cloned && (upload || received.path.starts_with(kInstallsPrefix)))
        return std::optional(test::Reply::json(409, test::service_refusal("install_cloned")));
      if (upload) {
        ++posts;
        if (uploads == Uploads::busy_for_an_hour)
          return std::optional(test::Reply{.status = 503,
                                           .body = test::service_refusal("unavailable"),
                                           .headers = {{"Retry-After", "3600"}}});
      }
      std::optional<test::Reply> reply = sync.answer(received, uid);
      // The service takes its time over a taken upload, so that an answer
      // that did not wait for the pass would come before it.
      if (upload && reply) reply->delay = kUploadTakes;
      return reply;
    });
  }
  void answer(Uploads next) {
    std::lock_guard hold(mutex);
    uploads = next;
  }
  int posts_received() {
    std::lock_guard hold(mutex);
    return posts;
  }

  test::DevelopmentPeers peers;
  test::SyncAddonDouble sync;
  std::mutex mutex;
  Uploads uploads = Uploads::busy_for_an_hour;
  int posts = 0;
};

// Everything the set-up made, kept for the life of the process.
struct Program {
  test::TempFolder folder;
  fs::path home = folder.path();
  fs::path retail = home / "World of Warcraft" / "_retail_";
  fs::path data;
  std::string install_id;
  std::string kept;
  std::unique_ptr<Service> service;
  std::unique_ptr<test::FakeTrayHost> tray;
  std::unique_ptr<Application> application;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string failure;            // why the set-up could not be made
  std::string web_process_ended;  // how, when the page's process ended
};

Program& program() {
  static Program made;
  return made;
}

class SyncNowWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Program& p = program();
    // Everything set-up writes stays in the test's home.
    setenv("HOME", p.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (p.home / "config").c_str(), 1);
    if (!test::start_desktop(p.home)) {
      p.failure = "no display: run under tests/run_windowed.sh";
      return;
    }
    try {
      p.service = std::make_unique<Service>();
    } catch (const std::exception& e) {
      p.failure = e.what();
      return;
    }
    // One account with its saved file, the addon installed, the folder
    // chosen and the account answered as the member's: the screens open on
    // the Status page.
    const sync::saved::FixtureJson db = sync::saved::saved_db();
    p.install_id = db.at("installId").get<std::string>();
    test::write_file(p.retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua",
                     sync::saved::saved_file(db));
    // The character's folder as the game leaves it: its marker makes the
    // character the account's own, and so something to upload.
    test::write_file(
        p.retail / "WTF" / "Account" / "ACC" / "Mirage" / "Ayla" / std::string(game::kCharacterMarker), "");
    test::write_file(p.retail / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc",
                     "## Interface: 110002\n## Version: 1.2.0\n");
    auto data = platform::data_folder();
    if (!data) {
      p.failure = data.error().message;
      return;
    }
    p.data = *data;
    const std::string uid = test::WebOriginDouble::kMemberUid;
    test::write_file(p.data / "config.json", json{{"sempralFolders", json::array({p.retail.string()})},
                                                  {"uploadAnswers", {{uid, {{p.install_id, true}}}}}}
                                                 .dump());
    p.kept = auth::session::target_name(platform::configuration::built_in().project_id, uid);
    if (!platform::secret_store::SecretStore().write(p.kept,
                                                     p.service->peers.issuer->refresh_token_for(uid))) {
      p.failure = "the keyring took no sign-in";
      return;
    }

    // A panel's tray host, so the tray's item registers and its title can be read.
    p.tray = std::make_unique<test::FakeTrayHost>();
    if (!test::pump_until([&] { return p.tray->ready(); })) {
      p.failure = "the stand-in tray host did not get its name";
      return;
    }

    shell::main_loop::adopt_this_thread();
    p.application = std::make_unique<Application>(std::vector<std::string>{"tessary"});
    GtkApplication* gtk = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(gtk), nullptr, nullptr)) {
      p.failure = "the application did not register";
      return;
    }
    const Toolkit toolkit{
        .windows = std::make_shared<shell::window::GtkAppHandle>(gtk),
        .folder_dialog = std::make_shared<shell::folder_dialog::GtkFolderDialog>(gtk),
        .tray = std::make_shared<tray::indicator::IndicatorToolkit>(),
        .url_opener = std::make_shared<shell::url_opener::GtkUrlOpener>(),
    };
    Application& application = *p.application;
    prepare(application, toolkit);
    p.window = shell::window::create_main_window(
        gtk, application.context, &open_followed_link, [&application](WebKitWebView* view) {
          shell::page_bridge::attach(
              view, {*application.dispatcher, application.app.events(), application.context.version});
        });
    SystemHost host;
    if (auto done = setup(application, toolkit, host); !done) {
      p.failure = done.error();
      return;
    }
    p.view = shell::window::web_view_of(p.window);
    g_signal_connect(p.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                       program().web_process_ended = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                         ? "out of memory"
                                                         : "ended by the program";
                     }),
                     nullptr);
    if (!test::wait_for_value(p.view, "document.body.innerText.includes('Welcome, Test Member')", "true",
                              60s))
      p.failure = "the screens did not open on the Status page";
  }

  static void TearDownTestSuite() {
    if (!program().kept.empty()) (void)platform::secret_store::SecretStore().remove(program().kept);
  }

  void SetUp() override { ASSERT_EQ(program().failure, "") << "the set-up failed"; }

  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << "app.log:\n" << read_text(program().data / "app.log") << "\n";
    if (!program().web_process_ended.empty())
      std::cerr << "the page's web process " << program().web_process_ended << "\n";
  }

  // A command asked the way the screens' transport asks it, answered as
  // "<id> 1 <JSON>" or "<id> 0 <failure>"; the bridge takes the call once the
  // page's side of it runs.
  static std::string call(const std::string& command) {
    const std::string ask =
        "const id = 9000001;"
        "return await new Promise((resolve) => {"
        "  document.addEventListener('tessary:reply', (event) => {"
        "    if (String(event.detail).startsWith(id + ' ')) resolve(String(event.detail)); });"
        "  const call = new CustomEvent('tessary:call',"
        "    { detail: id + ' ' + JSON.stringify({ cmd: '" +
        command +
        "', args: {} }), cancelable: true });"
        "  if (document.dispatchEvent(call)) resolve('not taken'); });";
    std::string reply = "not taken";
    for (auto until = std::chrono::steady_clock::now() + 30s;
         reply == "not taken" && std::chrono::steady_clock::now() < until;) {
      reply = test::run_async(program().view, ask, nullptr, 60s).value_or("(no answer)");
      if (reply == "not taken") test::pump_for(200ms);
    }
    return reply;
  }

  static json answer_of(const std::string& reply) {
    const std::string ok = "9000001 1 ";
    if (reply.rfind(ok, 0) != 0) return json("failed: " + reply);
    return json::parse(reply.substr(ok.size()), nullptr, false);
  }

  static std::string received() {
    std::string lines;
    for (const test::Received& r : program().service->peers.service.received())
      lines += r.method + " " + r.path + "\n";
    return lines;
  }

  // The tray item's title, which is its tooltip, as a panel reads it.
  static std::string tooltip() {
    test::FakeTrayHost& tray = *program().tray;
    if (tray.items().empty()) return "(no item)";
    return tray.property(tray.items().front(), "Title").value_or("(none)");
  }

  static bool tooltip_becomes(const std::string& text) {
    return test::pump_until([&] { return tooltip() == text; }, 60s);
  }
};

// The first pass met the service busy for an hour; Sync now goes past that
// wait and its answer comes only once the pass has uploaded the install.
TEST_F(SyncNowWindowTest, SyncNowAnswersAfterThePassThatUploadedAndTheTrayFollows) {
  Program& p = program();
  ASSERT_TRUE(tooltip_becomes("Tessary \u2014 offline, 1 install waiting"))
      << tooltip() << "\n"
      << call("sync_installs") << "\nthe service received:\n"
      << received();
  EXPECT_EQ(p.service->posts_received(), 1);

  p.service->answer(Uploads::taken);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(answer_of(call("sync_now")), json({{"round", "done"}}));
  // Answered after the pass: the upload was taken, and the report holds it.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kUploadTakes);
  const json uploads = answer_of(call("sync_uploads"));
  EXPECT_EQ(uploads.value("notices", json()), json::array()) << uploads.dump();
  const json last = uploads.value("lastUploads", json());
  EXPECT_TRUE(last.is_object() && last.size() == 1) << uploads.dump();
  EXPECT_EQ(p.service->posts_received(), 2);
  const std::vector<std::string> bodies = p.service->sync.bodies();
  ASSERT_EQ(bodies.size(), 1u);  // the busy answer was the route's own
  EXPECT_NE(bodies.back().find(p.install_id), std::string::npos);
  EXPECT_TRUE(tooltip_becomes(kSyncedNow)) << tooltip();
}

// The service tells the install was copied from another PC: the notice's
// in-game command is copied by a press of its chip, through the page's own
// clipboard access, with the view's script access to the clipboard left off.
TEST_F(SyncNowWindowTest, TheCopiedNoticesChipCopiesItsCommandInTheRealView) {
  Program& p = program();
  WebKitSettings* settings = webkit_web_view_get_settings(p.view);
  ASSERT_FALSE(webkit_settings_get_javascript_can_access_clipboard(settings));

  p.service->answer(Uploads::cloned);
  EXPECT_EQ(answer_of(call("sync_now")), json({{"round", "done"}}));
  EXPECT_TRUE(tooltip_becomes("Tessary \u2014 needs attention")) << tooltip();

  const std::string chip =
      "document.querySelector('[data-slot=\"copy-chip\"][aria-label=\"/tkm sync newid\"]')";
  ASSERT_TRUE(test::wait_for_value(p.view, chip + " !== null", "true", 60s))
      << test::evaluate(p.view, "document.body.innerText").value_or("(no text)");
  EXPECT_EQ(test::evaluate(p.view, chip + ".closest('[data-slot=\"notice-text\"]').textContent"),
            "Copied from another PC. Type /tkm sync newid" + std::string(kReadyToPaste) +
                " in game, then /reload" + kReadyToPaste + ".");

  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "before the press", -1);
  // Where the chip's middle is in the window, and a note of where the press
  // lands and of the words the chip shows after it.
  const std::optional<std::string> middle =
      test::evaluate(p.view, "(() => { const chip = " + chip + ";" + R"js(
    chip.scrollIntoView({ block: "center" });
    const box = chip.getBoundingClientRect();
    window.pressLanded = null;
    window.chipSaid = null;
    window.addEventListener("pointerdown", (e) => {
      window.pressLanded = chip.contains(e.target) && e.isTrusted;
    }, { capture: true, once: true });
    new MutationObserver(() => {
      const ready = chip.querySelector('[data-slot="ready"]');
      if (ready && chip.hasAttribute("data-ready")) window.chipSaid = ready.innerText;
    }).observe(chip, { subtree: true, childList: true, attributes: true });
    return JSON.stringify([Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)]);
  })())js");
  ASSERT_TRUE(middle);
  const json at = json::parse(*middle, nullptr, false);
  ASSERT_TRUE(at.is_array() && at.size() == 2) << *middle;
  test::pump_for(100ms);  // the scroll drawn before the press
  ASSERT_TRUE(test::click_in_window_of(getpid(), at[0].get<int>(), at[1].get<int>()));

  ASSERT_TRUE(test::wait_for_value(p.view, "String(window.pressLanded)", "true", 20s))
      << "the press landed elsewhere: " << test::evaluate(p.view, "String(window.pressLanded)").value_or("?");
  EXPECT_TRUE(test::wait_for_value(p.view, "String(window.chipSaid)", "Ready to paste", 20s))
      << test::evaluate(p.view, "String(window.chipSaid)").value_or("?");
  std::string copied;
  EXPECT_TRUE(test::pump_until(
      [&] {
        gchar* text = gtk_clipboard_wait_for_text(clipboard);
        copied = text != nullptr ? text : "";
        g_free(text);
        return copied == "/tkm sync newid";
      },
      20s))
      << copied;
  EXPECT_FALSE(webkit_settings_get_javascript_can_access_clipboard(settings));
}

}  // namespace
}  // namespace tessary::lib
