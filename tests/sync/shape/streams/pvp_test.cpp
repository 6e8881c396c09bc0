// Kills, deaths, responses to a camped player and witnessed kills: realistic
// records pass whole; every bound of the reference data, broken once, answers
// the walker's message at its pointer; the edits below show the rules and the
// cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/stream_cases.h"

namespace tessary::sync::shape::pvp_cases {
namespace {

using Json = nlohmann::json;

// The victim has more fields than the killer of a death below, and the zone has all three of its
// tested names, so an edit can replace the zone with a single field and show which one is enough.
Json pvp_kill() {
  return record("pvp_kill", R"json({
    "victim": {"name": "Grukk", "guid": "Player-4395-0FED4321", "classFile": "WARRIOR", "race": "Orc",
               "rankName": "Stone Guard", "level": 60},
    "killingBlow": {"name": "Aelrin", "guid": "Player-4395-0ABC1234"},
    "honorable": true, "honorEstimate": 198, "assist": false, "evidence": ["honor", "party_kill"],
    "zone": {"mapId": 1434, "name": "Stranglethorn Vale", "subzone": "Grom'gol Base Camp"},
    "instance": {"type": "none", "id": 0}, "groupSize": 5
  })json");
}

// The killer has no race here, so that an edit can add one and show that it is accepted.
Json pvp_death() {
  return record("pvp_death", R"json({
    "killer": {"name": "Grukk", "guid": "Player-4395-0FED4321", "classFile": "WARRIOR"},
    "confidence": "recap", "zone": {"mapId": 1434, "name": "Stranglethorn Vale", "subzone": "Booty Bay"},
    "instance": {"type": "pvp", "id": 489}
  })json");
}

TEST(PvpRecordsTest, KillAndDeathSamplesAndBounds) {
  expect_stream_samples("pvp_kill", {pvp_kill()});
  expect_stream_samples("pvp_death", {pvp_death()});
}

