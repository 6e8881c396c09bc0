// The browser sign-in attempt, with a scripted browser that follows the URL
// to the loopback listener, against the loopback doubles.

#include "auth/sign_in.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "auth/commands.h"
#include "auth/loopback.h"
#include "platform/log.h"
#include "platform/work.h"
#include "support/auth_fixture.h"
#include "support/doubles/web_origin_double.h"
#include "support/log_print.h"
#include "support/loopback_peer.h"

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;
using Kind = AuthStatus::Kind;

// The query value of a URL's parameter (no escapes in what these tests use
// but the redirect URI's).
std::string param(const std::string& url, const std::string& name) {
  std::size_t at = url.find(name + "=");
  if (at == std::string::npos) return {};
  std::size_t end = url.find('&', at);
  std::string value = url.substr(at + name.size() + 1,
                                 end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      out.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// GET of the target on 127.0.0.1:port; the whole answer.
std::string http_get(int port, const std::string& target) {
  test::Peer peer(port);
  if (!peer.connected()) return "refused";
  peer.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  return peer.read_all();
}

// A browser the attempt opens: it records the URL and then does what the
// test told it, on a thread of its own. One that signs in without reading
// sends the callback and then holds its connection open, unread, with a
// receive buffer and segments so small that the page cannot all be queued.
class ScriptedBrowser final : public session::UrlOpener {
 public:
  enum class Act { Nothing, SignIn, Refuse, SignInWithoutReading };
  explicit ScriptedBrowser(Act act) : act_(act) { opened = opened_.get_future().share(); }
  ~ScriptedBrowser() override {
    if (thread_.joinable()) thread_.join();
  }
  void fail_with(std::string text) { failure_ = std::move(text); }

  asio::awaitable<Status<std::string>> open(std::string url) override { co_return open_blocking(url); }
  Status<std::string> open_blocking(const std::string& url) {
    {
      std::lock_guard lock(mutex_);
      url_ = url;
    }
    opened_.set_value();
    if (failure_) return fail(*failure_);
    if (act_ != Act::Nothing) thread_ = std::thread([this, url] { follow(url); });
    return ok_unit;
  }

  std::string url() {
    std::lock_guard lock(mutex_);
    return url_;
  }
  // Where the web origin sent the browser back to.
  std::string callback() {
    std::lock_guard lock(mutex_);
    return callback_;
  }
  void await_opened() { opened.wait(); }
  // Closes the connection a browser that does not read holds open.
  void let_go() {
    std::lock_guard lock(mutex_);
    unread_.reset();
  }
  // The page the browser was shown.
  std::string page() { return page_.get_future().get(); }
  std::shared_future<void> opened;

 private:
  // Through the web origin's page, as a person at the browser would.
  void follow(const std::string& url) {
    auto back = test::follow_sign_in(
        url, act_ == Act::Refuse ? test::SignInChoice::Cancel : test::SignInChoice::Approve);
    if (!back.callback) {
      page_.set_value("the browser stopped: " + back.error);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      callback_ = *back.callback;
    }
    std::string rest = back.callback->substr(std::string("http://127.0.0.1:").size());
    std::size_t slash = rest.find('/');
    int port = std::stoi(rest.substr(0, slash));
    if (act_ == Act::SignInWithoutReading) {
      auto peer = std::make_unique<test::Peer>(port, 1, 200);
      peer->send("GET " + rest.substr(slash) + " HTTP/1.1\r\nHost: 127.0.0.1:" + rest.substr(0, slash) +
                 "\r\n\r\n");
      std::lock_guard lock(mutex_);
      unread_ = std::move(peer);
      return;
    }
    page_.set_value(http_get(port, rest.substr(slash)));
  }

  Act act_;
  std::optional<std::string> failure_;
  std::mutex mutex_;
  std::string url_;
  std::string callback_;
  std::promise<void> opened_;
  std::promise<std::string> page_;
  std::unique_ptr<test::Peer> unread_;
  std::thread thread_;
};

std::string page_of(loopback::PageOutcome outcome) {
  return loopback::answer_bytes("200 OK", loopback::render_page(outcome));
}

struct Attempt {
  explicit Attempt(ScriptedBrowser::Act act, std::chrono::milliseconds timeout = 600s,
                   std::chrono::milliseconds keyring_patience = session::kKeyringPatience)
      : browser(std::make_shared<ScriptedBrowser>(act)),
        f(test::AuthFixtureOptions{.opener = browser,
                                   .sign_in_timeout = timeout,
                                   .keyring_patience = keyring_patience,
                                   .web_origin = web.base_url(),
                                   .issuer = issuer}) {}
  std::future<AuthStatus> start() {
    return asio::co_spawn(f.runtime.executor(), session::sign_in(f.auth), asio::use_future);
  }
  std::vector<AuthStatus> statuses() {
    std::vector<AuthStatus> out;
    for (const AuthView& view : f.views()) out.push_back(view.status);
    return out;
  }
  std::shared_ptr<test::Issuer> issuer = std::make_shared<test::Issuer>();
  test::WebOriginDouble web{issuer};
  std::shared_ptr<ScriptedBrowser> browser;
  test::AuthFixture f;
};

constexpr const char* kMember = test::WebOriginDouble::kMemberUid;

const AuthStatus kSigningIn{Kind::SigningIn, {}, {}};
AuthStatus signed_out(AuthNotice notice) { return {Kind::SignedOut, notice, {}}; }
std::string info(const std::string& text) { return "[INFO][tessary_lib::auth::session] " + text; }
std::string warn(const std::string& text) { return "[WARN][tessary_lib::auth::session] " + text; }

TEST(PkceTest, TheChallengeOfTheStandardsExample) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  Pkce a = new_pkce();
  Pkce b = new_pkce();
  for (const std::string& text : {a.state, a.code_verifier, a.code_challenge}) {
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
  }
  EXPECT_NE(a.state, a.code_verifier);
  EXPECT_NE(a.state, b.state);
  EXPECT_EQ(a.code_challenge, code_challenge(a.code_verifier));
}

TEST(SignInUrlTest, FourPairsInOrderAfterTheOriginsOwnQuery) {
  EXPECT_EQ(
      sign_in_url("http://127.0.0.1:47802", "http://127.0.0.1:5/callback", "S-_", "C"),
      "http://127.0.0.1:47802/desktop/sign-in?redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback&state=S-_&"
      "code_challenge=C&code_challenge_method=S256");
  EXPECT_EQ(sign_in_url("https://web.example/app?lang=en", "r", "s", "c"),
            "https://web.example/desktop/sign-in?lang=en&redirect_uri=r&state=s&code_challenge=c&"
            "code_challenge_method=S256");
}

TEST(SignInTest, ASuccessKeepsWritesThePageAndSignsIn) {
  Attempt a(ScriptedBrowser::Act::SignIn);
  a.f.issuer->set_display_name(kMember, "Ada");
  a.f.store->keep(a.f.target("someone-else"), "r-old");
  log::Capture capture;
  AuthStatus status = a.start().get();
  EXPECT_EQ(status, (AuthStatus{Kind::SignedIn, {}, "Ada"}));
  EXPECT_EQ(a.statuses(), (std::vector<AuthStatus>{kSigningIn, status}));
  std::string page = a.browser->page();
  EXPECT_TRUE(page == page_of(loopback::PageOutcome::SignedIn)) << page.substr(0, 200);
  EXPECT_TRUE(a.f.store->kept(a.f.target(kMember)));
  EXPECT_FALSE(a.f.store->kept(a.f.target("someone-else")));
  EXPECT_TRUE(a.f.auth->fresh_id_token());
  EXPECT_EQ(test::logged_lines(capture),
            (std::vector<std::string>{info("sign-in started"), info("signed in")}));

  // No secret of the attempt reached a line, an event or the answer.
  std::string url = a.browser->url();
  const std::string secrets[] = {param(url, "state"), param(url, "code_challenge"),
                                 param(a.browser->callback(), "code"), *a.f.store->kept(a.f.target(kMember)),
                                 *a.f.auth->fresh_id_token()};
  std::string seen = serialize_status(status);
  for (const AuthView& view : a.f.views()) seen += serialize_view(view);
  for (const std::string& line : test::logged_lines(capture)) seen += line;
  for (const std::string& secret : secrets) EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  // The verifier left only in the token request, and matched the challenge.
  nlohmann::json exchanged = nlohmann::json::parse(a.f.service.received().front().body);
  EXPECT_EQ(code_challenge(exchanged["codeVerifier"].get<std::string>()), param(url, "code_challenge"));
  EXPECT_EQ(exchanged["redirectUri"], param(url, "redirect_uri"));
}

TEST(SignInTest, EndsWithoutACompletedSignIn) {
  struct Case {
    const char* name;
    ScriptedBrowser::Act act;
    std::function<void(Attempt&)> arrange;
    AuthNotice notice;
    std::optional<loopback::PageOutcome> page;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"the browser refuses",
       ScriptedBrowser::Act::Refuse,
       [](Attempt&) {},
       AuthNotice::Cancelled,
       loopback::PageOutcome::Cancelled,
       {info("sign-in started"), info("sign-in was cancelled in the browser")}},
      {"the browser cannot be opened",
       ScriptedBrowser::Act::Nothing,
       [](Attempt& a) { a.browser->fail_with("no handler for http"); },
       AuthNotice::Failed,
       std::nullopt,
       {info("sign-in started"), warn("sign-in could not open the browser: no handler for http")}},
      {"the token route is down",
       ScriptedBrowser::Act::SignIn,
       [](Attempt& a) { a.f.service.script("POST", "/v1/desktop/token", test::Reply::json(503, "")); },
       AuthNotice::Unreachable,
       loopback::PageOutcome::Unreachable,
       {info("sign-in started"),
        warn("the token route refused the sign-in: Unreachable(\"503 Service Unavailable\")")}},
      {"the session ended",
       ScriptedBrowser::Act::SignIn,
       [](Attempt& a) {
         a.f.service.script("POST", "/v1/desktop/token",
                            test::Reply::json(401, test::service_refusal("session_ended")));
       },
       AuthNotice::SessionEnded,
       loopback::PageOutcome::SignedOut,
       {info("sign-in started"),
        warn("the token route refused the sign-in: Refused { status: 401, code: \"session_ended\" }")}},
      {"the provider refuses",
       ScriptedBrowser::Act::SignIn,
       [](Attempt& a) {
         a.f.provider.script("POST", "/v1/accounts:signInWithCustomToken",
                             test::Reply::json(400, test::provider_refusal("USER_DISABLED")));
       },
       AuthNotice::Failed,
       loopback::PageOutcome::Failed,
       {info("sign-in started"), warn("Firebase Auth refused the sign-in: Ended(\"USER_DISABLED\")")}},
      {"keeping fails",
       ScriptedBrowser::Act::SignIn,
       [](Attempt& a) { a.f.store->fail_writes(true); },
       AuthNotice::Failed,
       loopback::PageOutcome::Failed,
       {info("sign-in started"), warn("the sign-in could not be kept: the keyring is locked")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attempt a(c.act);
    c.arrange(a);
    log::Capture capture;
    AuthStatus status = a.start().get();
    EXPECT_EQ(status, signed_out(c.notice));
    EXPECT_EQ(a.statuses(), (std::vector<AuthStatus>{kSigningIn, status}));
    if (c.page) {
      std::string page = a.browser->page();
      EXPECT_TRUE(page == page_of(*c.page)) << page.substr(0, 200);
    }
    EXPECT_EQ(test::logged_lines(capture), c.lines);
    EXPECT_FALSE(a.f.store->kept(a.f.target(kMember)));
    // The listener is closed: the redirect URI is refused now.
    std::string redirect = param(a.browser->url(), "redirect_uri");
    int port = std::stoi(redirect.substr(std::string("http://127.0.0.1:").size()));
    EXPECT_EQ(http_get(port, "/callback"), "refused");
  }
}

TEST(SignInTest, WithNoKeyringTheFailedStatusSaysWhy) {
  Attempt a(ScriptedBrowser::Act::SignIn);
  a.f.store->lack_keyring(true);
  log::Capture capture;
  AuthStatus status = a.start().get();
  EXPECT_EQ(status, (AuthStatus{Kind::SignedOut, AuthNotice::Failed, {}, AuthReason::NoKeyring}));
  EXPECT_EQ(serialize_status(status), R"({"status":"signedOut","notice":"failed","reason":"noKeyring"})");
  EXPECT_EQ(a.f.views().back().status, status);
  EXPECT_EQ(test::logged_lines(capture),
            (std::vector<std::string>{
                info("sign-in started"),
                warn("the sign-in could not be kept: no keyring (Secret Service) is running")}));
  // Any other keep that fails says only that it failed ("keeping fails" above).
}

TEST(SignInTest, WithNoBrowserActivityItTimesOut) {
  Attempt a(ScriptedBrowser::Act::Nothing, 300ms);
  log::Capture capture;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(a.start().get(), signed_out(AuthNotice::TimedOut));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);
  EXPECT_EQ(test::logged_lines(capture),
            (std::vector<std::string>{info("sign-in started"), info("sign-in timed out")}));
}

TEST(SignInTest, ACancelWhileWaitingForTheBrowserEndsItAndASecondCallChangesNothing) {
  Attempt a(ScriptedBrowser::Act::Nothing);
  a.f.auth->set_signed_in(session::SignedOut{AuthNotice::Failed});  // an old notice is dropped
  auto running = a.start();
  a.browser->await_opened();
  EXPECT_EQ(a.f.auth->status(), kSigningIn);
  EXPECT_EQ(a.f.runtime.block_on(session::sign_in(a.f.auth)), kSigningIn);  // the running one stays
  EXPECT_EQ(running.wait_for(100ms), std::future_status::timeout);
  // The answer is the status as it is now: still signingIn, unless the
  // attempt's own thread ended it first.
  AuthStatus answered = a.f.runtime.block_on(a.f.auth->sign_out());
  EXPECT_TRUE(answered == kSigningIn || answered == signed_out(AuthNotice::Cancelled));
  EXPECT_EQ(running.get(), signed_out(AuthNotice::Cancelled));
  a.f.auth->cancel_attempt();  // after the end: nothing
  EXPECT_EQ(a.f.auth->status(), signed_out(AuthNotice::Cancelled));
}

TEST(SignInTest, ACancelPressedAsSoonAsTheScreensShowSigningInIsNotLost) {
  // The browser would sign in: a cancel that found no signal to send would
  // leave the member signed in and kept.
  Attempt a(ScriptedBrowser::Act::SignIn);
  std::atomic<int> cancels{0};
  a.f.auth->set_notifier([&a, &cancels](const AuthView& view) {
    {
      std::lock_guard lock(a.f.notified_mutex);
      a.f.notified.push_back(view);
    }
    if (view.status == kSigningIn && cancels++ == 0) a.f.auth->cancel_attempt();
  });
  log::Capture capture;
  AuthStatus status = a.start().get();
  EXPECT_EQ(status, signed_out(AuthNotice::Cancelled));
  EXPECT_EQ(cancels.load(), 1);
  EXPECT_EQ(a.statuses(), (std::vector<AuthStatus>{kSigningIn, status}));
  EXPECT_EQ(test::logged_lines(capture),
            (std::vector<std::string>{info("sign-in started"), info("sign-in cancelled in the app")}));
  EXPECT_EQ(a.f.service.count("/v1/desktop/token"), 0u);
  EXPECT_TRUE(a.f.store->calls().empty());
  a.f.auth->cancel_attempt();  // nothing is left to cancel
  EXPECT_EQ(a.f.auth->status(), signed_out(AuthNotice::Cancelled));
}

TEST(SignInTest, APageTheBrowserNeverReadsHoldsTheAttemptOnlyForTheWriteTime) {
  Attempt a(ScriptedBrowser::Act::SignInWithoutReading);
  a.f.issuer->set_display_name(kMember, "Ada");
  auto started = std::chrono::steady_clock::now();
  auto running = a.start();
  // Far past the write's 10 s, so that a slow machine does not fail it: an
  // unbounded write never ends at all.
  if (running.wait_for(60s) != std::future_status::ready) {
    a.browser->let_go();  // a write without a bound ends once the peer is gone
    FAIL() << "the attempt still runs 60 s after it started";
  }
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(running.get(), (AuthStatus{Kind::SignedIn, {}, "Ada"}));
  // The page was really held up (else this shows nothing).
  EXPECT_GE(took, 9s);
  EXPECT_TRUE(a.f.store->kept(a.f.target(kMember)));
}

TEST(SignInTest, ACancelDuringTheCompletionWinsAndShowsTheCancelledPage) {
  Attempt a(ScriptedBrowser::Act::SignIn);
  a.f.service.script("POST", "/v1/desktop/token",
                     test::Reply{.status = 200, .body = R"({"customToken":"x"})", .delay = 2s});
  auto running = a.start();
  while (a.f.service.count("/v1/desktop/token") == 0) std::this_thread::sleep_for(5ms);
  a.f.auth->cancel_attempt();
  EXPECT_EQ(running.get(), signed_out(AuthNotice::Cancelled));
  std::string page = a.browser->page();
  EXPECT_TRUE(page == page_of(loopback::PageOutcome::Cancelled)) << page.substr(0, 200);
  EXPECT_FALSE(a.f.store->kept(a.f.target(kMember)));
}

TEST(SignInTest, ACancelAfterTheCompletionButBeforeTheSlotIsClearedStillWins) {
  Attempt a(ScriptedBrowser::Act::SignIn);
  // The member request is the completion's last await: hold it, cancel, let
  // it answer. The cancel is ready together with the result and is looked at
  // first.
  a.f.service.script("GET", "/v1/desktop/me", test::Reply{.status = 200, .body = "{}", .delay = 1s});
  auto running = a.start();
  while (a.f.service.count("/v1/desktop/me") == 0) std::this_thread::sleep_for(5ms);
  a.f.auth->cancel_attempt();
  EXPECT_EQ(running.get(), signed_out(AuthNotice::Cancelled));
  EXPECT_FALSE(a.f.store->kept(a.f.target(kMember)));
}

// The sign-in command through the dispatcher, which holds the work gate for
// the whole attempt; the answer comes as JSON text.
struct GatedCommand {
  explicit GatedCommand(Attempt& a) : dispatcher(registry_of(), app_of(a), a.f.runtime, gate) {
    EXPECT_TRUE(dispatcher.invoke_handler(
        "auth_sign_in", nlohmann::json::object(),
        [this](dispatch::commands::Answer r) { answer.set_value(r ? r->dump() : r.error()); }));
  }
  static dispatch::commands::Registry registry_of() {
    dispatch::commands::Registry registry;
    commands::add_commands(registry);
    return registry;
  }
  dispatch::app::App& app_of(Attempt& a) {
    app.shared().put(a.f.auth);
    return app;
  }
  dispatch::app::App app;
  platform::work::WorkGate gate;
  std::promise<std::string> answer;
  dispatch::commands::Dispatcher dispatcher;
};

TEST(SignInTest, ACancelWhileTheKeyringHoldsTheKeepEndsTheAttemptAndTakesTheKeepBack) {
  Attempt a(ScriptedBrowser::Act::SignIn);
  a.f.store->hold();  // as an unanswered unlock prompt would
  GatedCommand command(a);
  a.f.store->await_held_call();  // the keep's write
  a.f.auth->cancel_attempt();
  auto answered = command.answer.get_future();
  if (answered.wait_for(10s) != std::future_status::ready) {
    a.f.store->release();
    answered.wait();  // it ends before the fixture it tells does
    FAIL() << "the cancel did not reach an attempt waiting on the keyring";
  }
  EXPECT_EQ(answered.get(), R"({"status":"signedOut","notice":"cancelled"})");
  EXPECT_TRUE(command.gate.try_hold());
  std::string page = a.browser->page();
  EXPECT_TRUE(page == page_of(loopback::PageOutcome::Cancelled)) << page.substr(0, 200);
  // The keyring answers after the cancel: what it kept is deleted again.
  a.f.store->release();
  a.f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_FALSE(a.f.store->kept(a.f.target(kMember)));
  EXPECT_EQ(a.f.store->calls().back(), "remove " + a.f.target(kMember));
}

TEST(SignInTest, AKeepTheKeyringNeverAnswersEndsFailedOnceItsPatienceHasPassed) {
  Attempt a(ScriptedBrowser::Act::SignIn, 600s, 300ms);
  a.f.store->hold();
  log::Capture capture;
  auto running = a.start();
  if (running.wait_for(10s) != std::future_status::ready) {
    a.f.store->release();
    running.wait();  // it ends before the fixture it tells does
    FAIL() << "the attempt still waits on the keyring";
  }
  EXPECT_EQ(running.get(), signed_out(AuthNotice::Failed));
  EXPECT_EQ(
      test::logged_lines(capture),
      (std::vector<std::string>{info("sign-in started"),
                                warn("the sign-in could not be kept: the keyring did not answer in time")}));
  std::string page = a.browser->page();
  EXPECT_TRUE(page == page_of(loopback::PageOutcome::Failed)) << page.substr(0, 200);
  a.f.store->release();
  a.f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_FALSE(a.f.store->kept(a.f.target(kMember)));
}

// A sending end that, once sent on, first lets the test's time pass (the
// attempt may end meanwhile) and only then sends on the attempt's own.
class LateSender final : public session::CancelSender {
 public:
  LateSender(std::unique_ptr<session::CancelSender> real, std::function<void()> before)
      : real_(std::move(real)), before_(std::move(before)) {}
  void send() override {
    before_();
    real_->send();
  }

 private:
  std::unique_ptr<session::CancelSender> real_;
  std::function<void()> before_;
};

TEST(SignInTest, ACancelThatFoundTheSendingEndIsNeverLostToTheAttemptsEnd) {
  Attempt a(ScriptedBrowser::Act::Nothing);
  auto running = a.start();
  a.browser->await_opened();
  std::promise<void> sending;
  a.f.auth->put_attempt(std::make_unique<LateSender>(a.f.auth->take_attempt(), [&a, &sending] {
    sending.set_value();
    // Long enough for the browser's callback, the completion and the keep,
    // unless the attempt has to wait for this cancel to be sent.
    auto until = std::chrono::steady_clock::now() + 1500ms;
    while (a.f.auth->status() == kSigningIn && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
  }));
  std::thread cancel([&a] { a.f.auth->cancel_attempt(); });
  sending.get_future().wait();
  auto back = test::follow_sign_in(a.browser->url(), test::SignInChoice::Approve);
  ASSERT_TRUE(back.callback) << back.error;
  std::string rest = back.callback->substr(std::string("http://127.0.0.1:").size());
  std::size_t slash = rest.find('/');
  auto page = std::async(std::launch::async, [rest, slash] {
    return http_get(std::stoi(rest.substr(0, slash)), rest.substr(slash));
  });
  EXPECT_EQ(running.get(), signed_out(AuthNotice::Cancelled));
  cancel.join();
  EXPECT_TRUE(page.get() == page_of(loopback::PageOutcome::Cancelled));
  EXPECT_FALSE(a.f.store->kept(a.f.target(kMember)));
}

TEST(SignInTest, TheCommandHoldsTheWorkGateForTheWholeAttempt) {
  Attempt a(ScriptedBrowser::Act::Nothing);
  dispatch::app::App app;
  app.shared().put(a.f.auth);
  platform::work::WorkGate gate;
  dispatch::commands::Registry registry;
  commands::add_commands(registry);
  dispatch::commands::Dispatcher dispatcher(std::move(registry), app, a.f.runtime, gate);
  std::promise<std::string> answer;
  ASSERT_TRUE(dispatcher.invoke_handler(
      "auth_sign_in", nlohmann::json::object(),
      [&answer](dispatch::commands::Answer r) { answer.set_value(r ? r->dump() : r.error()); }));
  a.browser->await_opened();
  EXPECT_FALSE(gate.try_hold());
  a.f.auth->cancel_attempt();
  EXPECT_EQ(answer.get_future().get(), R"({"status":"signedOut","notice":"cancelled"})");
  EXPECT_TRUE(gate.try_hold());
}

}  // namespace
}  // namespace tessary::auth
