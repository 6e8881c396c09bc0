// Pulls, raid sessions, readiness before a pull and the checks of a raid
// night: realistic records pass whole; every bound of the reference data,
// broken once, answers the walker's message at its pointer; the edits below
// show the rules and the cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::encounters_cases {
namespace {

using Json = nlohmann::json;

// Checks records of pulls, raid sessions, readiness and raid checks, including which answer comes
// first when a record breaks two rules. The death entry below is shared: the builders for pulls
// and raid sessions parse and append it, so a change to it reaches the tests of both streams. Each
// edit starts from a fresh sample. Samples made with record take their keyHash from the header it
// supplies, and raid_ready compares that value with its own pullKey.
const char* const kDeath =
    R"json({"guid": "Player-4395-0AAA1111", "at": 1767225700, "source": "unitDied", "encounterId": 672})json";

// The argument is JSON text for an object holding the fields that tell how the pull ended, so the
// two callers share all the rest. Parsing throws on malformed text, and update throws if the
// result is not an object.
Json pull(const char* end) {
  Json sample = record("encounter", R"json({
    "pullKey": "0f1e2d3c4b5a6978", "occ": 1, "encounterId": 672, "difficultyId": 9,
    "encounterName": "Ragnaros", "groupSize": 40,
    "instance": {"name": "Molten Core", "type": "raid", "id": 409},
    "group": [{"guid": "Player-4395-0ABC1234", "name": "Aelrin", "classFile": "DRUID", "subgroup": 1,
               "fromPrePull": true},
              {"name": "Brannoc", "classFile": "WARRIOR", "subgroup": 2}],
    "deaths": [], "unreadableDeaths": 1, "deathsOmitted": 2,
    "plannedRaidId": "mc-2026-01-01", "weekId": "2026-W01"
  })json");
  sample["deaths"].push_back(Json::parse(kDeath));
  // Members of the same name are replaced whole, not merged, so an end that held a group would
  // discard the group above.
  sample.update(Json::parse(end));
  return sample;
}

// A pull that ended, and one whose end was never seen.
Json ended_pull() { return pull(R"({"endAt": 1767226000, "success": true})"); }
Json unknown_end() { return pull(R"({"ended": "unknown"})"); }

TEST(EncounterRecordsTest, EncounterSamplesAndBounds) {
  expect_stream_samples("encounter", {ended_pull(), unknown_end()});
}

TEST(EncounterRecordsTest, EncounterRules) {
  const Shape& shape = stream_shape("encounter");
  // Either success or endAt is enough to exclude ended: with endAt cut, success alone still gets
  // it refused. A record with none of the three passes. The plan rule runs one way: weekId needs
  // plannedRaidId, but plannedRaidId may stand alone.
  expect_edits(
      shape, ended_pull(),
      {
          set("/ended", R"("unknown")", "/", "ended never comes with success or endAt"),
          changes({put("/ended", R"("unknown")"), cut("/endAt")}, "/",
                  "ended never comes with success or endAt"),
          set("/success", "false"),
          changes({cut("/endAt"), cut("/success")}),
          drop("/plannedRaidId", "/", "weekId requires plannedRaidId"),
          drop("/weekId"),
          set("/group/1", R"({"classFile": "WARRIOR"})", "/group/1", "a group member has a guid or a name"),
          set("/group/1", R"({"guid": "Player-4395-0DEF5678"})"),
          set("/group", "[]"),
          set("/deaths", "[]"),
          // A member's own rule runs while the member is tested, before the record's rules.
          changes({put("/group/0", R"({"subgroup": 1})"), put("/ended", R"("unknown")")}, "/group/0",
                  "a group member has a guid or a name"),
          set("/deaths/0/source", R"("combatLog")"),
          drop("/keyHash", "/", "the required field keyHash is missing"),
      });
  // Even a success of false is refused beside ended, so the rule looks at presence and not at the
  // value. Other words than unknown are accepted, as aborted shows.
  expect_edits(shape, unknown_end(),
               {
                   set("/endAt", "1767226000", "/", "ended never comes with success or endAt"),
                   set("/success", "false", "/", "ended never comes with success or endAt"),
                   set("/ended", R"("aborted")"),
               });
}

