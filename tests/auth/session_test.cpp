/*
 * Checks the session's state on its own, mostly without the provider: how views are numbered and
 * serialized, when an ID token counts as fresh, and how a session ends. Some tests put a state in
 * place directly with set_signed_in, others sign in through the fixture, and they then compare the
 * status, the views the notifier was given and the credential in the store. Ending a session
 * changes the state, removes the credential and tells the new view; a generation number ties an
 * ending to one particular sign-in.
 */
#include "auth/session.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "support/auth_fixture.h"

namespace tessary::auth {
namespace {

using namespace std::chrono_literals;
using session::SignedInRecord;
using session::SignedOut;
using session::SigningIn;

// Counts cancels in an integer the test owns, because the session takes the sender over and may
// have destroyed it by the time the test looks. The integer has to outlive the session's use of
// the sender.
class RecordingSender final : public session::CancelSender {
 public:
  explicit RecordingSender(int* sent) : sent_(sent) {}
  void send() override { ++*sent_; }

 private:
  int* sent_;
};

// Taking a view uses up a number, so two views of an unchanged state still differ and a receiver
// can tell the later one.
TEST(AuthViewTest, FirstViewsAreNumberedFromOne) {
  test::AuthFixture f;
  AuthView first = f.auth->view();
  AuthView second = f.auth->view();
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(second.number, 2u);
  EXPECT_EQ(serialize_view(first), R"({"number":1,"status":"signedOut","notice":null})");
}

// The texts are compared whole, so an extra key or another order fails too. Only signedIn carries
// displayName and only signedOut carries notice; an empty one is written as null, not left out,
// while signingIn has neither.
TEST(AuthViewTest, SerializedFormsHaveExactlyTheirKeys) {
  struct Case {
    AuthStatus status;
    const char* view;
    const char* status_text;
  };
  const Case cases[] = {
      {{AuthStatus::Kind::SigningIn, {}, {}},
       R"({"number":7,"status":"signingIn"})",
       R"({"status":"signingIn"})"},
      {{AuthStatus::Kind::SignedIn, {}, "Ada \"A\""},
       R"({"number":7,"status":"signedIn","displayName":"Ada \"A\""})",
       R"({"status":"signedIn","displayName":"Ada \"A\""})"},
      {{AuthStatus::Kind::SignedIn, {}, {}},
       R"({"number":7,"status":"signedIn","displayName":null})",
       R"({"status":"signedIn","displayName":null})"},
      {{AuthStatus::Kind::SignedOut, AuthNotice::SignInEnded, {}},
       R"({"number":7,"status":"signedOut","notice":"signInEnded"})",
       R"({"status":"signedOut","notice":"signInEnded"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serialize_view(AuthView{7, c.status}), c.view);
    EXPECT_EQ(serialize_status(c.status), c.status_text);
  }
  const char* names[] = {"cancelled", "timedOut", "failed", "unreachable", "sessionEnded", "signInEnded"};
  // Casting the codes 0 to 5 ties each name to its enum value. A notice inserted in the middle
  // would shift the later ones and fail here.
  for (int code = 0; code <= 5; ++code) EXPECT_EQ(notice_name(static_cast<AuthNotice>(code)), names[code]);
}

TEST(AuthTest, AFreshTokenNeedsMoreThanFiveMinutesLeft) {
  test::AuthFixture f;
  EXPECT_FALSE(f.auth->fresh_id_token());
  f.sign_in("uid-1");
  EXPECT_FALSE(f.auth->fresh_id_token()) << "no ID token just after a resumption";
  // Set directly so that the expiry is exact to the nanosecond: 300s and 1ns left is fresh, and
  // after the 1ns step exactly 300s is not. The later hour takes the clock past the expiry itself.
  f.auth->set_signed_in(SignedInRecord{.uid = "uid-1",
                                       .refresh_token = "r",
                                       .id_token = "id",
                                       .expiry = f.clock->now() + 300s + 1ns,
                                       .generation = 9});
  EXPECT_EQ(f.auth->fresh_id_token(), "id");
  f.clock->advance(1ns);
  EXPECT_FALSE(f.auth->fresh_id_token());
  f.clock->advance(1h);
  EXPECT_FALSE(f.auth->fresh_id_token());
}

