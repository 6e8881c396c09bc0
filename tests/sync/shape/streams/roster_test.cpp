// Roster events, announcements and notes about players: realistic records
// pass whole; every bound of the reference data, broken once, answers the
// walker's message at its pointer; the edits below show the rules and the
// cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::roster_cases {
namespace {

using Json = nlohmann::json;

// It carries more than a rank change needs, such as level, so an edit can switch the type and cut
// one field to show what the new type requires. A rank up goes to a lower number, here from 3 to
// 2.
Json rank_up() {
  return record("roster_event", R"json({
    "guild": "Tessary", "type": "rank_up", "name": "Brannoc-Stormreach", "guid": "Player-4395-0DEF5678",
    "classFile": "WARRIOR", "rankIndex": 2, "fromRank": 3, "toRank": 2, "toRankName": "Veteran",
    "actor": "Mirelle", "level": 60, "inferred": true
  })json");
}

// For a note, from and to are the old and new texts, while a rank change uses fromRank and toRank.
Json note_changed() {
  return record("roster_event", R"json({
    "guild": "Tessary", "type": "note_changed", "name": "Brannoc-Stormreach", "from": "Tank",
    "to": "Off-tank, alt: Kael"
  })json");
}

TEST(RosterRecordsTest, RosterEventSamplesAndBounds) {
  expect_stream_samples("roster_event", {rank_up(), note_changed()});
}

TEST(RosterRecordsTest, RosterEventRules) {
  const Shape& shape = stream_shape("roster_event");
  // The type chooses the required fields. Switching to officer_note_changed leaves both from and
  // to missing, and the answer names from, the first of them. Joined passes with all five rank and
  // level fields cut, so it requires none of them.
  expect_edits(
      shape, rank_up(),
      {
          drop("/toRank", "/", "a type of this value requires toRank"),
          changes({put("/type", R"("rank_down")"), cut("/fromRank")}, "/",
                  "a type of this value requires fromRank"),
          changes({put("/type", R"("level_milestone")"), cut("/level")}, "/",
                  "a type of this value requires level"),
          set("/type", R"("officer_note_changed")", "/", "a type of this value requires from"),
          changes({put("/type", R"("joined")"), cut("/fromRank"), cut("/toRank"), cut("/toRankName"),
                   cut("/level"), cut("/rankIndex")}),
          // Any guild name, and a class file without a pattern, unlike the bank logs and the PvP records.
          set("/guild", R"("Tessary Stormreach")"),
          set("/classFile", R"("Warrior")"),
          drop("/occurrence", "/", "the required field occurrence is missing"),
      });
  // A field counts as present even when its text is empty: a note changed from nothing to nothing
  // passes, but leaving to out fails.
  expect_edits(shape, note_changed(),
               {
                   changes({put("/from", R"("")"), put("/to", R"("")")}),
                   drop("/to", "/", "a type of this value requires to"),
                   changes({put("/type", R"("officer_note_changed")"), cut("/from")}, "/",
                           "a type of this value requires from"),
               });
}

// The style is hourglass because the three other styles tried below refuse a countdown.
Json sent() {
  return record("announce", R"json({
    "senderGuid": "Player-4395-0AAA1111", "senderName": "Mirelle", "style": "hourglass",
    "text": "Raid invites in ten minutes, meet at the Molten Core portal.", "direction": "sent",
    "status": "sent", "countdown": 120
  })json");
}

// Golden goes without a countdown, and a received announcement has no status, so both fields are
// absent.
Json received() {
  return record_fixed_header("announce", R"json({
    "senderGuid": "Player-4395-0AAA1111", "senderName": "Mirelle", "style": "golden",
    "text": "Congratulations to Brannoc on his Bonereaver's Edge!", "direction": "received"
  })json");
}

TEST(RosterRecordsTest, AnnounceSamplesAndBounds) { expect_stream_samples("announce", {sent(), received()}); }

