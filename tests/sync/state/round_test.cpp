/*
 * Runs whole upload rounds against a scripted API and checks what was sent, what was kept and what
 * was logged. A test fills saved data and an earlier InstallState, pushes replies in the order in
 * which the calls will take them, and calls Rig::go. An accepted upload hands a new state to keep,
 * so the list of kept states shows how far the round got before it ended. The replies must
 * therefore follow the round's own order: snapshots before records, and an anchor query after a
 * mismatch.
 */
#include "sync/state/round.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "support/round_fixture.h"

namespace tessary::sync::round {
namespace {

using state::Anchor;
using state::InstallState;
using test::add_character;
using test::add_records;
using test::answer;
using test::RecordingKeep;
using test::round_context;
using test::round_data;
using test::round_record;
using test::ScriptedApi;
using Json = nlohmann::json;
using Level = log::Level;

constexpr std::string_view kTarget = "tessary_lib::sync::round";
// Failed also says what failed. This value stands for the install's own data, as opposed to an
// answer of the service.
constexpr outcome::Failed kFromData{.from = outcome::Failed::From::data};

// The limits are changed by the round and stay in the rig, and calls and kept states add up over
// several go calls. A test that runs two rounds on one rig finds the second round's body after
// those of the first.
struct Rig {
  ScriptedApi api;
  RecordingKeep keep;
  UploadLimits limits;
  log::Capture log;

  RoundOutcome go(saved::SavedData data, InstallState state = {}) {
    // The context is a member so that tests can still compare its time and path with the kept
    // state after the round.
    context = round_context(std::move(data));
    return run(api, "uid-1", context, std::move(state), limits, keep);
  }
  Json body(std::size_t call) const {
    EXPECT_LT(call, api.calls.size());
    // EXPECT_LT does not stop the function, so the index is tested again before use. A call
    // without a body, such as the anchor query, gives a null Json.
    if (call >= api.calls.size() || !api.calls[call].body) return Json();
    return Json::parse(*api.calls[call].body);
  }
  bool logged(Level level, std::string_view text) const { return log.contains(level, kTarget, text); }

  RoundContext context;
};

// Gives the ids stream by stream in key order, and within a stream in the order sent. A body
// without streams gives an empty list.
std::vector<std::string> record_ids(const Json& body) {
  std::vector<std::string> ids;
  if (!body.contains("streams")) return ids;
  for (const auto& [stream, records] : body["streams"].items()) {
    for (const auto& record : records) ids.push_back(record["id"]);
  }
  return ids;
}

TEST(RoundTest, NothingPendingAndNoCharacterSendsNothing) {
  Rig r;
  saved::SavedData data = round_data();
  add_records(data, "s", 1, 3);
  InstallState state;
  // The anchor at 3 covers the three records, and there is no character to report, so not even the
  // headers go out. Done{false} tells this apart from a round that uploaded something.
  state.anchor = Anchor{3, "r3"};
  EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::Done{false}));
  EXPECT_TRUE(r.api.calls.empty());
  EXPECT_TRUE(r.keep.kept.empty());
}

TEST(RoundTest, TheHeadersAloneWhenNothingIsPendingButACharacter) {
  Rig r;
  saved::SavedData data = round_data();
  // A character without sections yields no snapshot, yet its presence is enough to send the
  // headers.
  add_character(data, "c1", {});
  r.api.push(answer(200, R"({"characters":{"Ayla":"linked"}})"));
  EXPECT_EQ(r.go(data), RoundOutcome(outcome::Done{true}));
  ASSERT_EQ(r.api.calls.size(), 1u);
  EXPECT_EQ(r.api.calls[0].uid, "uid-1");
  EXPECT_EQ(r.api.calls[0].method, auth::Method::Post);
  EXPECT_EQ(r.api.calls[0].path, "/v1/sync/addon");
  EXPECT_EQ(r.body(0)["snapshots"], Json::array());
  EXPECT_EQ(r.body(0)["toSeq"], 0);
  ASSERT_EQ(r.keep.kept.size(), 1u);
  EXPECT_EQ(r.keep.kept[0].characters.at("Ayla"), Standing::Linked);
  EXPECT_EQ(r.keep.kept[0].last_upload_at, r.context.now);
  EXPECT_EQ(r.keep.kept[0].path, r.context.path);
}

