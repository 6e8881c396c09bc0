// The browser sign-in in this test process as the program sets it up: the
// build's configuration and identity provider, the session's keyring
// (tests/run_windowed.sh) and the GTK opener, which hands the address to
// GIO's default http handler. That handler is the scripted browser
// (scripted_browser_child), registered as a user's browser would be; it
// follows the web origin's page to the program's callback. The doubles of
// the service, the web origin and the identity provider listen on the
// development configuration's own ports.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "auth/commands.h"
#include "auth/loopback.h"
#include "dispatch/tray.h"
#include "platform/configuration.h"
#include "platform/log.h"
#include "platform/secret_store.h"
#include "shell/url_opener.h"
#include "support/desktop/default_browser.h"
#include "support/desktop/gtk_session.h"
#include "support/desktop/private_bus.h"
#include "support/doubles/development_peers.h"
#include "support/doubles/web_origin_double.h"
#include "support/log_print.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessary::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::DevelopmentPeers;
using test::WebOriginDouble;

constexpr const char* kPrefix = "Tessary/tessary-dev/";
const std::string kTarget = std::string(kPrefix) + WebOriginDouble::kMemberUid;
constexpr const char* kNoKeyring = "no keyring (Secret Service) is running";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One start of the sign-in: an application, its runtime, the session made by
// the set-up, the screens' commands, and the events it sent.
struct Start {
  explicit Start(std::shared_ptr<session::CredentialStore> store) {
    app.events().listen("auth-changed", [this](auto, const std::string&, const json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    });
    made =
        commands::setup(app, runtime,
                        commands::SetupParts{.configuration = platform::configuration::built_in(),
                                             .store = std::move(store),
                                             .opener = std::make_shared<shell::url_opener::GtkUrlOpener>()});
    dispatch::commands::Registry registry;
    commands::add_commands(registry);
    dispatcher = std::make_unique<dispatch::commands::Dispatcher>(std::move(registry), app, runtime);
  }
  ~Start() { dispatcher.reset(); }

  // Runs a command while the event loop turns (the opener needs it).
  json call(std::string_view name) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto answered = answer->get_future();
    EXPECT_TRUE(dispatcher->invoke_handler(name, json::object(), [answer](dispatch::commands::Answer a) {
      answer->set_value(a ? a->dump() : "failed: " + a.error());
    }));
    EXPECT_TRUE(test::pump_until([&] { return answered.wait_for(0s) == std::future_status::ready; }, 60s))
        << name << " did not answer";
    std::string text = answered.get();
    return json::parse(text, nullptr, false);
  }
  std::vector<json> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool await_event(const json& status) {
    return test::pump_until(
        [&] {
          for (const json& view : seen())
            if (view.value("status", "") == status.value("status", "") &&
                view.value("displayName", json()) == status.value("displayName", json()) &&
                view.value("notice", json()) == status.value("notice", json()))
              return true;
          return false;
        },
        20s);
  }

  dispatch::app::App app;  // outlives the runtime's tasks
  std::mutex mutex;
  std::vector<json> events;
  platform::runtime::Runtime runtime;
  Result<std::shared_ptr<session::Auth>, std::string> made = fail(std::string("not made"));
  std::unique_ptr<dispatch::commands::Dispatcher> dispatcher;
};

class SignInWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GIO reads the handlers from these folders; nothing reaches the session's own.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("TESSARY_BROWSER_FOLDER", browser.c_str(), 1);
    fs::create_directories(browser);
    ASSERT_TRUE(test::start_desktop(home)) << "no display: run under tests/run_windowed.sh";
    register_browser();
    try {
      peers = std::make_unique<DevelopmentPeers>();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }

  // The scripted browser (or another program) as the user's default for
  // http and https.
  void register_browser(const std::string& program = TESSARY_BINARY_DIR "/tests/scripted_browser_child") {
    test::register_default_browser(g_get_user_data_dir(), g_get_user_config_dir(), program);
  }

  std::vector<std::string> kept() {
    auto names = platform::secret_store::SecretStore().list(kPrefix);
    EXPECT_TRUE(names) << (names ? "" : names.error().message);
    return names ? *names : std::vector<std::string>{};
  }
  void forget_kept() {
    platform::secret_store::SecretStore store;
    auto names = store.list(kPrefix);
    for (const std::string& name : names ? *names : std::vector<std::string>{}) (void)store.remove(name);
  }
  // What the program's callback answered the browser: "<status>\n\n<body>".
  std::string page() {
    EXPECT_TRUE(test::pump_until([&] { return fs::exists(browser / "page"); }, 30s))
        << "the browser saw no page";
    return read_text(browser / "page");
  }
  std::vector<std::string> opened() {
    std::vector<std::string> lines;
    std::istringstream text(read_text(browser / "opened"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // Whether any file under the folder holds the text.
  static bool any_file_holds(const fs::path& folder, const std::string& text) {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file() && !entry.is_symlink() &&
          read_text(entry.path()).find(text) != std::string::npos)
        return true;
    return false;
  }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  const fs::path browser = home / "browser";
  std::unique_ptr<DevelopmentPeers> peers;
};

std::string page_of(loopback::PageOutcome outcome) { return "200\n\n" + loopback::render_page(outcome); }

TEST_F(SignInWindowTest, SignsInThroughTheDefaultBrowserKeepsItResumesItAndSignsOut) {
  forget_kept();
  {
    Start first(std::make_shared<platform::secret_store::SecretStore>());
    ASSERT_TRUE(first.made) << first.made.error();
    const std::string signed_out_tooltip = tray::tooltip(first.app.tray()->state());

    json answer = first.call("auth_sign_in");
    EXPECT_EQ(answer, json::parse(R"({"status":"signedIn","displayName":"Test Member"})"));
    EXPECT_EQ(page(), page_of(loopback::PageOutcome::SignedIn));
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_TRUE(opened()[0].starts_with(
        "http://127.0.0.1:47802/desktop/sign-in?redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
        << opened()[0];
    // The keyring holds the member's refresh token, and only that.
    EXPECT_EQ(kept(), std::vector<std::string>{kTarget});
    auto blob = platform::secret_store::SecretStore().read(kTarget);
    ASSERT_TRUE(blob && *blob);
    EXPECT_EQ(peers->issuer->uid_of_refresh_token(**blob), WebOriginDouble::kMemberUid);
    EXPECT_FALSE(any_file_holds(home, **blob));
    EXPECT_TRUE(first.app.tray()->state().signed_in);
    EXPECT_NE(tray::tooltip(first.app.tray()->state()), signed_out_tooltip);
  }

  // A later start resumes the kept sign-in and reads the member's name.
  Start second(std::make_shared<platform::secret_store::SecretStore>());
  ASSERT_TRUE(second.made) << second.made.error();
  EXPECT_TRUE(second.await_event(json{{"status", "signedIn"}, {"displayName", "Test Member"}}));
  EXPECT_TRUE(second.app.tray()->state().signed_in);

  EXPECT_EQ(second.call("auth_sign_out"), json::parse(R"({"status":"signedOut","notice":null})"));
  EXPECT_TRUE(kept().empty());
}

TEST_F(SignInWindowTest, CancelInTheBrowserShowsTheCancelledPageAndKeepsNothing) {
  forget_kept();
  setenv("TESSARY_BROWSER_CHOICE", "cancel", 1);
  Start start(std::make_shared<platform::secret_store::SecretStore>());
  ASSERT_TRUE(start.made) << start.made.error();
  EXPECT_EQ(start.call("auth_sign_in"), json::parse(R"({"status":"signedOut","notice":"cancelled"})"));
  unsetenv("TESSARY_BROWSER_CHOICE");
  EXPECT_EQ(page(), page_of(loopback::PageOutcome::Cancelled));
  EXPECT_TRUE(kept().empty());
  EXPECT_EQ(peers->service.count("/v1/desktop/token"), 0u);
}

// Debian's Chromium as the default browser, the web origin sending it back at
// once: the program's pages as a browser draws them, kept as pictures
// (screenshots/sign-in-<outcome>.png).
TEST_F(SignInWindowTest, ChromiumFollowsTheSignInAndDrawsEachPage) {
  forget_kept();
  peers->web.set_approve_at_once(true);
  const fs::path shots = fs::path(TESSARY_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  const fs::path script = home / "chromium-screenshot";
  test::write_file(script,
                   "#!/bin/sh\nexec /usr/bin/chromium --headless --no-sandbox --disable-gpu "
                   "--disable-background-networking --disable-component-update --hide-scrollbars "
                   "--user-data-dir=" +
                       (home / "chromium").string() +
                       " --window-size=800,600 --screenshot=\"$TESSARY_SHOT\" \"$1\" >/dev/null 2>&1\n");
  fs::permissions(script, fs::perms::owner_all);
  register_browser(script.string());

  struct Case {
    const char* outcome;
    std::optional<test::Reply> token;  // the token route's answer, when scripted
    const char* answer;
  };
  const Case cases[] = {
      {"signed-in", std::nullopt, R"({"status":"signedIn","displayName":"Test Member"})"},
      {"unreachable", test::Reply::json(503, ""), R"({"status":"signedOut","notice":"unreachable"})"},
      {"signed-out", test::Reply::json(401, test::service_refusal("session_ended")),
       R"({"status":"signedOut","notice":"sessionEnded"})"},
      {"failed", test::Reply::json(400, test::service_refusal("invalid_grant")),
       R"({"status":"signedOut","notice":"failed"})"},
  };
  Start start(std::make_shared<platform::secret_store::SecretStore>());
  ASSERT_TRUE(start.made) << start.made.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    const fs::path shot = shots / ("sign-in-" + std::string(c.outcome) + ".png");
    fs::remove(shot);
    setenv("TESSARY_SHOT", shot.c_str(), 1);
    peers->service.clear_scripts();
    if (c.token) peers->service.script("POST", "/v1/desktop/token", *c.token);
    EXPECT_EQ(start.call("auth_sign_in"), json::parse(c.answer));
    EXPECT_TRUE(test::pump_until([&] { return fs::exists(shot) && fs::file_size(shot) > 1000; }, 60s))
        << "Chromium drew no page";
    if (std::string(c.outcome) == "signed-in") {
      EXPECT_EQ(start.call("auth_sign_out"), json::parse(R"({"status":"signedOut","notice":null})"));
    }
  }
}

// The blocking form serves a worker of the blocking pool: it waits for the
// event loop's thread; on that thread (in one of the loop's callbacks) it
// opens at once.
TEST_F(SignInWindowTest, TheBlockingOpenerReachesTheDefaultBrowserFromAWorkerAndFromTheLoop) {
  shell::url_opener::GtkUrlOpener opener;
  auto from_worker =
      std::async(std::launch::async, [&] { return opener.open_blocking("http://127.0.0.1:47802/a"); });
  EXPECT_EQ(from_worker.wait_for(200ms), std::future_status::timeout);  // the loop has not turned yet
  ASSERT_TRUE(test::pump_until([&] { return from_worker.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(from_worker.get());

  struct OnLoop {
    shell::url_opener::GtkUrlOpener* opener;
    std::optional<Status<std::string>> opened, refused;
  } on_loop{&opener, {}, {}};
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<OnLoop*>(data);
        self->opened = self->opener->open_blocking("https://127.0.0.1:47802/b");
        self->refused = self->opener->open_blocking("file:///etc/passwd");
        return G_SOURCE_REMOVE;
      },
      &on_loop);
  ASSERT_TRUE(test::pump_until([&] { return on_loop.refused.has_value(); }));
  EXPECT_TRUE(*on_loop.opened);
  EXPECT_FALSE(*on_loop.refused);
  EXPECT_TRUE(test::pump_until([&] { return opened().size() == 2; }, 20s));
  std::vector<std::string> urls = opened();
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:47802/a", "https://127.0.0.1:47802/b"}));
}

// Without a keyring the resumption warns, the sign-in ends failed with the
// failed page and a line that names the missing keyring, and the refresh
// token lies in no file.
class NoKeyringWindowTest : public SignInWindowTest {
 protected:
  void expect_no_keyring_sign_in() {
    log::Capture capture;
    Start start(std::make_shared<platform::secret_store::SecretStore>());
    ASSERT_TRUE(start.made) << start.made.error();
    auto logged = [&](const std::string& line) {
      std::vector<std::string> lines = test::logged_lines(capture);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // The resumption warns and changes nothing.
    EXPECT_TRUE(test::pump_until([&] {
      return logged(std::string("[WARN][tessary_lib::auth::session] the kept sign-in could not be listed: ") +
                    kNoKeyring);
    })) << ::testing::PrintToString(test::logged_lines(capture));
    EXPECT_TRUE(start.seen().empty());
    EXPECT_EQ(start.call("auth_sign_in"),
              json::parse(R"({"status":"signedOut","notice":"failed","reason":"noKeyring"})"));
    EXPECT_EQ(page(), page_of(loopback::PageOutcome::Failed));
    std::vector<std::string> lines = test::logged_lines(capture);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string("[WARN][tessary_lib::auth::session] the sign-in could not be kept: ") +
                            kNoKeyring),
              lines.end())
        << ::testing::PrintToString(lines);
    // The sign-in was completed at the peers, and its token went nowhere.
    EXPECT_EQ(peers->service.count("/v1/desktop/me"), 1u);
    EXPECT_FALSE(any_file_holds(home, "refresh-" + std::string(WebOriginDouble::kMemberUid)));
  }
};

// The bus address is set before anything in the process reaches a bus.
class NoBusWindowTest : public NoKeyringWindowTest {
 protected:
  void SetUp() override {
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
    SignInWindowTest::SetUp();
  }
};

TEST_F(NoBusWindowTest, TheSignInEndsFailedAndNamesTheMissingKeyring) { expect_no_keyring_sign_in(); }

// A bus of its own with no service folders: nothing owns or can start the
// secrets name.
class EmptyBusWindowTest : public NoKeyringWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.started()) << "the private bus did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    SignInWindowTest::SetUp();
  }
  test::PrivateBus bus{home};
};

TEST_F(EmptyBusWindowTest, TheSignInEndsFailedAndNamesTheMissingKeyring) { expect_no_keyring_sign_in(); }

}  // namespace
}  // namespace tessary::auth
