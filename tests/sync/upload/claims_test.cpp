// Claims against the service double, through the real request frame of a
// signed-in member: what is sent, how each answer ends, what is logged, and
// when a round is asked for. The profile page and its command.
#include "sync/upload/claims.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dispatch/app.h"
#include "platform/log.h"
#include "support/auth_fixture.h"
#include "support/replies.h"
#include "sync/upload/claim_commands.h"

namespace tessary::sync::upload::claims {
namespace {

using Json = nlohmann::json;
using Level = log::Level;

// The class defaults to Mage, so a test of an unknown class has to pass std::nullopt itself.
CharacterView held(std::string guid, std::string name, std::optional<std::string> class_name = "Mage") {
  return CharacterView{std::move(guid), std::move(name), std::move(class_name), Standing::Held};
}

// The uploads as a claim sees them, recording what the claim asks of them.
class RecordingSide final : public ClaimSide {
 public:
  std::optional<std::string> current_uid() override { return uid; }
  std::vector<CharacterView> characters() override { return list; }
  // Member and GUID are joined with a space, so one string comparison checks both.
  void claimed(const std::string& member, const std::string& guid) override {
    claims.push_back(member + " " + guid);
  }
  void request_round() override { ++rounds; }

  // Tests set uid and list directly; an empty uid stands for nobody signed in.
  std::optional<std::string> uid = "uid-1";
  std::vector<CharacterView> list;
  std::vector<std::string> claims;
  int rounds = 0;
};

// Runs claim with a real ApiCall against the service double, while RecordingSide takes the place
// of the uploads. A test fills side.list, may change the reply, calls go, and then looks at the
// outcome, the bodies sent and what the side recorded.
class ClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.sign_in("uid-1", std::nullopt, true);
    api = auth::make_api_call(f.runtime, f.auth);
    f.service.set_member_routes(
        [this](const test::Received& received, const std::string&) -> std::optional<test::Reply> {
          if (received.path != kSubmissionsPath) return std::nullopt;
          // The reply is shared between the test and the handler that serves the request, so both
          // take the lock.
          std::lock_guard hold(lock);
          return reply;
        });
  }

  void answer(test::Reply next) {
    std::lock_guard hold(lock);
    reply = std::move(next);
  }

  // Gathers the submissions in the order they arrived, including those the service refused, so an
  // empty result means that no claim reached it.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const test::Received& received : f.service.received()) {
      if (received.path == kSubmissionsPath) {
        // This must be EXPECT: a fatal ASSERT needs a function that returns void.
        EXPECT_EQ(received.method, "POST");
        out.push_back(Json::parse(received.body));
      }
    }
    return out;
  }

  Outcome go(std::string_view guid, Role role = Role::Healer) { return claim(side, *api, guid, role); }

  test::AuthFixture f;
  std::unique_ptr<auth::ApiCall> api;
  RecordingSide side;
  std::mutex lock;
  // 201 is the one status that takes a claim, so a test that never calls answer sees success.
  test::Reply reply = test::Reply::json(201, "{}");
};

TEST_F(ClaimsTest, ATakenClaimSendsTheCharacterAndAsksForARound) {
  // The first G-1 is waiting and must be passed over for the held one behind it; G-2 must not be
  // touched.
  side.list = {CharacterView{"G-1", "Ayla", "Druid", Standing::Waiting}, held("G-1", "Ayla", "Druid"),
               held("G-2", "Brom")};
  EXPECT_EQ(go("G-1", Role::Tank), Outcome::Claimed);
  ASSERT_EQ(bodies().size(), 1u);
  // The body carries the role's text and the class name as listed. The GUID is not sent; it goes
  // only to the side.
  EXPECT_EQ(bodies()[0], (Json{{"name", "Ayla"}, {"role", "tank"}, {"className", "Druid"}}));
  EXPECT_EQ(side.claims, std::vector<std::string>{"uid-1 G-1"});
  EXPECT_EQ(side.rounds, 1);
  // No desktop version and no time-out of its own ride on the call.
  const test::Received sent = f.service.received().back();
  EXPECT_EQ(sent.header("x-tessary-desktop-version"), "");
}

TEST_F(ClaimsTest, AnUnknownClassLeavesClassNameOutOfTheBody) {
  side.list = {held("G-9", "Quinn", std::nullopt)};
  EXPECT_EQ(go("G-9", Role::Ranged), Outcome::Claimed);
  ASSERT_EQ(bodies().size(), 1u);
  // The whole body is compared, so a className sent as null would fail here too.
  EXPECT_EQ(bodies()[0], (Json{{"name", "Quinn"}, {"role", "ranged"}}));
}