// With nullopt the generation is that of whoever is signed in. A given uid has to match exactly,
// including case, or there is no generation at all.
TEST(AuthTest, GenerationForAndUidFollowTheSignedInMember) {
  test::AuthFixture f;
  EXPECT_FALSE(f.auth->uid());
  EXPECT_FALSE(f.auth->generation_for(std::nullopt));
  std::uint64_t g = f.sign_in("uid-1");
  EXPECT_EQ(f.auth->uid(), "uid-1");
  EXPECT_EQ(f.auth->generation_for(std::nullopt), g);
  EXPECT_EQ(f.auth->generation_for("uid-1"), g);
  EXPECT_FALSE(f.auth->generation_for("uid-2"));
  EXPECT_FALSE(f.auth->generation_for("UID-1"));
  // A new sign-in gets a new generation, so work begun for the earlier one can be told apart.
  EXPECT_NE(f.sign_in("uid-2"), g);
}

TEST(AuthTest, EndingAnotherGenerationChangesNothing) {
  test::AuthFixture f;
  std::uint64_t g = f.sign_in("uid-1");
  // Counted after the sign-in, which may have told views of its own.
  std::size_t views = f.views().size();
  // No session has the number g + 1, as when an ending arrives late for a session that was
  // replaced. Without this comparison it would sign out the wrong member.
  f.runtime.block_on(f.auth->end_session(g + 1, AuthNotice::SessionEnded));
  EXPECT_EQ(f.auth->uid(), "uid-1");
  EXPECT_TRUE(f.store->kept(f.target("uid-1")));
  EXPECT_EQ(f.views().size(), views);
  EXPECT_TRUE(f.store->calls().empty());
}

TEST(AuthTest, EndingTheSessionSignsOutForgetsAndThenNotifies) {
  test::AuthFixture f;
  std::uint64_t g = f.sign_in("uid-1", "Ada");
  f.runtime.block_on(f.auth->end_session(g, AuthNotice::SessionEnded));
  EXPECT_EQ(f.auth->status(), (AuthStatus{AuthStatus::Kind::SignedOut, AuthNotice::SessionEnded, {}}));
  // Needs no empty job on store_line first: end_session has finished its removal by the time it
  // returns.
  EXPECT_FALSE(f.store->kept(f.target("uid-1")));
  EXPECT_EQ(f.views().back().status.notice, AuthNotice::SessionEnded);
}

TEST(AuthTest, AForgetThatFailsIsLoggedAndTheSessionStaysSignedOut) {
  test::AuthFixture f;
  log::Capture capture;
  std::uint64_t g = f.sign_in("uid-1");
  f.store->fail_removes(true);
  f.runtime.block_on(f.auth->end_session(g, std::nullopt));
  // The session ends even though the removal failed. The credential then stays in the keyring, and
  // the log is the only place checked here that tells of it.
  EXPECT_FALSE(f.auth->uid());
  EXPECT_TRUE(f.store->kept(f.target("uid-1")));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "tessary_lib::auth::session",
                               "the sign-in could not be forgotten: the keyring is locked"));
}

TEST(AuthTest, SignOutEndsTheSessionWithoutNotice) {
  test::AuthFixture f;
  log::Capture capture;
  f.sign_in("uid-1", "Ada");
  AuthStatus after = f.runtime.block_on(f.auth->sign_out());
  EXPECT_EQ(after, (AuthStatus{AuthStatus::Kind::SignedOut, {}, {}}));
  EXPECT_FALSE(f.store->kept(f.target("uid-1")));
  EXPECT_TRUE(capture.contains(log::Level::Info, "tessary_lib::auth::session", "signed out"));
  // The status the caller gets back and the last one told to the notifier have to agree.
  EXPECT_EQ(f.views().back().status, after);
}