TEST(RosterRecordsTest, AnnounceRules) {
  const Shape& shape = stream_shape("announce");
  // Countdown is optional, with 5 as its lowest value; 300 passes too. Changing only the style
  // fails, because the countdown of the sample stays behind. In the text a bar is refused, alone
  // or as part of a colour code, and a text of spaces fails the pattern just as an empty one does.
  // The padded text has 804 characters and passes with 800 left after trimming, while 801 without
  // spaces fails.
  expect_edits(shape, sent(),
               {
                   drop("/status", "/", "a direction of this value requires status"),
                   set("/countdown", "5"),
                   set("/countdown", "300"),
                   set("/countdown", "4", "/countdown", "an integer outside its bound"),
                   drop("/countdown"),
                   set("/style", R"("golden")", "/", "a style of this value never carries countdown"),
                   set("/style", R"("dust")", "/", "a style of this value never carries countdown"),
                   set("/style", R"("sandstorm")", "/", "a style of this value never carries countdown"),
                   set("/text", R"("Raid at eight | bring flasks")", "/text",
                       "a string that does not match its pattern"),
                   set("/text", R"("|cffff0000red|r")", "/text", "a string that does not match its pattern"),
                   set("/text", R"("")", "/text", "a string that does not match its pattern"),
                   set("/text", R"("   ")", "/text", "a string that does not match its pattern"),
                   set("/text", '"' + std::string(800, 'x') + '"'),
                   // Counted after trimming.
                   set("/text", "\"  " + std::string(800, 'x') + "  \""),
                   set("/text", '"' + std::string(801, 'x') + '"', "/text", "a string outside its bound"),
               });
  // Hourglass allows a countdown but does not require it: the record passes without one and with
  // 60.
  expect_edits(shape, received(),
               {
                   set("/status", R"("queued")", "/", "a direction of this value never carries status"),
                   set("/style", R"("hourglass")"),
                   changes({put("/style", R"("hourglass")"), put("/countdown", "60")}),
               });
}

// The subject key equals the subject guid here, though a key may also be built from a name. The
// three archive fields are all present, as the op requires, and the author and the moderator are
// different players.
Json archive() {
  return record("note", R"json({
    "noteId": "a1b2c3d4e5f60718", "op": "archive",
    "subject": {"key": "Player-4395-0FED4321", "name": "Grukk", "guid": "Player-4395-0FED4321",
                "classFile": "WARRIOR", "faction": "Horde"},
    "authorGuid": "Player-4395-0ABC1234", "authorName": "Aelrin", "updatedAt": 1767225600, "rev": 3,
    "cat": "kos", "text": "Camps the flight master at Booty Bay.", "reasons": ["ganker", "camper"],
    "moderatorGuid": "Player-4395-0AAA1111", "moderatorName": "Mirelle",
    "archived": true, "archivedAt": 1767225600, "archivedBy": {"name": "Mirelle", "guid": "Player-4395-0AAA1111"}
  })json");
}

// One sample is enough because an archive also holds the fields of a plain put, with the moderator
// and archive fields on top.
TEST(RosterRecordsTest, NoteSamplesAndBounds) { expect_stream_samples("note", {archive()}); }

TEST(RosterRecordsTest, NoteRules) {
  // A key is a guid or the prefix name: with at least one character after it; a bare name fails.
  // Dropping one archive field breaks the trio, but cutting all three satisfies that rule and so
  // reaches the one of the op. Unarchive keeps the trio with archived as false, so here false
  // counts as present. Put passes without the trio. Reasons may be empty, but a seventh or a
  // repeated one is refused, and archivedBy must have a guid.
  expect_edits(
      stream_shape("note"), archive(),
      {
          set("/subject/key", R"("name:")", "/subject/key", "a string that does not match its pattern"),
          set("/subject/key", R"("name:Grukk")"),
          set("/subject/key", R"("Grukk")", "/subject/key", "a string that does not match its pattern"),
          drop("/archivedAt", "/", "archived, archivedAt, archivedBy come together"),
          drop("/archivedBy", "/", "archived, archivedAt, archivedBy come together"),
          changes({cut("/archived"), cut("/archivedAt"), cut("/archivedBy")}, "/",
                  "a op of this value requires archived"),
          changes({put("/op", R"("unarchive")"), put("/archived", "false")}),
          changes({put("/op", R"("put")"), cut("/archived"), cut("/archivedAt"), cut("/archivedBy")}),
          set("/reasons", "[]"),
          set("/reasons", R"(["ganker", "camper", "ninja", "scammer", "griefer", "healer"])"),
          set("/reasons", R"(["ganker", "camper", "ninja", "scammer", "griefer", "healer", "tank"])",
              "/reasons", "an array outside its bound"),
          set("/reasons", R"(["ganker", "ganker"])", "/reasons", "an array with a repeated element"),
          drop("/archivedBy/guid", "/archivedBy", "the required field guid is missing"),
          set("/subject/faction", R"("Neutral")"),
      });
}

}  // namespace
}  // namespace tessary::sync::shape::roster_cases
