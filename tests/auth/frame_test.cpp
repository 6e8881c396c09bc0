/*
 * Sends requests through the signed-in session to loopback doubles and checks what reaches the
 * service and what comes back. A request has its path and member checked, then gets an ID token,
 * renewed first if none is fresh; an unaccepted token is renewed and the request sent once more.
 * The result is an ApiAnswer or a CallError, and call_failure turns the latter into text or
 * nothing. Each test that needs a session builds its own AuthFixture, and the renewal counts
 * depend on whether sign_in was told to start with a fresh token.
 */
#include "auth/frame.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/log.h"
#include "platform/run_to_end.h"
#include "support/auth_fixture.h"

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;
using test::Reply;

ApiRequest post(std::string path, std::string body = "{}") {
  return ApiRequest{.path = std::move(path), .body = std::move(body), .method = Method::Post};
}

// Leaves the method and body at their defaults; the first FrameTest confirms that this goes out as
// a GET.
ApiRequest get(std::string path) { return ApiRequest{.path = std::move(path)}; }

// With no uid the request goes out for whoever is signed in; with one, it is sent only if that
// member is. It blocks, so it must be called from outside the runtime's own thread.
Result<ApiAnswer, CallError> call(test::AuthFixture& f, std::optional<std::string> uid, ApiRequest request) {
  return session::request_blocking(f.runtime, f.auth, std::move(uid), std::move(request));
}

TEST(ApiClientTest, TrailingSlashesOfTheBaseGo) {
  EXPECT_EQ(api::new_client(nullptr, "https://api.example/").base_url, "https://api.example");
  EXPECT_EQ(api::new_client(nullptr, "https://api.example//").base_url, "https://api.example");
  EXPECT_EQ(api::new_client(nullptr, "https://api.example").base_url, "https://api.example");
}

TEST(ProviderBasesTest, FixedPerBuild) {
  using firebase::ProviderBases;
  // A loopback service with no override gets this fixed pair, whatever port the service itself
  // uses: 47801 is not carried over.
  const ProviderBases local{"http://127.0.0.1:47804/v1", "http://127.0.0.1:47804/v1"};
  EXPECT_EQ(*firebase::bases_for("http://127.0.0.1:47801", ""), local);
  EXPECT_EQ(*firebase::bases_for("https://api.tessary.example", ""), firebase::public_bases());
  EXPECT_TRUE(firebase::public_bases().sign_in.starts_with("https://"));
  EXPECT_TRUE(firebase::public_bases().token.ends_with("/v1"));
  // An override replaces both bases and loses its trailing slash.
  EXPECT_EQ(*firebase::bases_for("http://127.0.0.1:1", "http://127.0.0.1:9/v1/"),
            (ProviderBases{"http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1"}));
  // An override is taken only when the service and the override are both on loopback. The last
  // case shows that the name localhost doesn't count; the address has to be written as a number.
  EXPECT_FALSE(firebase::bases_for("https://api.tessary.example", "http://127.0.0.1:9/v1"));
  EXPECT_FALSE(firebase::bases_for("http://127.0.0.1:1", "https://evil.example/v1"));
  EXPECT_FALSE(firebase::bases_for("http://127.0.0.1:1", "http://localhost:9/v1"));
}

TEST(FrameTest, ARequestCarriesTheBearerTheVersionAndTheBody) {
  test::AuthFixture f;
  // The third argument starts the session with a fresh ID token, so the request needs no renewal
  // first.
  f.sign_in("uid-1", std::nullopt, true);
  f.service.script("POST", "/v1/sync/addon", Reply::json(200, R"({"ok":true})"));
  ApiRequest request = post("/v1/sync/addon", R"({"a":1})");
  request.desktop_version = "1.2.3";
  auto r = call(f, "uid-1", request);
  ASSERT_TRUE(r) << r.error().debug();
  // The fields are the error code, the body, the Retry-After wait and the status. A success has an
  // empty code.
  EXPECT_EQ(*r, (ApiAnswer{"", R"({"ok":true})", std::nullopt, 200}));
  auto seen = f.service.received().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/sync/addon");
  EXPECT_EQ(seen.header("authorization"), "Bearer " + *f.auth->fresh_id_token());
  EXPECT_EQ(seen.header("x-tessary-desktop-version"), "1.2.3");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.body, R"({"a":1})");

  // No uid is named here, so the signed-in member's token is used. Without a version or a body,
  // neither header is sent.
  ASSERT_TRUE(call(f, std::nullopt, get("/v1/sync/addon/inbox")));
  seen = f.service.received().back();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.header("x-tessary-desktop-version"), "");
  EXPECT_EQ(seen.header("content-type"), "");
}

