/*
 * Checks how session::renew chooses between the ID token it has and a request to the provider,
 * what that request carries, and what the answers do to the session and the keyring. A test signs
 * in through the fixture, shapes the provider's answer, renews, then reads the session and the
 * store. A rotated refresh token is written by a job on store_line that the renewal does not wait
 * for, so tests that look for such a write first run an empty job there. Token expiry follows the
 * fixture's clock, which the tests advance by hand.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "auth/frame.h"
#include "auth/session.h"
#include "platform/log.h"
#include "platform/run_to_end.h"
#include "support/auth_fixture.h"

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Blocks the test's thread until the renewal has ended. A stale token names the ID token the
// caller no longer wants; nullopt takes a token that is still fresh, if there is one.
Result<std::string, CallError> renew(test::AuthFixture& f, std::optional<std::string> stale) {
  return platform::runtime::run_to_end(f.runtime, session::renew(f.auth, std::move(stale)));
}

TEST(RenewalTest, AStaleTokenThatIsNoLongerCurrentGivesTheCurrentWithoutARequest) {
  test::AuthFixture f;
  // The third argument makes an ID token available at once, which the dereference below needs; a
  // plain sign-in leaves none.
  f.sign_in("uid-1", std::nullopt, true);
  std::string current = *f.auth->fresh_id_token();
  f.clock->advance(3500s);  // little time left: it is not checked again
  // The given token differs from the current one, so it counts as already replaced and the current
  // one is the answer.
  auto r = renew(f, "an older token");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, current);
  EXPECT_EQ(f.renewals(), 0u);
}

TEST(RenewalTest, WithoutAStaleTokenAFreshOneIsTakenElseRenewed) {
  test::AuthFixture f;
  f.sign_in("uid-1");
  // No ID token exists yet, so this call has to send a request. The second call finds the token it
  // brought, and the count stays at one.
  auto first = renew(f, std::nullopt);
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(f.renewals(), 1u);
  EXPECT_EQ(f.issuer->uid_of_id_token(*first), "uid-1");
  EXPECT_EQ(f.auth->fresh_id_token(), *first);
  auto again = renew(f, std::nullopt);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(f.renewals(), 1u);
  // The form and the key as the provider receives them.
  auto seen = f.provider.received().front();
  EXPECT_EQ(seen.target, "/v1/token?key=test-key");
  EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(seen.body.starts_with("grant_type=refresh_token&refresh_token=refresh-uid-1-"));
  EXPECT_EQ(seen.header("authorization"), "");
}

TEST(RenewalTest, TheApiKeyIsAQueryValue) {
  // Left as they are, the & would begin another parameter and the # would end the query. Escaped,
  // & becomes %26, = becomes %3D, the space %20 and # %23.
  test::AuthFixture f(test::AuthFixtureOptions{.api_key = "k&y=1 #"});
  f.sign_in("uid-1");
  ASSERT_TRUE(renew(f, std::nullopt));
  EXPECT_EQ(f.provider.received().front().target, "/v1/token?key=k%26y%3D1%20%23");
}

TEST(RenewalTest, TheLifetimeSetsTheExpiry) {
  struct Case {
    const char* expires_in;
    std::chrono::seconds lifetime;
  };
  // A leading plus and leading zeros are read as a number. A fraction, a minus, a unit or an empty
  // text counts as a lifetime of zero: the renewal still succeeds, but its token is not fresh for
  // the next caller.
  const Case cases[] = {
      {"3600", 3600s},
      {"+3600", 3600s},
      {"0003600", 3600s},
      {"3600.0", 0s},
      {"-5", 0s},
      {"3600s", 0s},
      {"", 0s},
      {"86400", 86400s},
      // Clamped to a day, before any clock arithmetic.
      {"86401", 86400s},
      {"18446744073709551615", 86400s},
  };
  for (const Case& c : cases) {
    test::AuthFixture f;
    f.issuer->set_lifetime(c.expires_in);
    f.sign_in("uid-1");
    ASSERT_TRUE(renew(f, std::nullopt)) << c.expires_in;
    // A lifetime within the margin never gives a fresh token. Going on would also make the advance
    // below negative.
    if (c.lifetime <= session::kFreshMargin) {
      EXPECT_FALSE(f.auth->fresh_id_token()) << c.expires_in;
      continue;
    }
    // With 3600s and a margin of 300s the clock moves 3300s less 1ns, leaving 300s and 1ns: still
    // fresh. One more nanosecond leaves exactly the margin, which no longer counts.
    f.clock->advance(c.lifetime - session::kFreshMargin - 1ns);
    EXPECT_TRUE(f.auth->fresh_id_token()) << c.expires_in;
    f.clock->advance(1ns);
    EXPECT_FALSE(f.auth->fresh_id_token()) << c.expires_in;
  }
}

TEST(RenewalTest, ARotatedRefreshTokenIsKeptAndAnEqualOneWritesNothing) {
  test::AuthFixture f;
  f.sign_in("uid-1");
  ASSERT_TRUE(renew(f, std::nullopt));
  // The empty job returns once the jobs queued before it have run. Without it the check below
  // could pass simply because a write had not happened yet.
  f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_TRUE(f.store->calls().empty());

  f.issuer->set_rotation(true);
  std::string old = *f.store->kept(f.target("uid-1"));
  // Handing in the current token as the stale one forces a request; with nullopt the fresh token
  // would come back and nothing would rotate.
  ASSERT_TRUE(renew(f, f.auth->fresh_id_token()));
  f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  std::optional<std::string> kept = f.store->kept(f.target("uid-1"));
  ASSERT_TRUE(kept);
  EXPECT_NE(*kept, old);
  EXPECT_EQ(f.issuer->uid_of_refresh_token(*kept), "uid-1");
  // The list is the whole record since the fixture was made, so it also shows that the rotation
  // caused one write and no removal.
  EXPECT_EQ(f.store->calls(), std::vector<std::string>{"write " + f.target("uid-1")});
  // The session renews with the rotated token from now on.
  ASSERT_TRUE(renew(f, f.auth->fresh_id_token()));
  // The refresh token is the last field of the form, so the end of the body shows which one was
  // sent.
  EXPECT_TRUE(f.provider.received().back().body.ends_with(*kept));
}

TEST(RenewalTest, ARotatedTokenThatCannotBeKeptIsLoggedAndTheRenewalStands) {
  test::AuthFixture f;
  log::Capture capture;
  f.issuer->set_rotation(true);
  f.sign_in("uid-1");
  f.store->fail_writes(true);
  ASSERT_TRUE(renew(f, std::nullopt));
  // The warning comes from the queued write, not from the renewal, so the queue has to run dry
  // before the log is read.
  f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_TRUE(f.auth->fresh_id_token());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "tessary_lib::auth::session",
                               "the renewed sign-in could not be kept: the keyring is locked"));
}

// Only a refusal that says the credential itself is finished ends the session. After the other
// failures the member stays signed in and the credential stays kept, so a later renewal can still
// succeed.
TEST(RenewalTest, EndingCodesSignOutAndOtherRefusalsDoNot) {
  struct Case {
    Reply reply;
    CallError error;
    bool ends;
    const char* logged;
  };
  // The code is cut before " : ", so a trailing detail does not hide it. The status counts too:
  // TOKEN_EXPIRED with 503 is an outage and ends nothing. A redirect is refused, not followed. An
  // answer without user_id is unreadable, and 1048576 spaces after valid JSON push the last body
  // over the limit.
  const Case cases[] = {
      {Reply::json(400, test::provider_refusal("TOKEN_EXPIRED")), CallError::ended(), true, "TOKEN_EXPIRED"},
      {Reply::json(400, test::provider_refusal("INVALID_REFRESH_TOKEN : detail")), CallError::ended(), true,
       "INVALID_REFRESH_TOKEN"},
      {Reply::json(403, test::provider_refusal("USER_DISABLED")), CallError::ended(), true, "USER_DISABLED"},
      {Reply::json(400, test::provider_refusal("TOO_MANY_ATTEMPTS_TRY_LATER : wait")),
       CallError::refused("TOO_MANY_ATTEMPTS_TRY_LATER"), false, nullptr},
      {Reply{.status = 400, .body = "<html>no</html>", .content_type = "text/html"},
       CallError::refused("400 Bad Request"), false, nullptr},
      {Reply::json(503, test::provider_refusal("TOKEN_EXPIRED")),
       CallError::unreachable("503 Service Unavailable"), false, nullptr},
      {Reply::json(302, ""), CallError::refused("302 Found"), false, nullptr},
      {Reply::json(200, R"({"id_token":"i","refresh_token":"r","expires_in":"60"})"),
       CallError::unreachable("the renewal answer could not be read"), false, nullptr},
      {Reply::json(200, R"({"id_token":"i","refresh_token":"r","expires_in":"60","user_id":"u"})" +
                            std::string(1 << 20, ' ')),
       CallError::unreachable("the answer's body is larger than 1048576 bytes"), false, nullptr},
  };
  for (const Case& c : cases) {
    test::AuthFixture f;
    log::Capture capture;
    f.sign_in("uid-1");
    f.provider.script("POST", "/v1/token", c.reply);
    auto r = renew(f, std::nullopt);
    ASSERT_FALSE(r) << c.reply.body;
    EXPECT_EQ(r.error(), c.error) << r.error().debug();
    EXPECT_EQ(f.auth->uid().has_value(), !c.ends) << c.reply.body;
    // Read without draining store_line first, so a renewal that ends the session must have removed
    // the credential before it answers.
    EXPECT_EQ(f.store->kept(f.target("uid-1")).has_value(), !c.ends);
    if (c.ends) {
      EXPECT_EQ(f.auth->status().notice, AuthNotice::SignInEnded);
      EXPECT_TRUE(capture.contains(log::Level::Info, "tessary_lib::auth::session",
                                   std::string("the sign-in ended: Firebase Auth answered ") + c.logged));
    }
  }
}

TEST(RenewalTest, ASignOutDuringTheRequestWinsAndNothingIsWritten) {
  test::AuthFixture f;
  f.issuer->set_rotation(true);
  f.sign_in("uid-1");
  f.provider.set_behaviour(nullptr);
  // The provider's real answer, late.
  test::Issuer& issuer = *f.issuer;
  f.provider.script("POST", "/v1/token",
                    Reply{.body = R"({"id_token":")" + issuer.id_token_for("uid-1") +
                                  R"(","refresh_token":"rotated","expires_in":"3600","user_id":"uid-1"})",
                          .delay = 1500ms});
  // The sign-out starts after 100ms, well within the 1500ms the provider takes, so the answer
  // arrives for a session that is already over.
  std::thread signing_out([&] {
    std::this_thread::sleep_for(100ms);
    f.runtime.block_on(f.auth->sign_out());
  });
  auto r = renew(f, std::nullopt);
  // Joined before the first assertion that can return early, since destroying a thread that is
  // still joinable terminates the process.
  signing_out.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CallError::signed_out());
  // Lets any write the late answer may have queued happen first, so that a "rotated" credential
  // would show up below.
  f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_FALSE(f.store->kept(f.target("uid-1")));
  // The empty notice tells the member's own sign-out from one the provider's refusal would have
  // caused.
  EXPECT_EQ(f.auth->status(), (AuthStatus{AuthStatus::Kind::SignedOut, {}, {}}));
}

TEST(RenewalTest, SignedOutRenewsNothing) {
  test::AuthFixture f;
  auto r = renew(f, std::nullopt);
  EXPECT_EQ(r.error(), CallError::signed_out());
  EXPECT_EQ(f.renewals(), 0u);
}

}  // namespace
}  // namespace tessary::auth
