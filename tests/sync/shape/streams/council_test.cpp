// The loot council's threads, messages, tiers, assignments and stops:
// realistic records pass whole; every bound of the reference data, broken
// once, answers the walker's message at its pointer; the edits below show the
// rules and the cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::council_cases {
namespace {

using Json = nlohmann::json;

// Runs loot council records through the shape checks, with the weight on fields whose presence
// depends on kind or op. The samples share values across streams, such as the threadId of a thread
// and its message or the assignmentKey of an assignment and a stop, but each check is handed
// records of one stream only, so those links are not tested. Every edit is laid on a fresh sample.
// A malformed field is answered at or below its own pointer, a broken rule between fields at the
// root.
Json item_thread() {
  return record("lc_thread", R"json({
    "threadId": "0123456789abcdef", "kind": "item", "itemId": 19019, "droppedFor": "Brannoc",
    "externalUrl": "https://example.org/council/19019", "members": ["Aelrin", "Mirelle"],
    "createdBy": "Mirelle", "createdAt": 1767225000, "closed": true, "visibility": "council", "private": true,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

Json general_thread() {
  return record_fixed_header("lc_thread", R"json({
    "threadId": "00112233aabbccdd", "kind": "general", "title": "Tier list for Molten Core",
    "createdBy": "Mirelle", "createdAt": 1767225000, "visibility": "council", "private": true,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(CouncilRecordsTest, ThreadSamplesAndBounds) {
  expect_stream_samples("lc_thread", {item_thread(), general_thread()});
}

TEST(CouncilRecordsTest, ThreadRules) {
  const Shape& shape = stream_shape("lc_thread");
  expect_edits(shape, item_thread(),
               {
                   drop("/itemId", "/", "a kind of this value requires itemId"),
                   drop("/private", "/", "the required field private is missing"),
                   set("/private", "false", "/private", "present other than as true"),
                   set("/visibility", R"("officer")"),
                   set("/externalUrl", "\"https://" + std::string(192, 'x') + '"'),
                   set("/externalUrl", "\"https://" + std::string(193, 'x') + '"', "/externalUrl",
                       "a string outside its bound"),
                   set("/externalUrl", R"("http://example.org/council")", "/externalUrl",
                       "a string that does not match its pattern"),
                   set("/members", "[]"),
                   // An item thread may carry a title too.
                   set("/title", R"("Thunderfury")"),
               });
  // A general thread must have the title that an item thread may have, and it refuses itemId and
  // droppedFor. Changing a record's kind therefore means changing these fields with it.
  expect_edits(shape, general_thread(),
               {
                   drop("/title", "/", "a kind of this value requires title"),
                   set("/droppedFor", R"("Brannoc")", "/", "a kind of this value never carries droppedFor"),
                   set("/itemId", "19019", "/", "a kind of this value never carries itemId"),
               });
}

Json message() {
  return record("lc_message", R"json({
    "threadId": "0123456789abcdef", "messageId": "fedcba9876543210", "threadKind": "item", "itemId": 19019,
    "author": {"name": "Mirelle", "guid": "Player-4395-0AAA1111"}, "text": "Brannoc has waited longest.",
    "visibility": "council", "private": true, "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(CouncilRecordsTest, Message) {
  expect_stream_samples("lc_message", {message()});
  // An author needs a name but no guid. Both author edits replace the whole object, so the first
  // loses the name and is answered at /author, while the second loses only the guid and passes.
  expect_edits(stream_shape("lc_message"), message(),
               {
                   set("/author", R"({"guid": "Player-4395-0AAA1111"})", "/author",
                       "the required field name is missing"),
                   set("/author", R"({"name": "Mirelle"})"),
                   set("/private", "false", "/private", "present other than as true"),
               });
}

Json tier() {
  return record("lc_tier", R"json({
    "guild": "sands of time", "itemId": 19019, "tier": "S", "setBy": "Mirelle", "source": "app",
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(CouncilRecordsTest, Tier) {
  expect_stream_samples("lc_tier", {tier()});
  expect_edits(stream_shape("lc_tier"), tier(),
               {
                   set("/tier", R"("none")"),
                   drop("/source", "/", "the required field source is missing"),
               });
}

Json confirm() {
  return record("lc_assignment", R"json({
    "assignmentKey": "0123456789abcdef", "op": "confirm", "itemId": 19019,
    "link": "|cffff8000|Hitem:19019::::::::60:::::|h[Thunderfury, Blessed Blade of the Windseeker]|h|r",
    "winner": {"name": "Brannoc", "guid": "Player-4395-0DEF5678"}, "assignedBy": "Mirelle", "how": "council",
    "tier": "S", "assignedAt": 1767226000, "lootId": "loot:0123456789abcdef", "verified": true,
    "reportedBy": "Aelrin", "confirmer": {"name": "Mirelle", "guid": "Player-4395-0AAA1111"},
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// A verified of false passes here, unlike private in the thread and message streams, which accepts
// only true. The winner has a name alone, and link, assignedBy and lootId are left out, so this is
// a shorter accepted form than the confirm above.
Json alert() {
  return record_fixed_header("lc_assignment", R"json({
    "assignmentKey": "0123456789abcdef", "op": "alert", "itemId": 19019, "winner": {"name": "Brannoc"},
    "how": "master", "tier": "A", "assignedAt": 1767226000, "verified": false,
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

TEST(CouncilRecordsTest, AssignmentSamplesAndBounds) {
  expect_stream_samples("lc_assignment", {confirm(), alert()});
}

TEST(CouncilRecordsTest, AssignmentRules) {
  const Shape& shape = stream_shape("lc_assignment");
  // The digits of lootId must be lower-case hex, but more than one prefix is accepted: "pvp_kill:"
  // passes as well as "loot:". An empty link passes too, so code that reads it must be ready for
  // text with no item in it.
  expect_edits(
      shape, confirm(),
      {
          drop("/confirmer", "/", "a op of this value requires confirmer"),
          drop("/verified", "/", "the required field verified is missing"),
          set("/lootId", R"("loot:0123456789ABCDEF")", "/lootId", "a string that does not match its pattern"),
          set("/lootId", R"("pvp_kill:0123456789abcdef")"),
          set("/link", R"("")"),
      });
  // Both edits add a confirmer, which an alert refuses, yet they get different answers. A
  // well-formed one reaches the rule on op and fails at the root; one without a name fails
  // earlier, at /confirmer. Fields are thus tested before the rules between them.
  expect_edits(
      shape, alert(),
      {
          set("/confirmer", R"({"name": "Mirelle"})", "/", "a op of this value never carries confirmer"),
          set("/confirmer", R"({"guid": "Player-4395-0AAA1111"})", "/confirmer",
              "the required field name is missing"),
      });
}

Json stop() {
  return record("lc_stop", R"json({
    "stopId": "0011223344556677", "op": "stop", "itemId": 19019,
    "link": "|cffff8000|Hitem:19019::::::::60:::::|h[Thunderfury, Blessed Blade of the Windseeker]|h|r",
    "recipient": {"name": "Brannoc", "guid": "Player-4395-0DEF5678"}, "assignmentKey": "0123456789abcdef",
    "stoppedAt": 1767226300, "stoppedBy": "Mirelle", "reason": "Assigned before the council voted",
    "droppedAt": 1767225900, "visibility": "council", "private": true,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

Json reassign() {
  return record_fixed_header("lc_stop", R"json({
    "stopId": "0011223344556677", "op": "reassign", "itemId": 19019, "recipient": {"name": "Brannoc"},
    "stoppedAt": 1767226300, "stoppedBy": "Mirelle", "decidedBy": "Kael", "reassignTo": "Aelrin",
    "visibility": "council", "private": true, "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(CouncilRecordsTest, StopSamplesAndBounds) { expect_stream_samples("lc_stop", {stop(), reassign()}); }

TEST(CouncilRecordsTest, StopRules) {
  const Shape& shape = stream_shape("lc_stop");
  // Going from stop to release takes three changes, added here one at a time: with op alone
  // decidedBy is missing, with decidedBy added reason is one field too many, and with reason cut
  // the record passes. The last two edits keep op at stop, which refuses both decidedBy and
  // reassignTo.
  expect_edits(shape, stop(),
               {
                   // Without decidedBy the value rule is first to refuse a release.
                   set("/op", R"("release")", "/", "a op of this value requires decidedBy"),
                   changes({put("/op", R"("release")"), put("/decidedBy", R"("Kael")")}, "/",
                           "a op of this value never carries reason"),
                   changes({put("/op", R"("release")"), put("/decidedBy", R"("Kael")"), cut("/reason")}),
                   set("/decidedBy", R"("Kael")", "/", "a op of this value never carries decidedBy"),
                   set("/reassignTo", R"("Aelrin")", "/", "a op of this value never carries reassignTo"),
               });
  // A stop refuses reassignTo, but here it is optional, so code that reads a reassign record must
  // handle its absence.
  expect_edits(shape, reassign(),
               {
                   drop("/decidedBy", "/", "a op of this value requires decidedBy"),
                   // Nothing requires the new recipient.
                   drop("/reassignTo"),
                   set("/reason", R"("Wrong winner")", "/", "a op of this value never carries reason"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::council_cases