TEST(RoundTest, ARolledBackOrCopiedFileStartsOver) {
  struct Case {
    const char* name;
    std::function<void(saved::SavedData&)> change;
    bool starts_over;
  };
  // The anchor is r50 at 50; the file holds r40..r60 unless changed.
  const std::vector<Case> cases = {
      {"the anchor's record held", [](saved::SavedData&) {}, false},
      {"the file's seq below the anchor", [](saved::SavedData& d) { d.seq = 49; }, true},
      {"another id at the anchor's seq",
       [](saved::SavedData& d) { d.streams["s"][10] = round_record("x50", 50); }, true},
      {"the record gone, nothing says why",
       [](saved::SavedData& d) { d.streams["s"].erase(d.streams["s"].begin() + 10); }, true},
      {"gone, but acknowledged",
       [](saved::SavedData& d) {
         // The records start at 40, so index 10 is r50, the anchor's own record. Its absence alone
         // counts as a rollback; the cases that erase it and set one more field show which facts
         // explain it.
         d.streams["s"].erase(d.streams["s"].begin() + 10);
         // An acknowledgement that reaches the anchor's seq explains why the record is gone.
         d.ack_seq = 50;
       },
       false},
      {"gone, but the last pruned anchor",
       [](saved::SavedData& d) {
         d.streams["s"].erase(d.streams["s"].begin() + 10);
         d.last_pruned_anchor = "r50";
       },
       false},
      {"gone, but dropped by its stream",
       [](saved::SavedData& d) {
         d.streams["s"].erase(d.streams["s"].begin() + 10);
         // The stream dropped records up to 55, which takes in the anchor at 50.
         d.streams_meta["s"] = saved::StreamMeta{.dropped = 9, .last_dropped_seq = 55};
       },
       false},
  };
  for (const Case& c : cases) {
    Rig r;
    saved::SavedData data = round_data();
    add_records(data, "s", 40, 60);
    c.change(data);
    InstallState state;
    state.anchor = Anchor{50, "r50"};
    // r55 lies above the anchor and was refused for good. It goes up again only if the round
    // forgets its earlier results, which makes it a marker for starting over.
    state.refused = {{"r55", 55}};
    r.api.push(answer(200));
    EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::Done{true})) << c.name;
    const Json body = r.body(0);
    EXPECT_EQ(body.contains("reset"), c.starts_over) << c.name;
    EXPECT_EQ(body["fromSeq"], c.starts_over ? 0 : 50) << c.name;
    EXPECT_EQ(r.logged(Level::Info,
                       "the saved data in _retail_ ACC was rolled back or copied, so it is uploaded "
                       "again from the start"),
              c.starts_over)
        << c.name;
    ASSERT_EQ(r.keep.kept.size(), 1u) << c.name;
    // Starting over forgets what was refused; otherwise it stays settled.
    EXPECT_EQ(r.keep.kept[0].refused.contains("r55"), !c.starts_over) << c.name;
    EXPECT_EQ(std::ranges::count(record_ids(body), "r55"), c.starts_over ? 1 : 0) << c.name;
  }
}