TEST(PvpRecordsTest, KillAndDeathEdges) {
  // The lowest victim level is -1: it passes and -2 fails. A zone needs at least one field that
  // the shape knows, so continent alone gets the same answer as an empty object, while subzone
  // alone is enough. An instance with an id still needs its type, but a victim may lack a guid.
  expect_edits(stream_shape("pvp_kill"), pvp_kill(),
               {
                   set("/victim/level", "-1"),
                   set("/victim/level", "-2", "/victim/level", "an integer outside its bound"),
                   drop("/victim/guid"),
                   set("/victim/classFile", R"("DEATH_KNIGHT")", "/victim/classFile",
                       "a string that does not match its pattern"),
                   set("/evidence", R"(["hk_counter", "unit_died"])"),
                   set("/zone", "{}", "/zone", "no field"),
                   set("/zone", R"({"continent": "Eastern Kingdoms"})", "/zone", "no field"),
                   set("/zone", R"({"subzone": "Grom'gol Base Camp"})"),
                   set("/instance", R"({"id": 489})", "/instance", "the required field type is missing"),
                   set("/assist", "true"),
               });
  // A killer is known by name: a guid alone is refused.
  expect_edits(stream_shape("pvp_death"), pvp_death(),
               {
                   set("/zone", "{}", "/zone", "no field"),
                   set("/killer", R"({"guid": "Player-4395-0FED4321"})", "/killer",
                       "the required field name is missing"),
                   set("/killer/race", R"("Orc")"),
               });
}

// The responder is the character who recorded it, with the same guid in both places. How is
// radius, which is why yards must be there.
Json arrival() {
  return record("camp_response", R"json({
    "kind": "arrival", "campId": "5a1e0c3b9d2f4e67",
    "camped": {"name": "Lyssa", "guid": "Player-4395-0AAA1111"},
    "responder": {"name": "Brannoc", "guid": "Player-4395-0DEF5678"},
    "alertAt": 1767225500, "seconds": 95, "how": "radius", "yards": 40, "fromZone": true, "fromYards": 320,
    "zone": {"mapId": 1434, "name": "Stranglethorn Vale"}, "day": 20454,
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

// Here the character is a third player, Aelrin, who saw Brannoc respond. The record leaves out
// alertAt, yards, fromZone and zone, because a witness may not carry them.
Json witness() {
  return record_fixed_header("camp_response", R"json({
    "kind": "witness", "campId": "5a1e0c3b9d2f4e67",
    "camped": {"name": "Lyssa", "guid": "Player-4395-0AAA1111"},
    "responder": {"name": "Brannoc", "guid": "Player-4395-0DEF5678"},
    "how": "unit", "day": 20454, "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

TEST(PvpRecordsTest, CampResponseSamplesAndBounds) {
  // Two samples are needed: the fields that an arrival must have, such as alertAt, are refused in
  // a witness, so no single record could cover both kinds.
  expect_stream_samples("camp_response", {arrival(), witness()});
}

TEST(PvpRecordsTest, CampResponseRules) {
  const Shape& shape = stream_shape("camp_response");
  // Two fields choose what is required: kind asks for seconds and alertAt, how asks for yards when
  // it is radius. The edits that change how therefore take yards out in the same step and still
  // pass. The bounds are tested on both sides: yards takes 150 and refuses 151, day takes 19000
  // and refuses 18999.
  expect_edits(shape, arrival(),
               {
                   drop("/seconds", "/", "a kind of this value requires seconds"),
                   drop("/alertAt", "/", "a kind of this value requires alertAt"),
                   drop("/yards", "/", "a how of this value requires yards"),
                   changes({put("/how", R"("unit")"), cut("/yards")}),
                   changes({put("/how", R"("zone")"), cut("/yards"), cut("/fromYards")}),
                   set("/yards", "150"),
                   set("/yards", "151", "/yards", "an integer outside its bound"),
                   set("/day", "19000"),
                   set("/day", "18999", "/day", "an integer outside its bound"),
                   // Its zone has two fields, not the three of the other PvP records.
                   set("/zone", R"({"subzone": "Booty Bay"})", "/zone", "no field"),
               });
  // The messages show the order of the rules. Radius with yards breaks the kind rule first; radius
  // without them breaks the how rule; zone meets neither and reaches the rule that a witness is
  // seen by its unit. The compared values are case-sensitive: Zone with a capital is not the value
  // zone, so it passes.
  expect_edits(
      shape, witness(),
      {
          set("/alertAt", "1767225500", "/", "a kind of this value never carries alertAt"),
          set("/zone", R"({"name": "Stranglethorn Vale"})", "/", "a kind of this value never carries zone"),
          set("/fromZone", "true", "/", "a kind of this value never carries fromZone"),
          // A witness by radius is always refused, with or without its yards.
          changes({put("/how", R"("radius")"), put("/yards", "30")}, "/",
                  "a kind of this value never carries yards"),
          set("/how", R"("radius")", "/", "a how of this value requires yards"),
          set("/how", R"("zone")", "/", "a witness is seen by its unit"),
          set("/how", R"("Zone")"),
          // No keyHash needed here, unlike a kill or a death.
          set("/keyHash", R"("9f86d081884c7d65")"),
      });
}

// The killId joins the name of the kill stream, a colon and 16 lower-case hex digits. It points to
// a kill, so the edits below change one part of it at a time.
Json pvp_witness() {
  return record("pvp_witness", R"json({
    "killId": "pvp_kill:0123456789abcdef", "killer": {"name": "Grukk", "guid": "Player-4395-0FED4321"},
    "victim": {"name": "Lyssa", "guid": "Player-4395-0AAA1111"}, "tier": 3, "tierName": "nemesis",
    "zone": {"mapId": 1434, "name": "Stranglethorn Vale", "subzone": "Booty Bay"},
    "instance": {"type": "none", "id": 0}, "groupSize": 2, "honorable": true,
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

TEST(PvpRecordsTest, WitnessSamplesAndBounds) { expect_stream_samples("pvp_witness", {pvp_witness()}); }

TEST(PvpRecordsTest, WitnessEdges) {
  // The prefix must be pvp_kill and the hex digits lower case. Tier and tierName are not compared:
  // tier 4 passes beside nemesis, and arch-nemesis passes beside tier 3. The last edit cuts five
  // fields that are not in the body above, since record() adds them; this stream accepts a record
  // without them, while a roster event must have its occurrence.
  expect_edits(
      stream_shape("pvp_witness"), pvp_witness(),
      {
          set("/killId", R"("pvp_kill:0123456789ABCDEF")", "/killId",
              "a string that does not match its pattern"),
          set("/killId", R"("pvp_death:0123456789abcdef")", "/killId",
              "a string that does not match its pattern"),
          set("/tierName", R"("arch-nemesis")"),
          set("/tier", "4"),
          changes({cut("/atMin"), cut("/atMax"), cut("/keyHash"), cut("/bucket"), cut("/occurrence")}),
      });
}

}  // namespace
}  // namespace tessary::sync::shape::pvp_cases