TEST(FrameTest, TheBaseAndThePathMeetWithOneSlash) {
  test::AuthFixture f;
  f.sign_in("uid-1", std::nullopt, true);
  // Both trailing slashes are stripped from the base and the path brings its own, so the joined
  // target has exactly one.
  ApiClient client = api::new_client(f.http, f.service.base_url() + "//");
  auto r = platform::runtime::run_to_end(
      f.runtime, api::send(client, get("/v1/sync/addon/inbox"), *f.auth->fresh_id_token()));
  ASSERT_TRUE(r);
  EXPECT_EQ(f.service.received().back().target, "/v1/sync/addon/inbox");
}

TEST(FrameTest, SignedOutOrAnotherMemberSendsNothing) {
  test::AuthFixture f;
  EXPECT_EQ(call(f, std::nullopt, get("/v1/x")).error(), CallError::signed_out());
  f.sign_in("uid-b");
  // A request meant for uid-a must not go out under uid-b's token, so it is answered as if nobody
  // were signed in.
  EXPECT_EQ(call(f, "uid-a", get("/v1/x")).error(), CallError::signed_out());
  EXPECT_TRUE(f.service.received().empty());
  // The session has no fresh token, so a renewal would show here if the member were checked after
  // the token.
  EXPECT_EQ(f.renewals(), 0u);
}

TEST(FrameTest, ABadPathIsRefusedBeforeAnythingIsSent) {
  test::AuthFixture f;
  f.sign_in("uid-1");
  // In order: no leading slash, a space, a broken percent escape, a fragment, raw bytes outside
  // ASCII, and a leading "@". Joined to the base, that last one would turn the service's host into
  // user info and send the request to another host.
  for (const char* path : {"v1/x", "/v1/a b", "/v1/%zz", "/v1/x#y", "/v1/\xc3\xa9", "@evil.example/v1"}) {
    auto r = call(f, "uid-1", get(path));
    ASSERT_FALSE(r);
    EXPECT_EQ(call_failure(r.error()), std::string(api::kBadPath));
  }
  EXPECT_TRUE(f.service.received().empty());
  // This session also starts without a fresh token, so a count of 0 shows that the path is checked
  // before any renewal.
  EXPECT_EQ(f.renewals(), 0u);
}

TEST(FrameTest, NoFreshTokenRenewsFirst) {
  test::AuthFixture f;
  f.sign_in("uid-1");
  f.service.script("GET", "/v1/x", Reply::json(200, "{}"));
  ASSERT_TRUE(call(f, "uid-1", get("/v1/x")));
  EXPECT_EQ(f.renewals(), 1u);
  ASSERT_TRUE(call(f, "uid-1", get("/v1/x")));
  // The first call's renewed token is still fresh, so the second call goes straight out and the
  // count stays at 1.
  EXPECT_EQ(f.renewals(), 1u);
}

