// The completion of a browser sign-in against the loopback doubles: every
// row of its failure table, with its exact log line.

#include "auth/completion.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/run_to_end.h"
#include "support/auth_fixture.h"
#include "support/log_print.h"

namespace tessary::auth::session {
namespace {

using test::Reply;
constexpr const char* kToken = "/v1/desktop/token";
constexpr const char* kSignIn = "/v1/accounts:signInWithCustomToken";
constexpr const char* kMe = "/v1/desktop/me";
// Codes are issued for this verifier's challenge and exchanged with the verifier itself, so both
// helpers below have to use the same constant.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// Given when the code is issued and again when it is exchanged. The tests call the completion
// directly, so nothing has to listen at this address.
constexpr const char* kRedirect = "http://127.0.0.1:5/callback";

// Adds the level and target that a printed log line starts with, so the tables below hold only the
// message.
std::string warn(const std::string& text) { return "[WARN][tessary_lib::auth::session] " + text; }
std::string info(const std::string& text) { return "[INFO][tessary_lib::auth::session] " + text; }

// The static helpers take the fixture to work on, so table tests can build a new one for each row,
// while complete() runs on the shared member.
class CompletionTest : public ::testing::Test {
 protected:
  // A code the web origin handed out for member "u" with the attempt's challenge.
  Result<CompletedSignIn, AuthNotice> complete() { return complete_with(f, code_for(f)); }
  static std::string code_for(test::AuthFixture& g) {
    return g.issuer->issue_code("u", test::Issuer::challenge_of(kVerifier), kRedirect);
  }
  // Runs the whole completion on the fixture's runtime and blocks the test thread until it has a
  // result.
  static Result<CompletedSignIn, AuthNotice> complete_with(test::AuthFixture& g, const std::string& code) {
    return platform::runtime::run_to_end(
        g.runtime, complete_sign_in(g.auth->api(), g.auth->provider(), code, kVerifier, kRedirect));
  }
  test::AuthFixture f;
};

// The completion calls the token route, then the provider, then the member route. Each row scripts
// one of them to fail and leaves the others working, so a row for a later step also shows that the
// earlier steps went through.
TEST_F(CompletionTest, EveryFailureEndsWithItsNoticeAndOneLine) {
  struct Case {
    const char* name;
    const char* route;  // scripted; the others answer as real peers
    Reply reply;
    AuthNotice notice;
    std::string line;
  };
  // Some rows differ by little. "session_ended " with a trailing space is not the known code, so
  // it ends as Failed. A 302 from the token route counts as Unreachable, but from the provider as
  // a refusal and so Failed. A provider message is cut at its " :", so "INVALID_CUSTOM_TOKEN :
  // bad" is logged without "bad". An ending code such as USER_DISABLED is logged as Ended, yet the
  // notice is still Failed, as no session exists yet to end.
  const Case cases[] = {
      {"token: no customToken", kToken, Reply::json(200, "{}"), AuthNotice::Unreachable,
       warn("the token route refused the sign-in: Unreachable(\"the token answer could not be read\")")},
      {"token: a number", kToken, Reply::json(200, R"({"customToken":5})"), AuthNotice::Unreachable,
       warn("the token route refused the sign-in: Unreachable(\"the token answer could not be read\")")},
      {"token: session ended", kToken, Reply::json(401, test::service_refusal("session_ended")),
       AuthNotice::SessionEnded,
       warn("the token route refused the sign-in: Refused { status: 401, code: \"session_ended\" }")},
      {"token: another 401", kToken, Reply::json(401, test::service_refusal("session_ended ")),
       AuthNotice::Failed,
       warn("the token route refused the sign-in: Refused { status: 401, code: \"session_ended \" }")},
      {"token: 401 not JSON", kToken, Reply::json(401, "nope"), AuthNotice::Failed,
       warn("the token route refused the sign-in: Refused { status: 401, code: \"\" }")},
      {"token: 403", kToken, Reply::json(403, ""), AuthNotice::Failed,
       warn("the token route refused the sign-in: Refused { status: 403, code: \"\" }")},
      {"token: 503", kToken, Reply::json(503, ""), AuthNotice::Unreachable,
       warn("the token route refused the sign-in: Unreachable(\"503 Service Unavailable\")")},
      {"token: 302", kToken, Reply::json(302, ""), AuthNotice::Unreachable,
       warn("the token route refused the sign-in: Unreachable(\"302 Found\")")},
      {"provider: other code", kSignIn,
       Reply::json(400, test::provider_refusal("INVALID_CUSTOM_TOKEN : bad")), AuthNotice::Failed,
       warn("Firebase Auth refused the sign-in: Refused(\"INVALID_CUSTOM_TOKEN\")")},
      {"provider: ending code", kSignIn, Reply::json(400, test::provider_refusal("USER_DISABLED")),
       AuthNotice::Failed, warn("Firebase Auth refused the sign-in: Ended(\"USER_DISABLED\")")},
      {"provider: 503", kSignIn, Reply::json(503, ""), AuthNotice::Unreachable,
       warn("Firebase Auth refused the sign-in: Unreachable(\"503 Service Unavailable\")")},
      {"provider: 400 not JSON", kSignIn, Reply::json(400, "<html>"), AuthNotice::Failed,
       warn("Firebase Auth refused the sign-in: Refused(\"400 Bad Request\")")},
      {"provider: 302", kSignIn, Reply::json(302, ""), AuthNotice::Failed,
       warn("Firebase Auth refused the sign-in: Refused(\"302 Found\")")},
      {"provider: unreadable", kSignIn, Reply::json(200, R"({"idToken":1})"), AuthNotice::Unreachable,
       warn("Firebase Auth refused the sign-in: Unreachable(\"the sign-in answer could not be read\")")},
      {"provider: no sub", kSignIn,
       Reply::json(200, R"({"idToken":"e30.eyJuYW1lIjoieCJ9.s","refreshToken":"r","expiresIn":"3600"})"),
       AuthNotice::Failed, warn("Firebase Auth refused the sign-in: Refused(\"an ID token with no uid\")")},
      {"member: 500", kMe, Reply::json(500, ""), AuthNotice::Unreachable,
       warn("the member's name could not be read: 500 Internal Server Error")},
      {"member: a number", kMe, Reply::json(200, R"({"displayName":5})"), AuthNotice::Unreachable,
       warn("the member's name could not be read: the member answer could not be read")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps scripted replies and request counts from carrying over to
    // the next.
    test::AuthFixture g;
    (std::string(c.route) == kSignIn ? static_cast<test::HttpDouble&>(g.provider) : g.service)
        .script("POST", c.route, c.reply);
    // The script call above registers the reply for POST, but the member route is read with GET,
    // so its rows are registered again under that method.
    if (std::string(c.route) == kMe) g.service.script("GET", kMe, c.reply);
    log::Capture capture;
    auto done = complete_with(g, code_for(g));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.notice);
    // Comparing the whole list also catches a second line, such as one failure being logged at two
    // levels.
    EXPECT_EQ(test::logged_lines(capture), std::vector<std::string>{c.line});
    // Without a uid the completion stops at the provider's answer, so the member route must not
    // have been asked.
    if (std::string(c.name) == "provider: no sub") {
      EXPECT_EQ(g.service.count(kMe), 0u);
    }
  }
}

// Counterpart of the member rows above: a 404 or 401 from the member route costs only the name and
// is logged at info level, while a 500 or an unreadable name fails the sign-in.
TEST_F(CompletionTest, AMemberRouteRefusalSignsInWithoutAName) {
  struct Case {
    Reply reply;
    // Empty where the route answered properly and the member simply has no name, whether the field
    // is null or absent.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {Reply::json(404, test::service_refusal("not_found")),
       {info("the member's name was not read: Refused { status: 404, code: \"not_found\" }")}},
      {Reply::json(401, ""), {info("the member's name was not read: Refused { status: 401, code: \"\" }")}},
      // An ended session is not the completion's to judge: the first service
      // call after it ends the sign-in.
      {Reply::json(401, test::service_refusal("session_ended")),
       {info("the member's name was not read: Refused { status: 401, code: \"session_ended\" }")}},
      {Reply::json(200, "{}"), {}},
      {Reply::json(200, R"({"displayName":null})"), {}},
  };
  for (const Case& c : cases) {
    test::AuthFixture g;
    g.service.script("GET", kMe, c.reply);
    log::Capture capture;
    auto done = complete_with(g, code_for(g));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->uid, "u");
    EXPECT_EQ(done->display_name, std::nullopt);
    EXPECT_EQ(test::logged_lines(capture), c.lines);
  }
}