Json raid_session() {
  Json sample = record("raid_session", R"json({
    "occ": 2, "leaderName": "Mirelle", "endAt": 1767236400,
    "instance": {"name": "Molten Core", "type": "raid", "id": 409}, "difficultyId": 9,
    "members": ["Aelrin", "Brannoc", "Mirelle"], "deaths": [], "deathsFrom": "group",
    "unreadableDeaths": 1, "deathsOmitted": 3
  })json");
  sample["deaths"].push_back(Json::parse(kDeath));
  return sample;
}

TEST(EncounterRecordsTest, RaidSession) {
  expect_stream_samples("raid_session", {raid_session()});
  // Here occ may be left out or be 2, but not 1, while the encounter sample passes with 1. The two
  // streams therefore need separate bounds.
  expect_edits(stream_shape("raid_session"), raid_session(),
               {
                   set("/occ", "1", "/occ", "an integer outside its bound"),
                   drop("/occ"),
                   set("/members", "[]"),
                   set("/instance", "{}"),
                   set("/deathsFrom", R"("raid")"),
               });
}

// The pullKey must equal the keyHash in the header that record supplies; change one and the other
// has to follow. An empty string passes as a member's value beside the list of numbers.
Json raid_ready() {
  return record("raid_ready", R"json({
    "pullKey": "9f86d081884c7d65", "occ": 1, "encounterId": 663, "difficultyId": 9, "instanceId": 409,
    "catalogBuild": "1.15.7.61582", "plannedRaidId": "mc-2026-01-01", "weekId": "2026-W01",
    "members": {"Player-4395-0ABC1234": "17076 19019 0", "Player-4395-0DEF5678": ""},
    "stale": ["Player-4395-0DEF5678"], "unread": ["Player-4395-0AAA1111"],
    "selfWeapon": {"mainHand": 17076, "offHand": 18348, "readAt": 1767225400}, "readSince": 1767225000
  })json");
}

TEST(EncounterRecordsTest, RaidReady) {
  expect_stream_samples("raid_ready", {raid_ready()});
  // A member's value holds numbers of at most ten digits with single spaces between them:
  // "1234567890 1" passes, while eleven digits or a double space fail. A bad value is answered at
  // its own key, a bad key at /members, the map that holds it. Dropping members or readSince
  // breaks the pair, but dropping both passes.
  expect_edits(stream_shape("raid_ready"), raid_ready(),
               {
                   set("/pullKey", R"("0f1e2d3c4b5a6978")", "/", "a raid_ready's keyHash is its pullKey"),
                   drop("/readSince", "/", "members, readSince come together"),
                   drop("/members", "/", "members, readSince come together"),
                   changes({cut("/members"), cut("/readSince")}),
                   // The rules run in their order: together first.
                   changes({put("/pullKey", R"("0f1e2d3c4b5a6978")"), cut("/readSince")}, "/",
                           "members, readSince come together"),
                   set("/members/Player-4395-0ABC1234", R"("17076  19019")", "/members/Player-4395-0ABC1234",
                       "a string that does not match its pattern"),
                   set("/members/Player-4395-0ABC1234", R"("12345678901")", "/members/Player-4395-0ABC1234",
                       "a string that does not match its pattern"),
                   set("/members/Player-4395-0ABC1234", R"("1234567890 1")"),
                   set("/members/player-4395-0abc1234", R"("1")", "/members",
                       "a map key that does not match its pattern"),
                   set("/stale", "[]", "/stale", "an array outside its bound"),
                   drop("/selfWeapon/mainHand"),
               });
}