TEST(FrameTest, AnUnacceptedTokenIsRenewedOnceAndSentAgain) {
  test::AuthFixture f;
  f.sign_in("uid-1", std::nullopt, true);
  f.issuer->revoke_id_tokens();  // the service no longer takes the session's token
  f.service.script("GET", "/v1/x", Reply::json(200, "fine"));
  // Queued replies are used up before the scripted one, so the first request gets the 401 and the
  // resend gets "fine".
  f.service.queue("GET", "/v1/x", {Reply::json(401, test::service_refusal("unauthenticated"))});
  auto r = call(f, "uid-1", get("/v1/x"));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->body, "fine");
  EXPECT_EQ(f.renewals(), 1u);
  EXPECT_EQ(f.service.count("/v1/x"), 2u);

  f.service.script("GET", "/v1/x", Reply::json(401, test::service_refusal("unauthenticated")));
  auto twice = call(f, "uid-1", get("/v1/x"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(call_failure(twice.error()), "401 unauthenticated");
  // Two requests from the first call plus two from this one.
  EXPECT_EQ(f.service.count("/v1/x"), 4u) << "no third request";
  // Being refused twice as unauthenticated fails the call but leaves the member signed in;
  // session_ended is what ends a sign-in.
  EXPECT_EQ(f.auth->uid(), "uid-1");
}

TEST(FrameTest, SessionEndedEndsTheSignInFirstOrSecondAnswer) {
  for (bool on_resend : {false, true}) {
    test::AuthFixture f;
    log::Capture capture;
    f.sign_in("uid-1", std::nullopt, true);
    // Puts a plain 401 in front, so that session_ended arrives only as the answer to the resend.
    // Otherwise the ended session is met on the first request.
    if (on_resend)
      f.service.queue("GET", "/v1/x", {Reply::json(401, test::service_refusal("unauthenticated"))});
    f.issuer->end_session("uid-1");
    auto r = call(f, "uid-1", get("/v1/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CallError::ended());
    // There is no failure text for an ended session: it is told through the status and the view
    // checked below.
    EXPECT_EQ(call_failure(r.error()), std::nullopt);
    EXPECT_EQ(f.auth->status(), (AuthStatus{AuthStatus::Kind::SignedOut, AuthNotice::SessionEnded, {}}));
    // The stored refresh token goes too, so a later start can't resume a session the service has
    // ended.
    EXPECT_FALSE(f.store->kept(f.target("uid-1")));
    EXPECT_EQ(f.views().back().status.notice, AuthNotice::SessionEnded);
    EXPECT_TRUE(
        capture.contains(log::Level::Info, "tessary_lib::auth::session", "the API answered session_ended"));
    EXPECT_EQ(f.service.count("/v1/x"), on_resend ? 2u : 1u);
  }
}

// Of these statuses only 401 becomes a failure. The rest, 500 and an unfollowed 302 among them,
// reach the caller as answers, and the caller has to look at the status.
TEST(FrameTest, AnswersAreSortedByStatus) {
  struct Case {
    Reply reply;
    std::optional<ApiAnswer> answer;
    std::optional<std::string> failure;
  };
  // With no readable code a 401 gives the text "401 " with its trailing space. The code is not
  // read from a 200, even if its body looks like a refusal. Retry-After is read as seconds and
  // capped at one day, so 999999 becomes 86400; the date form gives no wait at all.
  const Case cases[] = {
      {Reply::json(401, ""), std::nullopt, "401 "},
      {Reply{.status = 401, .body = "<html>", .content_type = "text/html"}, std::nullopt, "401 "},
      {Reply::json(401, test::service_refusal("other")), std::nullopt, "401 other"},
      {Reply::json(403, R"({"error":{"code":"install_owned","x":1},"y":2})"),
       ApiAnswer{"install_owned", R"({"error":{"code":"install_owned","x":1},"y":2})", std::nullopt, 403},
       std::nullopt},
      {Reply{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
       ApiAnswer{"", "<html>oops</html>", std::nullopt, 500}, std::nullopt},
      {Reply::json(200, test::service_refusal("not_me")),
       ApiAnswer{"", test::service_refusal("not_me"), std::nullopt, 200}, std::nullopt},
      {Reply::json(409, test::service_refusal("sync_anchor_mismatch")),
       ApiAnswer{"sync_anchor_mismatch", test::service_refusal("sync_anchor_mismatch"), std::nullopt, 409},
       std::nullopt},
      {Reply{.status = 503, .body = "", .headers = {{"Retry-After", "120"}}}, ApiAnswer{"", "", 120s, 503},
       std::nullopt},
      {Reply{.status = 429, .body = "", .headers = {{"Retry-After", "999999"}}},
       ApiAnswer{"", "", 86400s, 429}, std::nullopt},
      {Reply{.status = 503, .body = "", .headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
       ApiAnswer{"", "", std::nullopt, 503}, std::nullopt},
      {Reply{.status = 302, .body = "", .headers = {{"Location", "http://127.0.0.1:1/"}}},
       ApiAnswer{"", "", std::nullopt, 302}, std::nullopt},
  };
  for (const Case& c : cases) {
    test::AuthFixture f;
    f.sign_in("uid-1", std::nullopt, true);
    f.service.script("GET", "/v1/x", c.reply);
    auto r = call(f, "uid-1", get("/v1/x"));
    if (c.answer) {
      ASSERT_TRUE(r) << c.reply.body << ": " << r.error().debug();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r) << c.reply.body;
      EXPECT_EQ(call_failure(r.error()), c.failure);
    }
    // None of these answers, the 401s included, signs the member out.
    EXPECT_EQ(f.auth->uid(), "uid-1");
  }
}

TEST(FrameTest, TheRequestsTimeOutReplacesTheClients) {
  // 30 s and 160 s scaled down: a 1 s client and a 5.3 s request.
  test::AuthFixture f(test::AuthFixtureOptions{.timeout = 1000ms});
  f.sign_in("uid-1", std::nullopt, true);
  // The reply takes 1.5 s, between the client's limit of 1 s and the request's own 5.333 s, so the
  // same route answers one call and times out the other.
  f.service.script("POST", "/v1/sims/requests", Reply{.body = "{}", .delay = 1500ms});
  ApiRequest request = post("/v1/sims/requests");
  request.timeout = 5333ms;
  auto waited = call(f, "uid-1", request);
  ASSERT_TRUE(waited) << waited.error().debug();
  auto cut = call(f, "uid-1", post("/v1/sims/requests"));
  ASSERT_FALSE(cut);
  ASSERT_TRUE(call_failure(cut.error()));
  EXPECT_NE(call_failure(cut.error())->find("Timeout"), std::string::npos) << *call_failure(cut.error());
  // A time-out says nothing about the session, so the member stays signed in.
  EXPECT_EQ(f.auth->uid(), "uid-1");
}

TEST(FrameTest, AnAnswerOverTheCapIsUnreachable) {
  test::AuthFixture f;
  f.sign_in("uid-1", std::nullopt, true);
  // A body of exactly the cap is delivered whole. One byte more fails the call instead of handing
  // over a shortened body.
  f.service.script("GET", "/v1/fits", Reply::json(200, std::string(kApiAnswerCap, 'x')));
  f.service.script("GET", "/v1/over", Reply::json(200, std::string(kApiAnswerCap + 1, 'x')));
  auto fits = call(f, "uid-1", get("/v1/fits"));
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body.size(), kApiAnswerCap);
  auto over = call(f, "uid-1", get("/v1/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().api.kind, ApiError::Kind::Unreachable);
}

TEST(MemberRequestTest, SortsTheMemberAnswer) {
  struct Case {
    Reply reply;
    Result<std::optional<std::string>, ApiError> expected;
  };
  // Unlike a general request, this one treats 3xx and 5xx as unreachable and a 4xx as a refusal
  // with its code. The last body is valid JSON of 21 bytes followed by 1048576 spaces, so its size
  // alone makes it fail.
  const Case cases[] = {
      {Reply::json(200, R"({"displayName":"Ada","x":1})"), std::optional<std::string>("Ada")},
      {Reply::json(200, R"({"displayName":null})"), std::optional<std::string>()},
      {Reply::json(200, R"({})"), std::optional<std::string>()},
      {Reply::json(200, R"({"displayName":5})"),
       fail(ApiError::unreachable("the member answer could not be read"))},
      {Reply::json(404, test::service_refusal("no_member")), fail(ApiError::refused(404, "no_member"))},
      {Reply::json(401, "<html>"), fail(ApiError::refused(401, ""))},
      {Reply::json(503, ""), fail(ApiError::unreachable("503 Service Unavailable"))},
      {Reply::json(301, ""), fail(ApiError::unreachable("301 Moved Permanently"))},
      {Reply::json(200, R"({"displayName":"Ada"})" + std::string(1 << 20, ' ')),
       fail(ApiError::unreachable("the answer's body is larger than 1048576 bytes"))},
  };
  for (const Case& c : cases) {
    test::AuthFixture f;
    f.service.script("GET", "/v1/desktop/me", c.reply);
    auto r = platform::runtime::run_to_end(f.runtime, session::fetch_member_name(f.auth->api(), "token"));
    // Settles which side both results hold before the branches below read a value or an error from
    // them.
    ASSERT_EQ(r.ok(), c.expected.ok()) << c.reply.body.substr(0, 40);
    if (r)
      EXPECT_EQ(*r, *c.expected);
    else
      EXPECT_EQ(r.error(), c.expected.error());
    // The token is passed in by the caller and sent as it is; nobody is signed in to this fixture.
    EXPECT_EQ(f.service.received().back().header("authorization"), "Bearer token");
  }
}

TEST(MemberRequestTest, TheRealPeerAnswersItsMember) {
  test::AuthFixture f;
  f.issuer->set_display_name("uid-1", "Ada");
  // Nothing is scripted here, so the double judges the token itself: one from the issuer gets the
  // name, an unknown one a 401.
  std::string token = f.issuer->id_token_for("uid-1");
  auto r = platform::runtime::run_to_end(f.runtime, session::fetch_member_name(f.auth->api(), token));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Ada");
  auto refused =
      platform::runtime::run_to_end(f.runtime, session::fetch_member_name(f.auth->api(), "not issued"));
  EXPECT_EQ(refused.error(), ApiError::refused(401, "unauthenticated"));
}

TEST(ApiCallTest, AnswersAndFailuresAsTheCallerSeesThem) {
  test::AuthFixture f;
  auto api_call = make_api_call(f.runtime, f.auth);
  auto probe = make_sign_in_probe(f.auth);
  EXPECT_FALSE(probe->current_uid());
  auto signed_out = api_call->request("uid-1", get("/v1/x"));
  ASSERT_FALSE(signed_out);
  // A signed-out failure has no text, which lets a caller tell it from a real failure such as the
  // one at the end of this test.
  EXPECT_EQ(signed_out.error(), std::nullopt);

  f.sign_in("uid-1");
  EXPECT_EQ(probe->current_uid(), "uid-1");
  f.service.script("GET", "/v1/x", Reply::json(409, test::service_refusal("sync_anchor_mismatch")));
  auto answer = api_call->request("uid-1", get("/v1/x"));
  ASSERT_TRUE(answer);
  // A 409 is still an answer at this level, with its code ready for the caller to act on.
  EXPECT_EQ(answer->status, 409);
  EXPECT_EQ(answer->code, "sync_anchor_mismatch");

  f.provider.script("POST", "/v1/token", Reply::json(400, test::provider_refusal("QUOTA_EXCEEDED : later")));
  // Moves past the ID token's life, so the next request has to renew and meets the scripted
  // refusal. Its text is the provider's code without the part after " :".
  f.clock->advance(2h);
  auto refused = api_call->request(std::nullopt, get("/v1/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "QUOTA_EXCEEDED");
}

TEST(ApiCallTest, RenewRenewsAtOnceForTheSignedInMemberOnly) {
  test::AuthFixture f;
  log::Capture capture;
  auto api_call = make_api_call(f.runtime, f.auth);
  f.sign_in("uid-1", std::nullopt, true);
  std::string before = *f.auth->fresh_id_token();
  // Naming a member who isn't signed in does nothing, and no error comes back.
  api_call->renew("uid-2");
  EXPECT_EQ(f.renewals(), 0u);
  // The token is still fresh, but an explicit renewal goes ahead anyway and replaces it.
  api_call->renew("uid-1");
  EXPECT_EQ(f.renewals(), 1u);
  EXPECT_NE(*f.auth->fresh_id_token(), before);
  EXPECT_TRUE(capture.entries().empty());

  f.provider.script("POST", "/v1/token", Reply::json(503, ""));
  api_call->renew("uid-1");
  // The failed renewal is logged at info level; renew itself hands nothing back for the test to
  // check.
  EXPECT_TRUE(capture.contains(log::Level::Info, "tessary_lib",
                               "the sign-in could not be renewed: Unreachable(\"503 Service Unavailable\")"));
}

TEST(FrameDeathTest, ABlockingCallOnTheRuntimesOwnThreadIsFatal) {
  // The fixture starts threads, and this style runs the test binary anew for the child process
  // instead of carrying on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Blocking on the runtime's thread would hold up the very thread that has to run the awaited
  // request, so the call ends the process with code 101 instead of hanging. The fixture is built
  // inside the statement, so it lives in the child process.
  EXPECT_EXIT(
      {
        test::AuthFixture f;
        f.sign_in("uid-1", std::nullopt, true);
        auto task = [&]() -> asio::awaitable<void> {
          (void)session::request_blocking(f.runtime, f.auth, std::nullopt, get("/v1/x"));
          co_return;
        };
        asio::co_spawn(f.runtime.executor(), task(), asio::use_future).get();
      },
      ::testing::ExitedWithCode(101), "a blocking service call on the runtime's own thread");
  // renew_blocking waits in the same way and has to stop with the same message.
  EXPECT_EXIT(
      {
        test::AuthFixture f;
        f.sign_in("uid-1", std::nullopt, true);
        auto task = [&]() -> asio::awaitable<void> {
          (void)session::renew_blocking(f.runtime, f.auth);
          co_return;
        };
        asio::co_spawn(f.runtime.executor(), task(), asio::use_future).get();
      },
      ::testing::ExitedWithCode(101), "a blocking service call on the runtime's own thread");
}

}  // namespace
}  // namespace tessary::auth

namespace tessary::auth {
namespace {

// Makes requests fail in many ways with marked values in the path, query, key and provider body,
// then looks for those marks and the session's real tokens in the error's debug form, its failure
// text and the log messages.
TEST(FrameSecretsTest, NoFailureTextDebugFormOrLogLineHoldsAPathQueryKeyOrToken) {
  const std::string path = "/v1/SENTINELPATH?q=SENTINELQUERY";
  struct Case {
    const char* name;
    std::optional<Reply> service;
    std::optional<Reply> provider;
    bool stale;  // the session's token needs a renewal first
  };
  // One side is scripted in each row. Rows that script the provider start without a fresh token,
  // as otherwise no renewal would reach it. The 1.5 s delays outlast the fixture's 1 s limit and
  // so end as time-outs.
  const Case cases[] = {
      {"service cut", Reply{.body = std::string(100, 'x'), .cut_after = 5}, std::nullopt, false},
      {"service slow", Reply{.body = "{}", .delay = 1500ms}, std::nullopt, false},
      {"service refuses twice", Reply::json(401, test::service_refusal("unauthenticated")), std::nullopt,
       false},
      {"session ended", Reply::json(401, test::service_refusal("session_ended")), std::nullopt, false},
      {"provider cut", std::nullopt, Reply{.body = std::string(100, 'x'), .cut_after = 5}, true},
      {"provider slow", std::nullopt, Reply{.body = "{}", .delay = 1500ms}, true},
      {"provider ends", std::nullopt, Reply::json(400, test::provider_refusal("TOKEN_EXPIRED")), true},
      {"provider garbles", std::nullopt, Reply::json(200, R"({"id_token":"SENTINELBODY"})"), true},
  };
  for (const Case& c : cases) {
    test::AuthFixture f(test::AuthFixtureOptions{.timeout = 1000ms, .api_key = "SENTINELKEY"});
    log::Capture capture;
    f.sign_in("uid-1", std::nullopt, !c.stale);
    // The refresh token is copied out before the call, because the session-ended row deletes it
    // from the store.
    std::vector<std::string> secrets = {"SENTINELPATH", "SENTINELQUERY", "SENTINELKEY", "SENTINELBODY",
                                        *f.store->kept(f.target("uid-1"))};
    // Rows that start stale have no fresh token, so there is nothing to add for them.
    if (auto token = f.auth->fresh_id_token()) secrets.push_back(*token);
    if (c.service) f.service.script("GET", "/v1/SENTINELPATH", *c.service);
    if (c.provider) f.provider.script("POST", "/v1/token", *c.provider);
    auto r = call(f, "uid-1", get(path));
    // A row that succeeded would have no error text to search, so each one has to fail.
    ASSERT_FALSE(r) << c.name;
    // An ended session has no failure text; the empty string stands in and matches none of the
    // secrets.
    std::vector<std::string> texts = {r.error().debug(), call_failure(r.error()).value_or("")};
    for (const auto& entry : capture.entries()) texts.push_back(entry.message);
    for (const std::string& text : texts)
      for (const std::string& secret : secrets)
        EXPECT_EQ(text.find(secret), std::string::npos) << c.name << ": " << text;
  }
}

}  // namespace
}  // namespace tessary::auth