TEST_F(CompletionTest, ASuccessCarriesThePeersValuesAndSendsOnlyWhatItShould) {
  f.issuer->set_display_name("u", "Ada");
  // Leading zeros are accepted, so this must come out as 3600 below.
  f.issuer->set_lifetime("0003600");
  log::Capture capture;
  std::string code = code_for(f);
  auto done = complete_with(f, code);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->uid, "u");
  EXPECT_EQ(done->display_name, "Ada");
  EXPECT_EQ(done->lifetime_seconds, 3600u);
  // The issuer made these tokens and can say whose they are, so the test need not know their text.
  EXPECT_EQ(f.issuer->uid_of_refresh_token(done->refresh_token), "u");
  EXPECT_EQ(f.issuer->uid_of_id_token(done->id_token), "u");
  EXPECT_TRUE(capture.entries().empty());

  // The code exchange is the first request the service gets, hence front().
  auto exchanged = f.service.received().front();
  EXPECT_EQ(exchanged.path, kToken);
  // The body is compared as text, so the order of the fields and the lack of spaces are checked
  // too.
  EXPECT_EQ(exchanged.body, R"({"code":")" + code + R"(","codeVerifier":")" + kVerifier +
                                R"(","redirectUri":"http://127.0.0.1:5/callback"})");
  // No ID token exists yet at the exchange, so there is no bearer to send; the version header is
  // left out as well.
  EXPECT_EQ(exchanged.header("authorization"), "");
  EXPECT_EQ(exchanged.header("x-tessary-desktop-version"), "");
  EXPECT_EQ(exchanged.header("content-type"), "application/json");
  EXPECT_EQ(f.provider.received().front().target, std::string(kSignIn) + "?key=test-key");
}

