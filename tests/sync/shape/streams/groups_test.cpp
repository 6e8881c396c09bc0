// Groups the character was in and the combat log's switching: realistic
// records pass whole; every bound of the reference data, broken once, answers
// the walker's message at its pointer; the edits below show the cases that
// matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::groups_cases {
namespace {

using Json = nlohmann::json;

// Has two members and two quests, so the edits can replace the second of each by index while the
// first stays valid. The numbers in with go up to 2 here, but the shape allows more than there are
// members.
Json guild_group() {
  return record("guild_group", R"json({
    "occ": 1, "kind": "instance", "endAt": 1767232800, "instance": {"id": 36, "difficultyId": 1},
    "leaderName": "Mirelle", "partyGuid": "Party-4395-0000A1B2",
    "members": [{"guid": "Player-4395-0ABC1234", "levelStart": 18, "levelEnd": 20},
                {"guid": "Player-4395-0DEF5678", "levelStart": 19, "levelEnd": 19}],
    "othersCount": 3, "kills": [639, 644, 645, 646], "killsOmitted": 12, "questsOmitted": 1,
    "quests": [{"questId": 214, "at": 1767229000, "with": [1, 2]},
               {"questId": 168, "at": 1767230500, "with": [2]}]
  })json");
}

// The same member copied count times.
std::string members(std::size_t count) {
  // Returns JSON text because set takes its value as text. Copies will do since members need not
  // be distinct, so 41 of them break the length bound and nothing else.
  return Json(std::vector<Json>(count, guild_group()["members"][0])).dump();
}

TEST(GroupRecordsTest, GuildGroupSamplesAndBounds) { expect_stream_samples("guild_group", {guild_group()}); }

TEST(GroupRecordsTest, GuildGroupEdges) {
  // A list in with holds at most four numbers, and 40 is the highest: 41 is refused at its own
  // index, five entries at the list. The value 40 passes with two members in the record, so the
  // shape does not check it against the length of members. Repeats such as [2, 2] pass too. An
  // empty instance is accepted here, while the loot stream refuses one.
  expect_edits(
      stream_shape("guild_group"), guild_group(),
      {
          // Optional in most streams, keyHash is required here.
          drop("/keyHash", "/", "the required field keyHash is missing"),
          set("/members", members(40)),
          set("/members", members(41), "/members", "an array outside its bound"),
          // Members are not distinct.
          set("/members/1", R"({"guid": "Player-4395-0ABC1234", "levelStart": 18, "levelEnd": 20})"),
          set("/members/1", R"({"levelStart": 19})", "/members/1", "the required field guid is missing"),
          set("/othersCount", "99"),
          set("/occ", "10000"),
          set("/instance", "{}"),
          set("/quests/1/with", "[1, 2, 3, 40]"),
          set("/quests/1/with", "[2, 2]"),
          set("/quests/1/with", "[1, 2, 3, 4, 5]", "/quests/1/with", "an array outside its bound"),
          set("/quests/1/with/0", "41", "/quests/1/with/0", "an integer outside its bound"),
          set("/kind", R"("raid")"),
          drop("/atMax", "/", "atMin, atMax come together"),
      });
}

// Fills the optional fields that observed_off() leaves out, so the edits have a value to replace
// in each field they test.
Json combatlog() {
  return record("combatlog", R"json({
    "action": "start", "owner": "tessary", "reason": "raid_entered", "instanceId": 409,
    "instanceName": "Molten Core", "instanceType": "raid", "fileStamp": "260101_201500"
  })json");
}

// Another addon switched the combat log off; the record says so and no more.
Json observed_off() {
  // Passes with action and owner as its own fields, which shows that reason, the instance fields
  // and fileStamp may be absent.
  return record_fixed_header("combatlog", R"json({"action": "observedOff", "owner": "other_addon"})json");
}

TEST(GroupRecordsTest, CombatlogSamplesAndBounds) {
  expect_stream_samples("combatlog", {combatlog(), observed_off()});
}

TEST(GroupRecordsTest, CombatlogEdges) {
  // The lengths of owner and reason belong to their patterns: 33 and 65 characters get the pattern
  // message, not the one about a bound. An owner starts with a small letter, so "Tessary" and
  // "9lives" fail. A fileStamp needs six digits on each side of the underscore; "26011" has five.
  // With keyHash gone the remaining atMin is refused, but cutting all five timing fields together
  // passes, unlike in guild_group, where keyHash is required.
  expect_edits(
      stream_shape("combatlog"), combatlog(),
      {
          set("/owner", R"("Tessary")", "/owner", "a string that does not match its pattern"),
          set("/owner", R"("9lives")", "/owner", "a string that does not match its pattern"),
          set("/owner", '"' + std::string(32, 'q') + '"'),
          set("/owner", '"' + std::string(33, 'q') + '"', "/owner",
              "a string that does not match its pattern"),
          set("/reason", '"' + std::string(64, 'q') + '"'),
          set("/reason", '"' + std::string(65, 'q') + '"', "/reason",
              "a string that does not match its pattern"),
          set("/fileStamp", R"("26011_201500")", "/fileStamp", "a string that does not match its pattern"),
          set("/fileStamp", R"("260101_20150a")", "/fileStamp", "a string that does not match its pattern"),
          set("/action", R"("pause")"),
          drop("/atMax", "/", "atMin, atMax come together"),
          drop("/keyHash", "/", "atMin requires keyHash"),
          changes({cut("/atMin"), cut("/atMax"), cut("/keyHash"), cut("/bucket"), cut("/occurrence")}),
      });
}

}  // namespace
}  // namespace tessary::sync::shape::groups_cases