Json ready_check() {
  return record("raid_check", R"json({
    "kind": "ready_check", "plannedRaidId": "mc-2026-01-01", "weekId": "2026-W01", "leaderName": "Mirelle",
    "initiatorName": "Brannoc", "preempted": false, "ended": "unknown", "ready": ["Aelrin", "Brannoc"],
    "notReady": ["Lyssa"], "noResponse": ["Kael"], "unknown": ["Thorn"], "occ": 2
  })json");
}

// The start of a raid night carries no keyHash, so it carries none of the
// header fields that would need one.
Json raid_start() {
  // Here members maps a name to a GUID or to true, while raid_ready uses the GUID as the key.
  return record_fixed_header("raid_check", R"json({
    "kind": "raid_start", "plannedRaidId": "mc-2026-01-01", "weekId": "2026-W01", "leaderName": "Mirelle",
    "nightStartsAt": 1767294000, "offsetMin": 15,
    "members": {"Aelrin": "Player-4395-0ABC1234", "Brannoc": true},
    "assignedNotInGroup": ["Lyssa"], "offline": ["Thorn"], "zone": "Orgrimmar",
    "elsewhere": {"Lyssa": "Stormwind City"}, "matchedBy": "assigned"
  })json");
}

TEST(EncounterRecordsTest, RaidCheckSamplesAndBounds) {
  expect_stream_samples("raid_check", {ready_check(), raid_start()});
}

TEST(EncounterRecordsTest, RaidCheckRules) {
  const Shape& shape = stream_shape("raid_check");
  // The other four header fields are cut along with keyHash because they would need it; left in,
  // they would break a rule of their own. This kind requires weekId, though a pull may omit it. An
  // empty unknown list is refused, while ready and noResponse may be empty.
  expect_edits(
      shape, ready_check(),
      {
          drop("/plannedRaidId", "/", "weekId requires plannedRaidId"),
          drop("/weekId", "/", "a kind of this value requires weekId"),
          drop("/ready", "/", "a kind of this value requires ready"),
          changes({cut("/keyHash"), cut("/atMin"), cut("/atMax"), cut("/bucket"), cut("/occurrence")}, "/",
                  "a kind of this value requires keyHash"),
          set("/zone", R"("Orgrimmar")", "/", "a kind of this value never carries zone"),
          set("/offsetMin", "0", "/", "a kind of this value never carries offsetMin"),
          set("/ready", "[]"),
          set("/noResponse", "[]"),
          set("/unknown", "[]", "/unknown", "an array outside its bound"),
      });
  // A member's value of false and a GUID in lower case get the same answer, since neither fits a
  // GUID or true. The kind raid_end passes with the same fields, so the rules on kind bind only
  // the values they name, and code that reads these records must expect kinds it does not know.
  expect_edits(
      shape, raid_start(),
      {
          set("/keyHash", R"("9f86d081884c7d65")", "/", "a kind of this value never carries keyHash"),
          set("/occ", "2", "/", "a kind of this value never carries occ"),
          drop("/matchedBy", "/", "a kind of this value requires matchedBy"),
          drop("/offsetMin", "/", "a kind of this value requires offsetMin"),
          drop("/weekId", "/", "a kind of this value requires weekId"),
          set("/offsetMin", "30"),
          set("/offsetMin", "15.5", "/offsetMin", "not an integer"),
          set("/members/Brannoc", "false", "/members/Brannoc", "none of the shapes it may take"),
          set("/members/Brannoc", R"("Player-4395-0def5678")", "/members/Brannoc",
              "none of the shapes it may take"),
          set("/members/Brannoc", R"("Player-4395-0DEF5678")"),
          set("/members", "{}"),
          set("/elsewhere/Thorn", R"("")", "/elsewhere/Thorn", "a string outside its bound"),
          set("/kind", R"("raid_end")"),
      });
}

}  // namespace
}  // namespace tessary::sync::shape::encounters_cases