TEST_F(ClaimsTest, NothingIsSentWithoutASignInOrAHeldCharacter) {
  struct Case {
    const char* what;
    std::optional<std::string> uid;
    std::vector<CharacterView> list;
  };
  // The first case has a held character but no member. The others have a member, but no held entry
  // for G-1.
  const std::vector<Case> cases = {
      {"not signed in", std::nullopt, {held("G-1", "Ayla")}},
      {"not listed", "uid-1", {held("G-2", "Brom")}},
      {"waiting", "uid-1", {CharacterView{"G-1", "Ayla", "Mage", Standing::Waiting}}},
      {"declined", "uid-1", {CharacterView{"G-1", "Ayla", "Mage", Standing::Declined}}},
      {"taken", "uid-1", {CharacterView{"G-1", "Ayla", "Mage", Standing::Taken}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    side.uid = c.uid;
    side.list = c.list;
    EXPECT_EQ(go("G-1"), Outcome::Failed);
  }
  // Checked once after the loop, since bodies, claims and rounds add up over all the cases.
  EXPECT_TRUE(bodies().empty());
  EXPECT_TRUE(side.claims.empty());
  EXPECT_EQ(side.rounds, 0);
}

// Each case gets the same 400 with the same code, so only the name can tell the two outcomes
// apart. The name is judged after the answer, not before sending.
TEST_F(ClaimsTest, ARefusalIsRefusedOrUnclaimableByTheName) {
  struct Case {
    std::string name;
    Outcome outcome;
  };
  // Once outer white space is trimmed, a name passes with 2 to 24 letters, accented ones included,
  // and at most one single space inside. So "Anna M" passes, while "Anna  Maria" with two spaces
  // and "Anna Maria Lee" with three words do not. Bytes that are not valid UTF-8 fail as well. The
  // literal with the ideographic space is split because A is a hex digit and would be read as part
  // of the escape before it.
  const std::vector<Case> cases = {
      {"Ab", Outcome::Refused},
      {std::string(24, 'x'), Outcome::Refused},
      {"\xc3\x86rin", Outcome::Refused},  // Ærin
      {"Anna Maria", Outcome::Refused},
      {"Anna M", Outcome::Refused},
      {"  Ayla \t", Outcome::Refused},
      {"\xe3\x80\x80"
       "Ayla",
       Outcome::Refused},  // an ideographic space before it
      {"Ayla2", Outcome::Unclaimable},
      {"Ay-la", Outcome::Unclaimable},
      {"Ay'la", Outcome::Unclaimable},
      {"A", Outcome::Unclaimable},
      {std::string(25, 'x'), Outcome::Unclaimable},
      {"Anna Maria Lee", Outcome::Unclaimable},
      {"Anna  Maria", Outcome::Unclaimable},
      {"Ay\xffla", Outcome::Unclaimable},
  };
  answer(test::Reply::json(400, test::service_refusal("name_taken")));
  // The side's counter is never reset, so the expected number grows along with it. Only a Refused
  // claim asks for a round, which makes 7 rounds over the 15 cases.
  int rounds = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture log;
    side.list = {held("G-1", c.name)};
    EXPECT_EQ(go("G-1"), c.outcome);
    if (c.outcome == Outcome::Refused) {
      ++rounds;
      EXPECT_TRUE(log.contains(Level::Info, kLogTarget, "the API refused a claim: name_taken"));
    } else {
      EXPECT_TRUE(
          log.contains(Level::Info, kLogTarget, "the API refused a claim of a name no character may take"));
    }
    EXPECT_EQ(side.rounds, rounds);
  }
  // Every name was sent, including those found unclaimable afterwards.
  EXPECT_EQ(bodies().size(), cases.size());
  EXPECT_TRUE(side.claims.empty());
}

TEST_F(ClaimsTest, AnyOtherStatusFailsWithAWarning) {
  side.list = {held("G-1", "Ayla")};
  // Even 200 is a failure, since a taken claim is answered with 201. A 409 gets no outcome of its
  // own, although its code says already_claimed.
  for (int status : {200, 409, 500}) {
    SCOPED_TRACE(status);
    log::Capture log;
    answer(test::Reply::json(status, test::service_refusal("already_claimed")));
    EXPECT_EQ(go("G-1"), Outcome::Failed);
    // The code is read only from an error status. For 200 the line ends in an empty code, even
    // though the body sent here holds one.
    const std::string code = status == 200 ? "" : "already_claimed";
    EXPECT_TRUE(
        log.contains(Level::Warn, kLogTarget, fmt::format("a claim was answered {} {}", status, code)));
  }
  EXPECT_TRUE(side.claims.empty());
  EXPECT_EQ(side.rounds, 0);
}

TEST_F(ClaimsTest, AnUnreachableServiceFailsWithAnInfoLine) {
  side.list = {held("G-1", "Ayla")};
  f.service.go_away();
  log::Capture log;
  EXPECT_EQ(go("G-1"), Outcome::Failed);
  // Only the fixed start of the line is checked, since the reason after the colon comes from the
  // failed connection.
  EXPECT_TRUE(log.contains(Level::Info, kLogTarget, "a claim could not reach Tessary: "));
  EXPECT_EQ(side.rounds, 0);
}

TEST_F(ClaimsTest, AnEndedSessionFailsQuietly) {
  side.list = {held("G-1", "Ayla")};
  f.issuer->end_session("uid-1");
  // The service would take the claim, so the failure can come only from the ended session.
  answer(test::Reply::json(201, "{}"));
  log::Capture log;
  EXPECT_EQ(go("G-1"), Outcome::Failed);
  // Only this target must stay silent; other parts may log the end of the session.
  for (const log::Capture::Entry& entry : log.entries()) EXPECT_NE(entry.target, kLogTarget) << entry.message;
  EXPECT_TRUE(side.claims.empty());
}

// The match is moved out of the caller's list, not copied. Entries with the right GUID but another
// standing are skipped, and list order decides between two held ones.
TEST(ClaimPiecesTest, FindClaimableTakesTheFirstHeldOfThatGuid) {
  std::vector<CharacterView> list = {CharacterView{"G-1", "Ayla", "Mage", Standing::Taken},
                                     held("G-2", "Brom"), held("G-1", "Ayla", "Priest"),
                                     held("G-1", "Ayla", "Rogue")};
  const auto found = find_claimable(list, "G-1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->class_name, "Priest");
  // Four entries went in and the Priest was taken out, so the Rogue moved from index 3 to index 2.
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].class_name, "Rogue");
  EXPECT_FALSE(find_claimable(list, "G-3"));
  // G-2 is still in the list, so this shows that GUIDs are compared with their case.
  EXPECT_FALSE(find_claimable(list, "g-2"));
}