TEST_F(CompletionTest, ABuildWithoutAKeyStillSignsInWithNothingAfterTheKeyParameter) {
  // The provider here takes the empty key, as a development provider may;
  // what a real one answers is classified as any other answer.
  test::AuthFixture keyless(test::AuthFixtureOptions{.api_key = ""});
  auto done = complete_with(keyless, code_for(keyless));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->uid, "u");
  // The missing key causes neither a retry nor an early stop: one request goes out, with the
  // parameter present but empty.
  ASSERT_EQ(keyless.provider.received().size(), 1u);
  EXPECT_EQ(keyless.provider.received().front().target, std::string(kSignIn) + "?key=");

  // A provider that wants a key refuses, and the attempt ends failed.
  test::AuthFixture refused(test::AuthFixtureOptions{.api_key = ""});
  refused.provider.script("POST", kSignIn, Reply::json(400, test::provider_refusal("API_KEY_INVALID")));
  log::Capture capture;
  auto failed = complete_with(refused, code_for(refused));
  ASSERT_FALSE(failed);
  // The provider did answer, so the notice is Failed and not Unreachable.
  EXPECT_EQ(failed.error(), AuthNotice::Failed);
  EXPECT_EQ(
      test::logged_lines(capture),
      std::vector<std::string>{warn("Firebase Auth refused the sign-in: Refused(\"API_KEY_INVALID\")")});
}

TEST_F(CompletionTest, TheLifetimeIsReadAsAnUnsignedDecimalAndClampedOnlyWhenRecorded) {
  struct Case {
    const char* expires_in;
    std::uint64_t seconds;
  };
  // The whole string must be digits, with one leading "+" allowed; a sign, space, unit or fraction
  // makes the lifetime 0 without failing the sign-in. 18446744073709551615 is the largest 64-bit
  // value and is kept, while one more reads as 0 rather than wrapping or being capped.
  const Case cases[] = {{"3600", 3600},
                        {"+3600", 3600},
                        {"", 0},
                        {"-1", 0},
                        {"3600s", 0},
                        {" 3600", 0},
                        {"36.5", 0},
                        {"18446744073709551616", 0},
                        {"18446744073709551615", 18446744073709551615u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_in);
    f.issuer->set_lifetime(c.expires_in);
    // The fixture is shared by the rows, but complete() asks for a new code each time, so no row
    // depends on reusing one.
    auto done = complete();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->lifetime_seconds, c.seconds);
  }
  // A huge lifetime becomes an expiry a day away, never an overflow.
  f.issuer->set_lifetime("18446744073709551615");
  auto huge = complete();
  ASSERT_TRUE(huge);
  // The difference below is compared exactly, so the session's clock must not move between this
  // reading and record_of.
  auto now = f.auth->now();
  SignedInRecord record = f.auth->record_of(*huge);
  // The completion hands on the raw number of seconds; record_of is where it is cut to 24 hours
  // before being added to the time.
  EXPECT_EQ(record.expiry - now, std::chrono::hours(24));
}

}  // namespace
}  // namespace tessary::auth::session