TEST(RoundTest, AnInstallWithoutAnAnchorIsNeverTestedForARollback) {
  Rig r;
  saved::SavedData data = round_data();
  data.seq = 5;
  // Without an anchor the round starts at 0 and sends the records above that, so r0 at seq 0 stays
  // behind.
  add_records(data, "s", 0, 5);
  r.api.push(answer(200));
  EXPECT_EQ(r.go(data), RoundOutcome(outcome::Done{true}));
  EXPECT_FALSE(r.body(0).contains("reset"));
  EXPECT_EQ(record_ids(r.body(0)), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
  EXPECT_EQ(r.body(0)["toSeq"], 5);
}

TEST(RoundTest, EntriesTheFileNoLongerBacksAreDropped) {
  Rig r;
  saved::SavedData data = round_data();
  add_character(data, "c1", {"profile", "gear"});
  add_records(data, "s", 1, 2);
  // The file holds r1 and r2 and the sections profile and gear. Ids that start with "gone" match
  // no record in it, so their entries go, while r1 stays refused even though it is below the
  // anchor.
  InstallState state;
  state.anchor = Anchor{2, "r2"};
  state.pending = {{"gone", 1}};
  state.refused = {{"r1", 1}, {"gone2", 1}};
  state.accepted = {{"gone3", 1}};
  state.too_large_records = {{"gone4", 1}};
  // 1'700'000'050 is the capture time the sections have here. An entry in sent with that time
  // settles the profile snapshot.
  state.sent = {{"character/c1/profile", 1'700'000'050}, {"character/old/x", 1}};
  // A section set aside as too large stays so while its capture time is the same. Gear matches and
  // is kept; the character has no talents section, so that entry goes.
  state.too_large = {{"character/c1/gear", 1'700'000'050}, {"character/c1/talents", 1}};
  // The pending entry for gear names capture time 1, which no longer fits, and there is no guild
  // g. Both are dropped. As gear is also set aside as too large, no snapshot is left to send.
  state.pending_snapshots = {{"character/c1/gear", 1}, {"guild/g/roster", 1}};
  r.api.push(answer(200));
  EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::Done{true}));
  ASSERT_EQ(r.keep.kept.size(), 1u);
  const InstallState& kept = r.keep.kept[0];
  EXPECT_TRUE(kept.pending.empty());
  EXPECT_EQ(kept.refused, (state::Numbers{{"r1", 1}}));
  EXPECT_TRUE(kept.accepted.empty());
  EXPECT_TRUE(kept.too_large_records.empty());
  // Snapshots the service took stay, whatever the file holds now.
  EXPECT_EQ(kept.sent, (state::Numbers{{"character/c1/profile", 1'700'000'050}, {"character/old/x", 1}}));
  EXPECT_EQ(kept.too_large, (state::Numbers{{"character/c1/gear", 1'700'000'050}}));
  EXPECT_TRUE(kept.pending_snapshots.empty());  // its capture changed, or its section is gone
  // Nothing was pending but the headers.
  EXPECT_EQ(r.body(0)["snapshots"], Json::array());
}

TEST(RoundTest, AnAcceptedUploadSettlesEachUnitAsItsAnswerSays) {
  Rig r;
  saved::SavedData data = round_data();
  add_character(data, "c1", {"gear", "profile", "talents"});
  add_records(data, "s", 1, 5);
  // The state starts with leftovers of earlier rounds: a pending record, a pending snapshot and
  // the mark of another member. The two uploads below must settle or clear them.
  InstallState state;
  state.pending = {{"r2", 2}};
  state.pending_snapshots = {{"character/c1/gear", 1'700'000'050}};
  state.another_member = true;
  // Snapshots: gear taken, profile refused for good, talents asked again.
  r.api.push(answer(200, R"({"refused":[
      {"owner":"character","key":"c1","kind":"profile","code":"invalid"},
      {"owner":"character","key":"c1","kind":"talents","code":"busy"},
      {"owner":"character","key":"c1","kind":"talents","code":"invalid"}]})"));
  // Records: r1 accepted, r2 refused for good, r3 later (no code), r4 later; an anchor it holds.
  r.api.push(answer(200, R"({"refused":[{"id":"r2","code":"invalid"},{"id":"r3"},{"id":"r4","code":"later"},
      {"id":"r4","code":"invalid"}],"ackSeq":1,"ackId":"r1","characters":{"Ayla":"held"}})"));
  EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::Done{true}));
  // Two calls, because snapshots and records go up in separate batches, snapshots first.
  ASSERT_EQ(r.api.calls.size(), 2u);
  EXPECT_EQ(r.body(0)["snapshots"].size(), 3u);
  EXPECT_EQ(record_ids(r.body(1)), (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
  EXPECT_EQ(r.body(1)["ackBelowComplete"], true);
  EXPECT_FALSE(r.body(1).contains("ackBelow"));  // the pending r2 rides in the batch

  ASSERT_EQ(r.keep.kept.size(), 2u);
  const InstallState& first = r.keep.kept[0];
  // The profile counts as sent although it was refused: "invalid" is final for this capture, so
  // sending it again would be pointless. Gear was not named in the refusals and is therefore
  // taken.
  EXPECT_EQ(first.sent,
            (state::Numbers{{"character/c1/gear", 1'700'000'050}, {"character/c1/profile", 1'700'000'050}}));
  // Talents was refused twice, as busy and then as invalid, and it stays pending: the later, final
  // code does not override the request to try again.
  EXPECT_EQ(first.pending_snapshots, (state::Numbers{{"character/c1/talents", 1'700'000'050}}));
  EXPECT_FALSE(first.another_member);
  EXPECT_TRUE(first.characters.empty());  // no characters in the answer empties them

  const InstallState& second = r.keep.kept[1];
  // r1 was accepted in this upload and the answer's anchor stands on it, so its separate entry in
  // accepted is no longer needed.
  EXPECT_EQ(second.anchor, (Anchor{1, "r1"}));
  EXPECT_TRUE(second.accepted.contains("r5"));
  EXPECT_FALSE(second.accepted.contains("r1"));  // at the anchor now
  // r2 moves from pending to refused.
  EXPECT_EQ(second.refused, (state::Numbers{{"r2", 2}}));
  // r3 came back without a code, which means later. r4 was named with "later" and again with
  // "invalid", and it waits like talents above.
  EXPECT_EQ(second.pending, (state::Numbers{{"r3", 3}, {"r4", 4}}));
  EXPECT_EQ(second.characters.at("Ayla"), Standing::Held);
}

TEST(RoundTest, TheAnswersAnchorIsTakenOnlyWhenTheFileHoldsItAndItMovesOn) {
  struct Case {
    const char* name;
    const char* answer;
    std::optional<Anchor> kept;
    bool warned;
  };
  // An anchor needs a whole number and an id, must be higher than the one kept and must name a
  // record in the file. Only the row that fails the last test gives a warning; the other rows that
  // keep the old anchor do so silently.
  const std::vector<Case> cases = {
      {"held and higher", R"({"ackSeq":3,"ackId":"r3"})", Anchor{3, "r3"}, false},
      {"not held", R"({"ackSeq":3,"ackId":"zz"})", Anchor{1, "r1"}, true},
      {"at the current seq", R"({"ackSeq":1,"ackId":"r1"})", Anchor{1, "r1"}, false},
      {"below it", R"({"ackSeq":0,"ackId":"r0"})", Anchor{1, "r1"}, false},
      {"without an id", R"({"ackSeq":3})", Anchor{1, "r1"}, false},
      {"a float", R"({"ackSeq":3.0,"ackId":"r3"})", Anchor{1, "r1"}, false},
  };
  for (const Case& c : cases) {
    Rig r;
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 3);
    InstallState state;
    // With the anchor at r1 the upload carries r2 and r3. It is accepted in each row, whatever
    // becomes of the anchor in its answer.
    state.anchor = Anchor{1, "r1"};
    r.api.push(answer(200, c.answer));
    EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::Done{true})) << c.name;
    ASSERT_EQ(r.keep.kept.size(), 1u) << c.name;
    EXPECT_EQ(r.keep.kept[0].anchor, c.kept) << c.name;
    EXPECT_EQ(r.logged(Level::Warn,
                       "the API's anchor for _retail_ ACC names a record the file does not hold, so "
                       "the old one is kept"),
              c.warned)
        << c.name;
  }
}

TEST(RoundTest, TooLargeHalvesTheLimitsAndSendsTheSameRecordsAgain) {
  Rig r;
  saved::SavedData data = round_data();
  // The file's own seq must not lie below its records, and they run up to 500.
  data.seq = 600;
  add_records(data, "s", 1, 500);
  // The first batch takes the 500 records the default limits allow. After the 413 both limits are
  // halved, to 250 units and 524,288 bytes, and the records are split again from r1: r1 to r250,
  // then r251 to r500.
  r.api.push(answer(413));
  r.api.push(answer(200));
  r.api.push(answer(200));
  EXPECT_EQ(r.go(data), RoundOutcome(outcome::Done{true}));
  EXPECT_EQ(r.limits, (UploadLimits{250, 524'288}));  // kept for the next round
  ASSERT_EQ(r.api.calls.size(), 3u);
  EXPECT_EQ(record_ids(r.body(0)).size(), 500u);
  EXPECT_EQ(record_ids(r.body(1)).size(), 250u);
  EXPECT_EQ(record_ids(r.body(1)).front(), "r1");
  EXPECT_EQ(record_ids(r.body(2)).front(), "r251");
  // The refused upload keeps no state; the two accepted ones do.
  EXPECT_EQ(r.keep.kept.size(), 2u);
}

TEST(RoundTest, ASingleUnitTooLargeIsSetAsideAndTheLimitsRestored) {
  {
    Rig r;
    // No record fits into 10 bytes, yet a batch still takes one unit, or the round could not move
    // on. A 413 for a single unit cannot be answered with a smaller batch, so the unit itself is
    // set aside.
    r.limits = UploadLimits{1, 10};
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 2);
    InstallState state;
    state.pending = {{"r1", 1}};
    r.api.push(answer(413));
    r.api.push(answer(200));
    EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::Done{true}));
    // The limits had been cut down for one oversized unit. Once it is out of the way they return
    // to their defaults, so that the rest does not go up one by one.
    EXPECT_EQ(r.limits, UploadLimits{});
    ASSERT_EQ(r.keep.kept.size(), 2u);
    // Setting the unit aside is kept at once, before the next upload, and takes r1 out of pending.
    EXPECT_EQ(r.keep.kept[0].too_large_records, (state::Numbers{{"r1", 1}}));
    EXPECT_TRUE(r.keep.kept[0].pending.empty());
    EXPECT_TRUE(r.logged(Level::Warn,
                         "a stream record from _retail_ ACC is too large for the API, so it is left out"));
    // The lists are built again without it; it holds the acknowledgements down.
    EXPECT_EQ(record_ids(r.body(1)), (std::vector<std::string>{"r2"}));
    EXPECT_EQ(r.body(1)["ackBelow"], 1);
  }
  {
    Rig r;
    saved::SavedData data = round_data();
    add_character(data, "c1", {"odd-section"});
    InstallState state;
    state.pending_snapshots = {{"character/c1/odd-section", 1'700'000'050}};
    // The default limits are in force here, but the batch holds one snapshot, so it is set aside
    // at once without any halving.
    r.api.push(answer(413));
    r.api.push(answer(200));
    EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::Done{true}));
    ASSERT_EQ(r.keep.kept.size(), 2u);
    // The entry stores the capture time and not just the key, so that it applies to this capture
    // alone.
    EXPECT_EQ(r.keep.kept[0].too_large, (state::Numbers{{"character/c1/odd-section", 1'700'000'050}}));
    // Never sent again while this capture stands, so no longer waiting either.
    EXPECT_TRUE(r.keep.kept[0].pending_snapshots.empty());
    EXPECT_TRUE(r.logged(Level::Warn,
                         "a character snapshot from _retail_ ACC is too large for the API, so it is "
                         "left out"));
    EXPECT_EQ(r.body(1)["snapshots"], Json::array());  // the headers follow alone
  }
}

TEST(RoundTest, TooLargeWithoutUnitsStopsTheRound) {
  Rig r;
  saved::SavedData data = round_data();
  add_character(data, "c1", {});
  // With no units in the body there is nothing to split or set aside, so the round has to stop. No
  // state is kept.
  r.api.push(answer(413));
  EXPECT_EQ(r.go(data), RoundOutcome(outcome::HeadersTooLarge{}));
  EXPECT_TRUE(r.keep.kept.empty());
  EXPECT_TRUE(
      r.logged(Level::Warn, "the headers from _retail_ ACC are too large for the API, so the round stops"));
}

TEST(RoundTest, AnAnchorMismatchIsRecoveredOnce) {
  struct Case {
    const char* name;
    test::CallResult query;
    RoundOutcome outcome;
    std::optional<Anchor> anchor;  // of the next upload's body, when one follows
    bool reset;
    // Taking over an anchor keeps a state at once, and the accepted upload keeps another: 2.
    // Starting over keeps nothing until the upload is accepted: 1. A query that fails keeps none.
    std::size_t keeps;
    // Null when the row expects no message to be checked.
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"no anchor at the service", answer(404), outcome::Done{true}, std::nullopt, false, 2,
       "the API's anchor for _retail_ ACC was taken"},
      {"an anchor the file holds", answer(200, R"({"ackSeq":3,"ackId":"r3"})"), outcome::Done{true},
       Anchor{3, "r3"}, false, 2, "the API's anchor for _retail_ ACC was taken"},
      {"an anchor pruned by the addon", answer(200, R"({"ackSeq":1,"ackId":"gone"})"), outcome::Done{true},
       Anchor{1, "gone"}, false, 2, "the API's anchor for _retail_ ACC was taken"},
      {"an anchor the file does not hold", answer(200, R"({"ackSeq":4,"ackId":"zz"})"), outcome::Done{true},
       std::nullopt, true, 1,
       "the API's anchor for _retail_ ACC is not in the file, so it is uploaded again from the start"},
      {"the query fails", answer(503), outcome::TryLater{}, std::nullopt, false, 0, nullptr},
      {"the query is refused as a mismatch", answer(409, "", "sync_anchor_mismatch"), outcome::Failed{},
       std::nullopt, false, 0, nullptr},
      {"the query is too large", answer(413), outcome::Failed{}, std::nullopt, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    Rig r;
    saved::SavedData data = round_data();
    // The file holds r2 to r5 and has an acknowledgement up to 1. This is why the anchor "gone" at
    // seq 1 is accepted as pruned although no such record is there, while "zz" at seq 4 is not.
    // The recovered anchor may also be lower than the old one at 2, unlike one in the answer to an
    // upload.
    data.ack_seq = 1;
    add_records(data, "s", 2, 5);
    InstallState state;
    state.anchor = Anchor{2, "r2"};
    // r5 was accepted before the mismatch. Its absence from the next body shows that the recovery
    // kept this, and its presence shows a fresh start.
    state.accepted = {{"r5", 5}};
    r.api.push(answer(409, "", "sync_anchor_mismatch"));
    r.api.push(c.query);
    const bool goes_on = std::holds_alternative<outcome::Done>(c.outcome);
    // A third reply is needed only where the round uploads again after the query.
    if (goes_on) r.api.push(answer(200));
    EXPECT_EQ(r.go(data, state), c.outcome) << c.name;
    ASSERT_GE(r.api.calls.size(), 2u) << c.name;
    EXPECT_EQ(r.api.calls[1].method, auth::Method::Get) << c.name;
    EXPECT_EQ(r.api.calls[1].path, "/v1/sync/addon/installs/inst-1") << c.name;
    EXPECT_FALSE(r.api.calls[1].body) << c.name;
    EXPECT_EQ(r.keep.kept.size(), c.keeps) << c.name;
    if (c.logged) {
      EXPECT_TRUE(r.logged(Level::Info, c.logged)) << c.name;
    }
    if (!goes_on) continue;
    ASSERT_EQ(r.api.calls.size(), 3u) << c.name;
    const Json body = r.body(2);
    // With no anchor at the service, or after a fresh start, the body begins at 0. The reset key
    // is what tells the two apart.
    EXPECT_EQ(body["fromSeq"], c.anchor ? c.anchor->seq : 0) << c.name;
    EXPECT_EQ(body.contains("anchorId"), c.anchor.has_value()) << c.name;
    EXPECT_EQ(body.contains("reset"), c.reset) << c.name;
    // What was accepted stays settled unless the round starts over.
    EXPECT_EQ(std::ranges::count(record_ids(body), "r5"), c.reset ? 1 : 0) << c.name;
  }
}

TEST(RoundTest, ASecondMismatchAfterTheRecoveryFails) {
  // The two replies lead to different recoveries: "{}" means the service has no anchor, while "zz"
  // at 9 is not in the file and starts the upload over. Neither permits a second recovery.
  for (const char* query : {"{}", R"({"ackSeq":9,"ackId":"zz"})"}) {
    Rig r;
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 3);
    r.api.push(answer(409, "", "sync_anchor_mismatch"));
    r.api.push(answer(200, query));
    r.api.push(answer(409, "", "sync_anchor_mismatch"));
    EXPECT_EQ(r.go(data), RoundOutcome(kFromData)) << query;
    // Upload, query, upload. The second mismatch does not lead to another query, which keeps the
    // round from going round in circles.
    EXPECT_EQ(r.api.calls.size(), 3u) << query;
    EXPECT_TRUE(r.logged(Level::Warn, "the API's anchor for _retail_ ACC still differs after its recovery"));
  }
}

TEST(RoundTest, AnotherMembersInstall) {
  {
    Rig r;
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 1);
    r.api.push(answer(409, "", "install_owned"));
    EXPECT_EQ(r.go(data), RoundOutcome(outcome::AnotherMember{}));
    // Nothing was accepted, yet a state is kept, because the mark must outlast the round. An
    // accepted upload clears it later.
    ASSERT_EQ(r.keep.kept.size(), 1u);
    EXPECT_TRUE(r.keep.kept[0].another_member);
  }
  {
    Rig r;
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 1);
    r.api.push(answer(409, "", "sync_anchor_mismatch"));
    // Here the same refusal comes from the anchor query, not from an upload.
    r.api.push(answer(409, "", "install_owned"));
    EXPECT_EQ(r.go(data), RoundOutcome(outcome::AnotherMember{}));
    EXPECT_TRUE(r.keep.kept.empty());  // the query's refusal changes nothing
  }
}

TEST(RoundTest, FailedCallsEndTheRoundKeepingWhatWasAccepted) {
  struct Case {
    const char* name;
    test::CallResult third;
    RoundOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"503", answer(503, "", "", std::chrono::seconds(120)), outcome::TryLater{std::chrono::seconds(120)}},
      {"signed out", test::CallResult(fail(auth::CallFailure())), outcome::SignedOut{}},
      {"unreachable", test::CallResult(fail(auth::CallFailure("the service could not be reached"))),
       outcome::TryLater{}},
      {"403", answer(403), outcome::NotAccepted{}},
      {"426", answer(426), outcome::UpdateRequired{}},
      {"409 cloned", answer(409, "", "install_cloned"), outcome::Copied{}},
      {"200 not JSON", answer(200, "<html>"), outcome::Failed{}},
  };
  for (const Case& c : cases) {
    Rig r;
    // Two records per upload, with the byte limit left at its default so that the count decides.
    // The six records make three batches: r1 and r2, r3 and r4, r5 and r6.
    r.limits = UploadLimits{2, UploadLimits::kBytes};
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 6);
    // The first answer moves the anchor to r2. The second names none, so r3 and r4 are remembered
    // one by one in accepted. The third call then fails in the way the row says.
    r.api.push(answer(200, R"({"ackSeq":2,"ackId":"r2"})"));
    r.api.push(answer(200));
    r.api.push(c.third);
    EXPECT_EQ(r.go(data), c.outcome) << c.name;
    EXPECT_EQ(r.api.calls.size(), 3u) << c.name;
    // The failed call adds no state, so the last one kept still describes what the service took.
    ASSERT_EQ(r.keep.kept.size(), 2u) << c.name;
    EXPECT_EQ(r.keep.kept[1].anchor, (Anchor{2, "r2"})) << c.name;
    EXPECT_EQ(r.keep.kept[1].accepted, (state::Numbers{{"r3", 3}, {"r4", 4}})) << c.name;
  }
}

TEST(RoundTest, AnUploadAnsweredWithJsonThatIsNotAnObjectTakesNothing) {
  struct Case {
    const char* body;
    const char* what;
  };
  const std::vector<Case> cases = {{"[]", "a JSON array"},
                                   {"null", "JSON null"},
                                   {"42", "a JSON number"},
                                   {"<html>", "a body that is not JSON"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Rig r;
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 3);
    r.api.push(answer(200, c.body));
    // A 200 alone does not settle a batch. If such a body counted as an answer without refusals,
    // the three records would be marked as accepted although nothing confirmed it.
    EXPECT_EQ(r.go(data), RoundOutcome(outcome::Failed{}));
    EXPECT_TRUE(r.keep.kept.empty());  // nothing counts as accepted
    EXPECT_TRUE(
        r.logged(Level::Warn, fmt::format("the API's answer to an upload from _retail_ ACC could not be "
                                          "used, so the round stops: status 200 with {}",
                                          c.what)));

    // The next round, from the state kept (none), sends the same batch.
    r.api.push(answer(200, "{}"));
    EXPECT_EQ(r.go(data), RoundOutcome(outcome::Done{true}));
    // The calls of both rounds are in one list, so body 0 belongs to the failed round and body 1
    // to its repetition.
    EXPECT_EQ(record_ids(r.body(1)), record_ids(r.body(0)));
    ASSERT_EQ(r.keep.kept.size(), 1u);
    EXPECT_EQ(r.keep.kept[0].accepted, (state::Numbers{{"r1", 1}, {"r2", 2}, {"r3", 3}}));
  }
}

TEST(RoundTest, ABadUploadIsWarnedOfWithItsCounts) {
  Rig r;
  saved::SavedData data = round_data();
  add_character(data, "c1", {"profile"});
  data.guilds["g1"] = saved::SavedOwner{};
  r.api.push(answer(400, "", "bad_request"));
  EXPECT_EQ(r.go(data), RoundOutcome(outcome::BadUpload{}));
  // The single unit is the profile snapshot. The byte count is taken from the body actually sent,
  // so that the test does not depend on its length.
  const std::string warning = fmt::format(
      "the API could not read an upload from _retail_ ACC: 1 characters, 1 guilds, 1 units, {} bytes",
      r.api.calls[0].body->size());
  EXPECT_TRUE(r.logged(Level::Warn, warning));
  EXPECT_TRUE(r.keep.kept.empty());
}

TEST(RoundTest, AnUnwritableBodyStopsTheRoundWithoutSendingIt) {
  Rig r;
  saved::SavedData data = round_data();
  add_records(data, "s", 1, 2);
  // The lone byte 0xff is not valid UTF-8. The record is spoiled in its stored text, so the fault
  // shows when the body is written, before a call is made.
  data.streams["s"][1].json = "{\"id\":\"r2\",\"x\":\"\xff\"}";
  EXPECT_EQ(r.go(data), RoundOutcome(kFromData));
  EXPECT_TRUE(r.api.calls.empty());
  // The text ends with a colon and a space because the reason follows it in the log, and a part of
  // the message is enough to match.
  EXPECT_TRUE(
      r.logged(Level::Warn, "the upload from _retail_ ACC could not be written, so the round stops: "));
}

// A failure of the install's own data fails alike on every try until the
// game writes the file again; a failed answer of the service may pass later.
TEST(RoundTest, EachFailedEndSaysWhetherTheInstallsDataOrAnAnswerFailed) {
  using From = outcome::Failed::From;
  struct Case {
    const char* name;
    std::function<void(saved::SavedData&)> spoil;
    std::vector<test::CallResult> answers;
    From from;
    // Zero means that the round failed before it sent anything, which is so for the two rows with
    // text that is not UTF-8.
    std::size_t calls;
  };
  const auto as_is = [](saved::SavedData&) {};
  const std::vector<Case> cases = {
      {"a character that cannot be written",
       [](saved::SavedData& data) {
         add_character(data, "c1", {"profile"});
         // The character's own record is spoiled, not its profile section, so no snapshot is at
         // fault.
         data.characters["c1"].record = shape::ShapeValue(shape::ShapeObject{{"name", "A\xff"}});
       },
       {},
       From::data,
       0},
      {"a record that cannot be written",
       [](saved::SavedData& data) { data.streams["s"][0].json = "{\"id\":\"r1\",\"x\":\"\xff\"}"; },
       {},
       From::data,
       0},
      {"an anchor that still differs after its recovery",
       as_is,
       {answer(409, "", "sync_anchor_mismatch"), answer(200, "{}"), answer(409, "", "sync_anchor_mismatch")},
       From::data,
       3},
      {"the upload answered 404", as_is, {answer(404, "", "not_found")}, From::answer, 1},
      {"the upload answered 409 with an unknown code", as_is, {answer(409, "", "conflict")}, From::answer, 1},
      {"the upload answered 200 with a JSON array", as_is, {answer(200, "[]")}, From::answer, 1},
      {"the anchor query answered 413",
       as_is,
       {answer(409, "", "sync_anchor_mismatch"), answer(413)},
       From::answer,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    saved::SavedData data = round_data();
    add_records(data, "s", 1, 2);
    c.spoil(data);
    // The replies are used in order. An anchor that still differs needs three: a mismatch, a query
    // that finds no anchor, and a second mismatch.
    for (const test::CallResult& call : c.answers) r.api.push(call);
    EXPECT_EQ(r.go(data), RoundOutcome(outcome::Failed{.from = c.from}));
    EXPECT_EQ(r.api.calls.size(), c.calls);
  }
}

TEST(RoundTest, TheFirstAcceptedUploadAfterAResetClearsIt) {
  Rig r;
  r.limits = UploadLimits{2, UploadLimits::kBytes};
  saved::SavedData data = round_data();
  data.seq = 4;
  add_records(data, "s", 1, 4);
  InstallState state;
  // The file ends at seq 4 and the anchor stands at 9, so the round starts over with reset.
  state.anchor = Anchor{9, "r9"};  // above the file's seq: an older copy
  r.api.push(answer(503));
  // The upload was not accepted, so no state is kept and the need for a reset remains.
  EXPECT_EQ(r.go(data, state), RoundOutcome(outcome::TryLater{}));
  EXPECT_TRUE(r.body(0).contains("reset"));

  // The second round starts from the same old state, as a real one would after the failure, and
  // must find the rollback again by itself.
  Rig again;
  again.limits = UploadLimits{2, UploadLimits::kBytes};
  again.api.push(answer(200));
  again.api.push(answer(200));
  EXPECT_EQ(again.go(data, state), RoundOutcome(outcome::Done{true}));
  // With two records per upload, four records make two bodies. The first carries reset; once it is
  // accepted the second continues the new upload and must not carry it.
  EXPECT_TRUE(again.body(0).contains("reset"));
  EXPECT_FALSE(again.body(1).contains("reset"));
}

}  // namespace
}  // namespace tessary::sync::round