// The mark goes into each install of the member that already knows the GUID, and replaces a
// Declined as well as a Held. It adds no GUID to an install without it and leaves other members
// alone. The result says whether anything changed.
TEST(ClaimPiecesTest, MarkWaitingTurnsEveryKeptStateOfTheMember) {
  state::UploadState kept;
  kept["uid-1"]["a"].characters = {{"G-1", Standing::Held}, {"G-2", Standing::Held}};
  kept["uid-1"]["b"].characters = {{"G-1", Standing::Declined}};
  kept["uid-1"]["c"].characters = {{"G-2", Standing::Taken}};
  kept["uid-2"]["a"].characters = {{"G-1", Standing::Held}};
  EXPECT_TRUE(mark_waiting(kept, "uid-1", "G-1"));
  EXPECT_EQ(kept["uid-1"]["a"].characters["G-1"], Standing::Waiting);
  EXPECT_EQ(kept["uid-1"]["a"].characters["G-2"], Standing::Held);
  EXPECT_EQ(kept["uid-1"]["b"].characters["G-1"], Standing::Waiting);
  // Asked with contains, because operator[] would insert the very entry that must be missing.
  EXPECT_FALSE(kept["uid-1"]["c"].characters.contains("G-1"));
  EXPECT_EQ(kept["uid-2"]["a"].characters["G-1"], Standing::Held);
  // Nothing left to change, or nothing of the member: no write is owed.
  EXPECT_FALSE(mark_waiting(kept, "uid-1", "G-1"));
  EXPECT_FALSE(mark_waiting(kept, "uid-3", "G-1"));
  // Looking up an unknown member must not leave an empty entry behind, which a later save would
  // write out.
  EXPECT_FALSE(kept.contains("uid-3"));
}

