// Keeping a new sign-in and resuming the kept one at start.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <thread>

#include "auth/session.h"
#include "platform/log.h"
#include "platform/run_to_end.h"
#include "support/auth_fixture.h"
#include "support/log_print.h"

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;
using Kind = AuthStatus::Kind;
constexpr std::string_view kSession = "tessary_lib::auth::session";

// Only the refresh token is free to choose, as it is what the tests look for in the store. The ID
// token follows from the uid: "new" gives "id-new".
session::CompletedSignIn completed(const std::string& uid, const std::string& refresh) {
  return {.uid = uid, .id_token = "id-" + uid, .refresh_token = refresh, .lifetime_seconds = 3600};
}

TEST(KeepTest, KeepsTheMemberAndForgetsOnlyEarlierSignInsOfTheProject) {
  test::AuthFixture f;
  f.store->keep(f.target("old-1"), "r-old-1");
  f.store->keep(f.target("old-2"), "r-old-2");
  f.store->keep("Tessary/other-project/old-3", "r-old-3");
  // If the project were matched without the separator after its id, this name would count as one
  // of the project's own and "r-x" would be deleted with the old ones.
  f.store->keep("Tessary/test-projectX/u", "r-x");  // a project whose id merely starts alike

  // value() unwraps the result of the run and leaves keep's own IoStatus, which is tested on its
  // own below.
  IoStatus kept = platform::runtime::run_to_end(f.runtime, f.auth->keep(completed("new", "r-new"))).value();

  ASSERT_TRUE(kept);
  EXPECT_EQ(f.store->kept(f.target("new")), "r-new");
  EXPECT_EQ(f.store->kept(f.target("old-1")), std::nullopt);
  EXPECT_EQ(f.store->kept(f.target("old-2")), std::nullopt);
  EXPECT_EQ(f.store->kept("Tessary/other-project/old-3"), "r-old-3");
  EXPECT_EQ(f.store->kept("Tessary/test-projectX/u"), "r-x");
  EXPECT_TRUE(f.views().empty());  // keeping changes no state
}

TEST(KeepTest, TheSameMemberAgainReplacesTheBlobAndDeletesNothing) {
  test::AuthFixture f;
  f.store->keep(f.target("u"), "r-before");
  ASSERT_TRUE(platform::runtime::run_to_end(f.runtime, f.auth->keep(completed("u", "r-after"))));
  EXPECT_EQ(f.store->kept(f.target("u")), "r-after");
  // Deleting first and writing after would leave nothing kept if the write failed, so the store's
  // call log must hold no removal at all.
  for (const std::string& call : f.store->calls()) EXPECT_FALSE(call.starts_with("remove")) << call;
}