TEST(AuthTest, ASignOutTheKeyringDoesNotAnswerIsToldOnceItsPatienceHasPassed) {
  test::AuthFixture f(test::AuthFixtureOptions{.keyring_patience = 300ms});
  f.sign_in("uid-1", "Ada");
  f.store->hold();  // as an unanswered unlock prompt would
  log::Capture capture;
  // Spawned rather than run with block_on, so that the test can stop waiting. Unlike one from
  // std::async, this future does not wait when it is destroyed.
  auto signing_out = asio::co_spawn(f.runtime.executor(), f.auth->sign_out(), asio::use_future);
  // Ten seconds is far beyond the 300ms of patience, so only a sign-out that ignores it gets here.
  // The store is released first, or the wait below could hang.
  if (signing_out.wait_for(10s) != std::future_status::ready) {
    f.store->release();
    signing_out.wait();  // it ends before the fixture it tells does
    FAIL() << "the sign-out still waits on the keyring";
  }
  // The same status as after an ordinary sign-out: the keyring's silence shows only in the log.
  EXPECT_EQ(signing_out.get(), (AuthStatus{AuthStatus::Kind::SignedOut, {}, {}}));
  EXPECT_EQ(f.views().back().status, (AuthStatus{AuthStatus::Kind::SignedOut, {}, {}}));
  EXPECT_TRUE(capture.contains(log::Level::Warn, "tessary_lib::auth::session",
                               "the sign-in could not be forgotten: the keyring did not answer in time"));
  // The delete still goes through once the keyring answers.
  f.store->release();
  // Giving up ended the wait, not the queued delete, so this returns after the delete has run.
  f.auth->store_line().run_blocking([](session::CredentialStore&) {});
  EXPECT_FALSE(f.store->kept(f.target("uid-1")));
}

// There is no session to end, so the reason the last attempt failed stays on show and no further
// view is sent.
TEST(AuthTest, SignOutWhileSignedOutKeepsTheNoticeAndTellsNobody) {
  test::AuthFixture f;
  f.auth->set_signed_in(SignedOut{AuthNotice::TimedOut});
  std::size_t views = f.views().size();
  EXPECT_EQ(f.runtime.block_on(f.auth->sign_out()),
            (AuthStatus{AuthStatus::Kind::SignedOut, AuthNotice::TimedOut, {}}));
  EXPECT_EQ(f.views().size(), views);
}

TEST(AuthTest, SignOutDuringAnAttemptCancelsItAndAnswersSigningIn) {
  test::AuthFixture f;
  int sent = 0;
  f.auth->set_signed_in(SigningIn{});
  f.auth->put_attempt(std::make_unique<RecordingSender>(&sent));
  // The sign-out only asks the attempt to stop. The state is left to the attempt, so the answer is
  // still SigningIn rather than SignedOut.
  EXPECT_EQ(f.runtime.block_on(f.auth->sign_out()).kind, AuthStatus::Kind::SigningIn);
  EXPECT_EQ(sent, 1);
  // Sending takes the sender out of its slot, so a second cancel finds nothing and the count stays
  // at one.
  f.auth->cancel_attempt();
  EXPECT_EQ(sent, 1) << "the slot is empty after a cancel";
}

TEST(AuthTest, CancelWithoutAnAttemptAndANameWhileSignedOutDoNothing) {
  test::AuthFixture f;
  f.auth->cancel_attempt();
  f.auth->set_display_name("Ada");
  // A name that arrives after a sign-out is dropped without a view; once a member is signed in,
  // the same call changes the status and is told.
  EXPECT_TRUE(f.views().empty());
  EXPECT_EQ(f.auth->status(), (AuthStatus{AuthStatus::Kind::SignedOut, {}, {}}));
  f.sign_in("uid-1");
  f.auth->set_display_name("Ada");
  EXPECT_EQ(f.views().back().status.display_name, "Ada");
}

// The two notifications use up 1 and 2 although nobody receives them, so the next view is number
// 3. Receivers can therefore see gaps in the numbers.
TEST(AuthTest, NotifyNumbersEveryViewEvenWithoutANotifier) {
  test::AuthFixture f;
  f.auth->set_notifier(nullptr);
  f.auth->notify();
  f.auth->notify();
  EXPECT_EQ(f.auth->view().number, 3u);
}

}  // namespace
}  // namespace tessary::auth