TEST(ClaimPiecesTest, RolesTravelAsTheirFourTexts) {
  // Walking the table checks both directions for each role, so a role added there is covered at
  // once.
  for (const auto& [role, text] : kRoleTexts) {
    EXPECT_EQ(Json(text).get<Role>(), role);
    EXPECT_EQ(Json(role), Json(text));
  }
  // The texts are matched with their case, and a value of another JSON type throws instead of
  // falling back to some role.
  for (const Json& bad : {Json("Tank"), Json(""), Json("dps"), Json(1), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(bad.get<Role>(), std::exception);
  }
  // The loop above has already shown that this value throws, so only the message is checked here.
  // It quotes the bad value as JSON and lists the roles in order.
  try {
    Json("dps").get<Role>();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "\"dps\" is not one of tank, healer, melee, ranged");
  }
}

// The path is replaced, not extended: /app/ gives way to /profile, the port stays, and a trailing
// slash does not double.
TEST(ClaimPiecesTest, TheProfileIsThePathProfileOfTheWebOrigin) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://tessary.example", "https://tessary.example/profile"},
      {"http://127.0.0.1:47802/", "http://127.0.0.1:47802/profile"},
      {"https://tessary.example/app/", "https://tessary.example/profile"},
  };
  for (const auto& [origin, url] : cases) EXPECT_EQ(profile_url(origin), url) << origin;
}

TEST(ClaimPiecesTest, AProfileThatCannotOpenIsOnlyLogged) {
  log::Capture log;
  std::vector<std::string> opened;
  // The opener is passed in as a function, so the test needs no browser. Its error text ends the
  // logged line.
  open_profile(
      [&](std::string url) -> Status<std::string> {
        opened.push_back(url);
        return fail(std::string("no browser"));
      },
      "https://tessary.example");
  EXPECT_EQ(opened, std::vector<std::string>{"https://tessary.example/profile"});
  EXPECT_TRUE(
      log.contains(Level::Warn, kLogTarget, "the profile on the web could not be opened: no browser"));
}

// A browser that records what it was asked to open.
class RecordingBrowser final : public auth::session::UrlOpener {
 public:
  asio::awaitable<Status<std::string>> open(std::string url) override {
    // The commands open pages on the runtime while the test reads the list, so each method takes
    // the lock. Nothing is awaited while it is held.
    std::lock_guard hold(lock_);
    // Recorded before the failure is looked at, so a failed opening still counts as asked for.
    opened_.push_back(url);
    if (failure_) co_return fail(*failure_);
    co_return ok_unit;
  }
  void fail_with(std::string text) {
    std::lock_guard hold(lock_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() {
    std::lock_guard hold(lock_);
    return opened_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

TEST(ClaimCommandsTest, OpenProfileOpensTheWebOriginsProfileAndAnswersNullEvenWhenItFails) {
  auto browser = std::make_shared<RecordingBrowser>();
  test::AuthFixture f(test::AuthFixtureOptions{.opener = browser, .web_origin = "http://127.0.0.1:47802"});
  dispatch::app::App app;
  // The auth object is put into the app's shared state before any command runs.
  app.shared().put(f.auth);
  dispatch::commands::Registry registry;
  // Commands have to be added first, since the registry is moved into the dispatcher on the next
  // line.
  add_commands(registry);
  dispatch::commands::Dispatcher dispatcher(std::move(registry), app, f.runtime);

  log::Capture log;
  test::Replies replies;
  ASSERT_TRUE(dispatcher.invoke_handler("sync_open_profile", nullptr, replies.next()));
  // The answer arrives later, so the test waits for it before making the browser fail; otherwise
  // the first opening could fail too.
  ASSERT_TRUE(replies.wait_for(1));
  browser->fail_with("the browser would not start");
  // The first call passed a null payload and this one an empty object; the command accepts both.
  ASSERT_TRUE(dispatcher.invoke_handler("sync_open_profile", Json::object(), replies.next()));
  ASSERT_TRUE(replies.wait_for(2));
  // The failed opening also answers null, so the page that called learns nothing of it and only
  // the log tells.
  EXPECT_EQ(replies.taken(), (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(browser->opened(),
            (std::vector<std::string>{"http://127.0.0.1:47802/profile", "http://127.0.0.1:47802/profile"}));
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget,
                           "the profile on the web could not be opened: the browser would not start"));
}

}  // namespace
}  // namespace tessary::sync::upload::claims