TEST(KeepTest, FailuresAnswerTheErrorOrWarnAndGoOn) {
  struct Case {
    const char* name;
    bool fail_write, fail_list, fail_remove;
    bool ok;
    std::optional<std::string> new_kept, old_kept;
    const char* warning;  // or empty
  };
  // The rows show the order inside keep: write, list, remove. A failed write leaves the old
  // credential alone in the store. A failed listing comes after the write, so "r-new" is already
  // there although the answer is an error. A failed delete only warns and the answer stays good.
  const Case cases[] = {
      {"write fails", true, false, false, false, std::nullopt, "r-old", ""},
      {"listing fails", false, true, false, false, "r-new", "r-old", ""},
      {"a delete fails", false, false, true, true, "r-new", "r-old",
       "[WARN][tessary_lib::auth::session] an earlier sign-in could not be forgotten: the keyring is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AuthFixture f;
    // The old credential goes in before the failures are switched on, so that fail_writes cannot
    // touch the setup.
    f.store->keep(f.target("old"), "r-old");
    f.store->fail_writes(c.fail_write);
    f.store->fail_lists(c.fail_list);
    f.store->fail_removes(c.fail_remove);
    log::Capture capture;
    IoStatus kept = platform::runtime::run_to_end(f.runtime, f.auth->keep(completed("new", "r-new"))).value();
    EXPECT_EQ(static_cast<bool>(kept), c.ok);
    EXPECT_EQ(f.store->kept(f.target("new")), c.new_kept);
    EXPECT_EQ(f.store->kept(f.target("old")), c.old_kept);
    std::vector<std::string> expected;
    // An empty warning means an empty list, so the comparison also proves that a failure answered
    // to the caller is not logged as well.
    if (*c.warning) expected.push_back(c.warning);
    EXPECT_EQ(test::logged_lines(capture), expected);
  }
}

class ResumeTest : public ::testing::Test {
 protected:
  // block_on returns when the whole resume is over, the name request included, so views and log
  // lines are complete when a test reads them.
  void resume() { f.runtime.block_on(session::resume(f.auth)); }
  std::vector<AuthStatus> statuses() {
    std::vector<AuthStatus> out;
    for (const AuthView& view : f.views()) out.push_back(view.status);
    return out;
  }
  // The token comes from the issuer, so the provider accepts it in a renewal. Tests that never get
  // as far as a renewal keep a made-up one.
  void keep_member(const std::string& uid) { f.store->keep(f.target(uid), f.issuer->refresh_token_for(uid)); }

  test::AuthFixture f;
  log::Capture capture;
};

// The status shown between taking up the kept credential and reading the member's name.
const AuthStatus kSignedInNameless{Kind::SignedIn, {}, {}};

TEST_F(ResumeTest, NothingKeptStartsSignedOutSilently) {
  // This token would be accepted, so staying signed out can only come from the project in the
  // name.
  f.store->keep("Tessary/other-project/u", f.issuer->refresh_token_for("u"));
  resume();
  EXPECT_EQ(f.auth->status(), AuthStatus{});
  EXPECT_TRUE(f.views().empty());
  EXPECT_TRUE(capture.entries().empty());
}

TEST_F(ResumeTest, TheFirstKeptNameIsResumedThenItsNameArrives) {
  // Kept in reverse order: going by insertion would resume b-member, going by name resumes
  // a-member.
  keep_member("b-member");
  keep_member("a-member");
  f.issuer->set_display_name("a-member", "Ada");
  resume();
  EXPECT_EQ(statuses(), (std::vector<AuthStatus>{kSignedInNameless, {Kind::SignedIn, {}, "Ada"}}));
  EXPECT_EQ(f.auth->uid(), "a-member");
  EXPECT_TRUE(f.store->kept(f.target("b-member")));  // left for the next keep
  EXPECT_EQ(test::logged_lines(capture),
            std::vector<std::string>{"[INFO][tessary_lib::auth::session] the kept sign-in was resumed"});
  // The renewal's token is the session's now: the member request used it.
  EXPECT_EQ(f.renewals(), 1u);
  EXPECT_TRUE(f.auth->fresh_id_token());
}

TEST_F(ResumeTest, StoreFailuresWarnAndAVanishedCredentialStopsSilently) {
  struct Case {
    const char* name;
    bool fail_list, fail_read, vanished;
    const char* warning;
  };
  const Case cases[] = {
      {"listing fails", true, false, false,
       "[WARN][tessary_lib::auth::session] the kept sign-in could not be listed: no keyring (Secret Service) "
       "is "
       "running"},
      {"reading fails", false, true, false,
       "[WARN][tessary_lib::auth::session] the kept sign-in could not be read: the keyring is locked"},
      {"vanished", false, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row takes its own fixture, because the failure switches and the stored names would
    // otherwise carry over to the next one.
    test::AuthFixture g;
    log::Capture lines;
    // A vanishing target stands for a credential that is listed but gone by the time it is read.
    // That counts as nothing kept and earns no warning.
    if (c.vanished)
      g.store->add_vanishing(g.target("u"));
    else
      g.store->keep(g.target("u"), "r");
    g.store->fail_lists(c.fail_list);
    g.store->fail_reads(c.fail_read);
    g.runtime.block_on(session::resume(g.auth));
    EXPECT_EQ(g.auth->status(), AuthStatus{});
    EXPECT_TRUE(g.views().empty());
    std::vector<std::string> expected;
    if (*c.warning) expected.push_back(c.warning);
    EXPECT_EQ(test::logged_lines(lines), expected);
  }
}

TEST_F(ResumeTest, ASessionThatChangedSinceTheStartIsLeftAlone) {
  // The second state is signed out too, but with a notice, so it differs from the untouched state
  // of a start. Resume must tell the two apart and not merely ask whether someone is signed in.
  const session::SessionState states[] = {session::SigningIn{}, session::SignedOut{AuthNotice::Cancelled}};
  for (const session::SessionState& state : states) {
    test::AuthFixture g;
    g.store->keep(g.target("u"), g.issuer->refresh_token_for("u"));
    g.auth->set_signed_in(state);
    g.runtime.block_on(session::resume(g.auth));
    // The one view comes from set_signed_in above; a second would mean that resume had published
    // something.
    EXPECT_EQ(g.views().size(), 1u);
    EXPECT_NE(g.auth->status().kind, Kind::SignedIn);
    EXPECT_TRUE(g.store->kept(g.target("u")));
  }
}

TEST_F(ResumeTest, WithoutTheProviderTheMemberStaysSignedInWithoutAName) {
  keep_member("u");
  // The session is resumed before the provider is asked, so a 503 costs only the name: one view,
  // still signed in.
  f.provider.script("POST", "/v1/token", test::Reply::json(503, "{}"));
  resume();
  EXPECT_EQ(statuses(), std::vector<AuthStatus>{kSignedInNameless});
  EXPECT_EQ(
      test::logged_lines(capture),
      (std::vector<std::string>{
          "[INFO][tessary_lib::auth::session] the kept sign-in was resumed",
          "[INFO][tessary_lib::auth::session] the member's name was not read: Unreachable(\"503 Service "
          "Unavailable\")"}));
}

TEST_F(ResumeTest, AnEndedSessionSignsOutAndForgetsTheCredential) {
  keep_member("u");
  f.issuer->end_session("u");
  resume();
  EXPECT_EQ(statuses(),
            (std::vector<AuthStatus>{kSignedInNameless, {Kind::SignedOut, AuthNotice::SessionEnded, {}}}));
  // Unlike an unreachable provider, an ended session is final. Left in the store, the credential
  // would be resumed again at the next start.
  EXPECT_EQ(f.store->kept(f.target("u")), std::nullopt);
  EXPECT_EQ(
      test::logged_lines(capture),
      (std::vector<std::string>{"[INFO][tessary_lib::auth::session] the kept sign-in was resumed",
                                "[INFO][tessary_lib::auth::session] the API answered session_ended",
                                "[INFO][tessary_lib::auth::session] the member's name was not read: Ended"}));
}

TEST_F(ResumeTest, AnUnacceptedTokenIsRenewedOnceThenTheNameIsRead) {
  keep_member("u");
  f.issuer->set_display_name("u", "Ada");
  // One queued refusal is used up by the first request; the repeat reaches the normal route and
  // gets the name. Hence two renewals, one for the start and one after the 401, and two member
  // requests.
  f.service.queue("GET", "/v1/desktop/me",
                  {test::Reply::json(401, test::service_refusal("unauthenticated"))});
  resume();
  EXPECT_EQ(f.auth->status(), (AuthStatus{Kind::SignedIn, {}, "Ada"}));
  EXPECT_EQ(f.renewals(), 2u);
  EXPECT_EQ(f.service.count("/v1/desktop/me"), 2u);
}

TEST_F(ResumeTest, ASignOutDuringTheNameRequestLeavesTheNextMembersNameAlone) {
  keep_member("u");
  f.service.script("GET", "/v1/desktop/me",
                   test::Reply{.status = 200, .body = R"({"displayName":"Ada"})", .delay = 400ms});
  // Resume runs on the runtime while this thread waits until the request for "u" has arrived. The
  // sign-out and the next sign-in then fall within its 400 ms delay.
  auto done = asio::co_spawn(f.runtime.executor(), session::resume(f.auth), asio::use_future);
  while (f.service.count("/v1/desktop/me") == 0) std::this_thread::sleep_for(5ms);
  f.runtime.block_on(f.auth->sign_out());
  f.sign_in("next", "Bob");
  // Waits until the late answer "Ada" has been dealt with; checking earlier could pass before it
  // had the chance to overwrite "Bob".
  done.get();
  EXPECT_EQ(f.auth->status(), (AuthStatus{Kind::SignedIn, {}, "Bob"}));
  EXPECT_EQ(f.auth->uid(), "next");
}

TEST_F(ResumeTest, AnInvalidUtf8TokenIsResumedWithReplacementCharacters) {
  // The byte 0xFF never occurs in valid UTF-8, so this token cannot be sent as it is.
  f.store->keep(f.target("u"), std::string("r\xff", 2));
  resume();
  // Resumed; the provider then refuses the token and ends the sign-in.
  EXPECT_EQ(statuses(),
            (std::vector<AuthStatus>{kSignedInNameless, {Kind::SignedOut, AuthNotice::SignInEnded, {}}}));
  auto renewals = f.provider.received();
  ASSERT_FALSE(renewals.empty());
  // The bad byte becomes U+FFFD, whose UTF-8 bytes EF BF BD are percent-encoded in the form body.
  EXPECT_NE(renewals.front().body.find("r%EF%BF%BD"), std::string::npos) << renewals.front().body;
}

}  // namespace
}  // namespace tessary::auth
