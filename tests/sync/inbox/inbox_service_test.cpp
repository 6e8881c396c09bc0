// The inbox's fetch against the service double, through the real request
// frame of a signed-in member: what each answer leaves behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "auth/frame.h"
#include "platform/log.h"
#include "support/auth_fixture.h"
#include "support/inbox_fixture.h"
#include "support/log_print.h"
#include "sync/inbox/inbox.h"

namespace tessary::sync::inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

constexpr auto kGood = R"({"generatedAt": 1700000000, "datasets": {"roster": ["Ana"]}})";
// Valid JSON that differs from the good answer only in the null at /datasets/roster/0, so it fails
// on its shape and not in parsing.
constexpr auto kBroken = R"({"generatedAt": 1700000000, "datasets": {"roster": [null]}})";
// A fixed time handed to the pass, so the recorded fetch time can be compared exactly.
const Instant kNow{500h};

// A signed-in uid-1, a service double and a game folder with the addon installed. Each case makes
// its own, so no fetch time or cached data carries over. The call object is built from the
// fixture's runtime and sign-in, so the fixture is declared first and destroyed last.
struct ServiceRun {
  ServiceRun() {
    f.sign_in("uid-1", std::nullopt, true);
    api = auth::make_api_call(f.runtime, f.auth);
    tree.install_addon();
    tree.targets = {tree.target()};
  }
  // Runs one pass at kNow. The uid is the member the pass is for, which a test may make differ
  // from the one signed in.
  InboxOutcome go(std::string uid = "uid-1") {
    PassInput input{kNow, std::move(uid), api.get(), &states, "9.9.9", false, false};
    return pass_over(*tree.inbox, tree.targets, input);
  }
  void answer(Reply reply) { f.service.script("GET", "/v1/sync/addon/inbox", std::move(reply)); }
  std::optional<Instant> fetched_at() { return tree.inbox->state().lock()->fetched_at; }

  test::AuthFixture f;
  std::unique_ptr<auth::ApiCall> api;
  test::InboxTree tree;
  state::Installs states;
};

TEST(InboxServiceTest, AGoodAnswerIsCachedAndWrittenCarryingTheDesktopVersion) {
  ServiceRun r;
  r.answer(Reply::json(200, kGood));
  EXPECT_EQ(r.go(), InboxOutcome{});
  const auto received = r.f.service.received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().method, "GET");
  EXPECT_EQ(received.back().path, "/v1/sync/addon/inbox");
  EXPECT_EQ(received.back().header("x-tessary-desktop-version"), "9.9.9");
  // The cache puts the member's uid in front of the answer and drops its spaces.
  EXPECT_EQ(test::read_file(r.tree.dir / "data" / "inbox-cache.json"),
            R"({"uid":"uid-1","generatedAt":1700000000,"datasets":{"roster":["Ana"]}})");
  EXPECT_NE(r.tree.data_lua().find("\"Ana\""), std::string::npos);
  EXPECT_EQ(r.fetched_at(), kNow);
  EXPECT_TRUE(notices(*r.tree.inbox, "uid-1").empty());
}

TEST(InboxServiceTest, AnAnswerThatFailsItsChecksKeepsWhatTheGameHasAndSaysWhetherItHasAny) {
  for (const bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "earlier data in the game" : "nothing held");
    ServiceRun r;
    if (previous) {
      r.tree.give_data(R"({"roster": ["Old"]})");
      r.tree.write({0});
      ASSERT_TRUE(fs::exists(r.tree.addon_folder() / "Data.lua"));
      // Two hours before the pass, so the later check for kNow proves that this pass moved the
      // time.
      r.tree.inbox->state().lock()->fetched_at = kNow - 2h;
    }
    r.answer(Reply::json(200, kBroken));
    // Started after the setup, so only lines logged from here on are compared.
    log::Capture capture;
    EXPECT_EQ(r.go(), InboxOutcome{});
    EXPECT_EQ(test::logged_lines(capture),
              std::vector<std::string>{
                  "[WARN][tessary_lib::sync::inbox] the guild's data from Tessary breaks its "
                  "shape at /datasets/roster/0: a null in a list, so the game keeps what it has"});
    // The flag tells the member whether the game still holds earlier data: false in the first
    // round, true in the second.
    const std::vector<InboxNotice> invalid{{InboxNotice::Kind::Invalid, previous, "", ""}};
    EXPECT_EQ(notices(*r.tree.inbox, "uid-1"), invalid);
    // A refused answer still counts as a fetch, though nothing of it reaches the cache or the
    // game.
    EXPECT_EQ(r.fetched_at(), kNow);
    EXPECT_FALSE(fs::exists(r.tree.dir / "data" / "inbox-cache.json"));
    if (previous) {
      EXPECT_NE(r.tree.data_lua().find("\"Old\""), std::string::npos);
    }
  }
}

TEST(InboxServiceTest, EachOtherAnswerGivesItsOutcome) {
  const struct {
    const char* name;
    Reply reply;
    InboxOutcome outcome;
    // When true, the pass records kNow as its fetch time. Of these cases only the 500 does so: it
    // gives the default outcome and a warning, while the 403, the back-offs and the cut connection
    // leave the time unset.
    bool counts;  // as a fetch
    std::vector<std::string> log;
  } cases[] = {
      {"403",
       Reply::json(403, test::service_refusal("not_member")),
       {InboxOutcome::Kind::NotAccepted, {}},
       false,
       {}},
      {"429 with a wait",
       Reply{.status = 429, .body = "{}", .headers = {{"Retry-After", "30"}}},
       {InboxOutcome::Kind::BackOff, 30s},
       false,
       {}},
      {"503 without one", Reply::json(503, "{}"), {InboxOutcome::Kind::BackOff, {}}, false, {}},
      {"500",
       Reply::json(500, "{}"),
       {},
       true,
       {"[WARN][tessary_lib::sync::inbox] Tessary answered 500 for the guild's data, so it is fetched again "
        "later"}},
      {"a cut connection",
       Reply{.body = std::string(4000, ' '), .cut_after = 100},
       {InboxOutcome::Kind::BackOff, {}},
       false,
       {}},
  };
  // The 429 shows the wait carried through: Retry-After of 30 becomes 30s. The 503 and the
  // connection cut after 100 of 4000 bytes name no wait, so theirs stays empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRun r;
    r.answer(c.reply);
    log::Capture capture;
    EXPECT_EQ(r.go(), c.outcome);
    EXPECT_EQ(r.fetched_at(), c.counts ? std::optional(kNow) : std::nullopt);
    EXPECT_EQ(test::logged_lines(capture), c.log);
    EXPECT_FALSE(fs::exists(r.tree.dir / "data" / "inbox-cache.json"));
  }
}

TEST(InboxServiceTest, AMemberNoLongerSignedInEndsThePassQuietly) {
  ServiceRun r;
  r.answer(Reply::json(200, kGood));
  // The pass is for uid-2 while uid-1 is signed in. It ends with the default outcome before any
  // request is sent, so the scripted answer stays unused and no fetch time is recorded.
  EXPECT_EQ(r.go("uid-2"), InboxOutcome{});
  EXPECT_EQ(r.f.service.count("/v1/sync/addon/inbox"), 0u);
  EXPECT_FALSE(r.fetched_at());
}

}  // namespace
}  // namespace tessary::sync::inbox
