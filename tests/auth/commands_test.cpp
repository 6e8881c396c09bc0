// The sign-in's set-up, its notifier and the screens' commands.

#include "auth/commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/log.h"
#include "support/auth_fixture.h"
#include "support/log_print.h"

namespace tessary::auth::commands {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs setup against loopback doubles and records each auth-changed payload. The listener is
// registered in the constructor, ahead of any call to setup, so the first event can't be missed;
// the mutex is there because events may arrive while the test thread reads the list.
class AuthSetupTest : public ::testing::Test {
 protected:
  AuthSetupTest() {
    app.events().listen("auth-changed", [this](auto, const std::string&, const json& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    });
  }

  // Passing nullopt stands for a build without a key. The base URL gets an extra "/" on purpose,
  // so that a test can see setup strip it.
  SetupParts parts(std::optional<std::string> key = "test-key") {
    platform::configuration::Configuration configuration;
    configuration.project_id = "test-project";
    configuration.api_base_url = service.base_url() + "/";
    configuration.web_origin = "http://127.0.0.1:1";
    configuration.desktop_api_key = std::move(key);
    return SetupParts{.configuration = configuration,
                      .store = store,
                      .opener = nullptr,
                      .provider_bases = firebase::ProviderBases{provider.base(), provider.base()}};
  }

  // Answers a copy made under the lock, so a test can compare it while the listener goes on
  // appending.
  std::vector<json> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Polls for at most 1000 waits of 5 ms, about five seconds, then answers whatever has arrived. A
  // caller that indexes the result must check its size first.
  std::vector<json> await_events(std::size_t count) {
    for (int i = 0; i < 1000 && seen().size() < count; ++i) std::this_thread::sleep_for(5ms);
    return seen();
  }

  // Runs one command through the dispatcher and answers its JSON text.
  std::string call(dispatch::commands::Dispatcher& dispatcher, std::string_view name) {
    std::promise<std::string> answer;
    EXPECT_TRUE(dispatcher.invoke_handler(name, json::object(), [&answer](dispatch::commands::Answer a) {
      answer.set_value(a ? a->dump() : "failed: " + a.error());
    }));
    // Waiting here also keeps the promise alive until the callback, which holds it by reference,
    // has set the value.
    return answer.get_future().get();
  }

  dispatch::app::App app;  // outlives the runtime's tasks
  std::mutex mutex;
  std::vector<json> events;
  std::shared_ptr<test::Issuer> issuer = std::make_shared<test::Issuer>();
  test::ProviderDouble provider{issuer, "test-key"};
  test::ServiceDouble service{issuer};
  std::shared_ptr<test::SharedStore> store = std::make_shared<test::SharedStore>();
  // Declared last so that it is destroyed first, while the app, the mutex, the event list and the
  // doubles still exist.
  platform::runtime::Runtime runtime;
};

TEST_F(AuthSetupTest, RegistersTheSessionAndResumesWithoutWaiting) {
  store->keep("Tessary/test-project/u", issuer->refresh_token_for("u"));
  issuer->set_display_name("u", "Ada");
  store->hold();  // the resumption waits on the keyring; set-up does not
  Result<std::shared_ptr<session::Auth>, std::string> made = setup(app, runtime, parts());
  ASSERT_TRUE(made);
  EXPECT_EQ(app.shared().get<session::Auth>(), *made);
  // With the keyring still held, the session shows its default status, so setup returned before
  // the resumption could finish.
  EXPECT_EQ((*made)->status(), AuthStatus{});
  store->release();

  // The resumption tells the screens twice: first signed in with no name yet, then again once the
  // name is known, under the next number.
  std::vector<json> views = await_events(2);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0], json::parse(R"({"number":1,"status":"signedIn","displayName":null})"));
  EXPECT_EQ(views[1], json::parse(R"({"number":2,"status":"signedIn","displayName":"Ada"})"));
  // The tray was told before the screens.
  EXPECT_EQ(app.tray()->state().sign_in_number, 2u);
  EXPECT_TRUE(app.tray()->state().signed_in);
  // The service's base lost its trailing "/".
  EXPECT_EQ((*made)->api().base_url, service.base_url());
}

TEST_F(AuthSetupTest, ABuildWithoutAKeyWarnsOnceAndStillStarts) {
  log::Capture capture;
  ASSERT_TRUE(setup(app, runtime, parts(std::nullopt)));
  // A recorded store call shows that the resumption has reached the keyring. The wait gives up
  // after about one second.
  for (int i = 0; i < 200 && store->calls().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(test::logged_lines(capture),
            std::vector<std::string>{"[WARN][tessary_lib::auth::commands] this build carries no desktop API "
                                     "key, so no sign-in can finish"});
  EXPECT_EQ(app.shared().get<session::Auth>()->provider().api_key, "");
}

TEST_F(AuthSetupTest, TheCommandsAnswerTheirForms) {
  ASSERT_TRUE(setup(app, runtime, parts()));
  for (int i = 0; i < 200 && store->calls().empty(); ++i) std::this_thread::sleep_for(5ms);
  dispatch::commands::Registry registry;
  add_commands(registry);
  dispatch::commands::Dispatcher dispatcher(std::move(registry), app, runtime);

  // Asking for the state takes a number each time, even when the status has not changed, so two
  // calls in a row answer 1 and 2.
  EXPECT_EQ(call(dispatcher, "auth_state"), R"({"number":1,"status":"signedOut","notice":null})");
  EXPECT_EQ(call(dispatcher, "auth_state"), R"({"number":2,"status":"signedOut","notice":null})");
  EXPECT_EQ(call(dispatcher, "auth_cancel_sign_in"), "null");

  auto auth = app.shared().get<session::Auth>();
  auth->set_signed_in(session::SignedOut{AuthNotice::TimedOut});
  std::size_t before = seen().size();
  // Signing out with nobody signed in keeps the standing notice instead of clearing it, and the
  // answer carries no number.
  EXPECT_EQ(call(dispatcher, "auth_sign_out"), R"({"status":"signedOut","notice":"timedOut"})");
  EXPECT_EQ(seen().size(), before);  // nothing changed, nobody told

  store->keep("Tessary/test-project/u", "r");
  auth->set_signed_in(
      session::SignedInRecord{.uid = "u", .refresh_token = "r", .generation = auth->next_generation()});
  EXPECT_EQ(call(dispatcher, "auth_sign_out"), R"({"status":"signedOut","notice":null})");
  // A real sign-out deletes the stored refresh token as well as the record in memory, or the next
  // start could resume the session.
  EXPECT_EQ(store->kept("Tessary/test-project/u"), std::nullopt);
  // The two auth_state calls took 1 and 2, so 5 means that two more numbers were drawn before this
  // view.
  EXPECT_EQ(seen().back(), json::parse(R"({"number":5,"status":"signedOut","notice":null})"));
  EXPECT_FALSE(app.tray()->state().signed_in);
}

// The tray goes by the view's number, not by arrival: after view 5 says signed in, view 4 with the
// default status leaves it alone. Both views are still sent on as events.
TEST_F(AuthSetupTest, ALateViewNeverPutsBackAnOlderTrayState) {
  on_auth_changed(app, AuthView{5, {AuthStatus::Kind::SignedIn, {}, {}}});
  on_auth_changed(app, AuthView{4, {}});
  EXPECT_TRUE(app.tray()->state().signed_in);
  EXPECT_EQ(seen().size(), 2u);  // the screens drop the late one themselves
}

}  // namespace
}  // namespace tessary::auth::commands
