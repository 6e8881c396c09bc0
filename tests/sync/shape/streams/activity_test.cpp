// Gold received, gaps in the addon's watch, summons, PvP events and deaths:
// realistic records pass whole; every bound of the reference data, broken
// once, answers the walker's message at its pointer; the edits below show the
// rules and the cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::activity_cases {
namespace {

using Json = nlohmann::json;

// Holds the shape checks to the rules that tie optional fields to a record's source, mailKind,
// kind or killerKind. Streams with several variants have one builder for each sampled variant, and
// the edits carry a field from one variant into another to show it refused there. Such a refusal
// is expected at the root pointer, one by a field's own pattern or bound at that field. Each edit
// is laid on an unchanged sample, so an edit that switches variant must itself cut what the new
// variant refuses.
Json mail() {
  return record("gold_received", R"json({
    "source": "mail", "copper": 150000, "mailKind": "player", "fromName": "Brannoc",
    "fromGuid": "Player-4395-0DEF5678", "guild": true, "itemsReceived": 2, "blind": true,
    "visibility": "officer", "private": true
  })json");
}

Json trade() {
  return record_fixed_header("gold_received", R"json({
    "source": "trade", "copper": 40000, "fromName": "Kael", "fromGuid": "Player-4395-0BBB2222", "guild": false,
    "paid": 5000, "itemsGiven": 1, "itemsReceived": 3, "visibility": "officer", "private": true
  })json");
}

// The required delta equals copper here, 1250 each. The sender's name and itemsReceived are left
// out because this source refuses them.
Json unexplained() {
  return record_fixed_header("gold_received", R"json({
    "source": "unexplained", "copper": 1250, "delta": 1250, "visibility": "officer", "private": true
  })json");
}

TEST(ActivityRecordsTest, GoldReceivedSamplesAndBounds) {
  expect_stream_samples("gold_received", {mail(), trade(), unexplained()});
}

TEST(ActivityRecordsTest, GoldReceivedRules) {
  const Shape& shape = stream_shape("gold_received");
  // With a mailKind of system, fromName is the first field refused. With unknown, the edit cuts
  // fromName and fromGuid so that guild is what remains to be refused. An auction_sale passes
  // after the same two cuts although guild is still there, so guild follows a rule of its own. The
  // copper amount 99999999999 is beyond an unsigned 32-bit integer (4294967295), so amounts must
  // not be narrowed to that size.
  expect_edits(shape, mail(),
               {
                   drop("/mailKind", "/", "a source of this value requires mailKind"),
                   set("/paid", "100", "/", "a source of this value never carries paid"),
                   set("/mailKind", R"("system")", "/", "a mailKind of this value never carries fromName"),
                   changes({put("/mailKind", R"("unknown")"), cut("/fromName"), cut("/fromGuid")}, "/",
                           "a mailKind of this value never carries guild"),
                   changes({put("/mailKind", R"("auction_sale")"), cut("/fromName"), cut("/fromGuid")}),
                   set("/copper", "99999999999"),
                   set("/visibility", R"("guild")"),
               });
  expect_edits(shape, trade(),
               {
                   set("/blind", "true", "/", "a source of this value never carries blind"),
                   set("/mailKind", R"("player")", "/", "a source of this value never carries mailKind"),
               });
  expect_edits(shape, unexplained(),
               {
                   drop("/delta", "/", "a source of this value requires delta"),
                   set("/fromName", R"("Brannoc")", "/", "a source of this value never carries fromName"),
                   set("/itemsReceived", "1", "/", "a source of this value never carries itemsReceived"),
               });
}

// The length of the gap is the span of its two times, 1767222000 - 1767218400 = 3600 seconds, and
// playedSeconds stays below it at 3400.
Json self_gap() {
  return record("addon_gap", R"json({
    "kind": "self", "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin", "startAt": 1767218400,
    "endAt": 1767222000, "seconds": 3600, "playedSeconds": 3400, "windows": 2,
    "visibility": "council", "private": true
  })json");
}

Json observed_gap() {
  return record_fixed_header("addon_gap", R"json({
    "kind": "observed", "characterGuid": "Player-4395-0DEF5678", "startAt": 1767218400, "endAt": 1767219300,
    "seconds": 900, "basis": "came_online", "ended": "hello", "version": "1.4.2",
    "visibility": "council", "private": true
  })json");
}

TEST(ActivityRecordsTest, AddonGapSamplesAndBounds) {
  expect_stream_samples("addon_gap", {self_gap(), observed_gap()});
}

TEST(ActivityRecordsTest, AddonGapRules) {
  const Shape& shape = stream_shape("addon_gap");
  expect_edits(shape, self_gap(),
               {
                   drop("/windows", "/", "a kind of this value requires windows"),
                   set("/version", R"("1.4.2")", "/", "a kind of this value never carries version"),
                   set("/playedSeconds", "0"),
               });
  // The reverse of a self gap: playedSeconds is refused here and version is accepted, though
  // optional, since dropping it passes.
  expect_edits(shape, observed_gap(),
               {
                   set("/playedSeconds", "600", "/", "a kind of this value never carries playedSeconds"),
                   drop("/ended", "/", "a kind of this value requires ended"),
                   drop("/version"),
               });
}

Json summon() {
  return record("summon", R"json({
    "acceptedAt": 1767225300, "characterName": "Aelrin",
    "summoner": {"name": "Kael", "guid": "Player-4395-0BBB2222"}, "summonerMain": "Mirelle",
    "area": "Eastern Kingdoms", "zone": "Searing Gorge", "subZone": "Thorium Point", "mapId": 1427,
    "instanceId": 409, "point": "Molten Core entrance", "pointKey": "meet:molten_core", "counted": true
  })json");
}

TEST(ActivityRecordsTest, Summon) {
  expect_stream_samples("summon", {summon()});
  // The length limit counts the prefix: "meet:" has 5 characters, so 75 more make 80 and pass,
  // while 76 make 81 and fail. That failure is a bound message, so length is checked apart from
  // the pattern. The prefix is required and case-sensitive.
  expect_edits(
      stream_shape("summon"), summon(),
      {
          set("/pointKey", R"("molten_core")", "/pointKey", "a string that does not match its pattern"),
          set("/pointKey", R"("MEET:molten_core")", "/pointKey", "a string that does not match its pattern"),
          set("/pointKey", "\"meet:" + std::string(75, 'x') + '"'),
          set("/pointKey", "\"meet:" + std::string(76, 'x') + '"', "/pointKey", "a string outside its bound"),
          set("/counted", "false"),
          // A summon names no character GUID of its own.
          set("/characterGuid", R"("not a guid")"),
      });
}

Json pvp_event() {
  return record("pvp_event", R"json({
    "eventId": "ashenvale-push_03", "title": "Ashenvale push", "startsAt": 1767294000, "endsAt": 1767301200,
    "presentMinutes": 85, "sampledMinutes": 90, "kills": 14, "honorKills": 9, "rescues": 2,
    "campResponses": 1, "guildmates": 12, "active": true,
    "rule": {"presentMinutes": 60, "eventMinutes": 120, "actions": 3},
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

TEST(ActivityRecordsTest, PvpEvent) {
  expect_stream_samples("pvp_event", {pvp_event()});
  // An incomplete rule is reported at /rule, the object that lacks the field. Its presentMinutes
  // may be 720 although eventMinutes is 120, so the shape does not compare the two.
  expect_edits(
      stream_shape("pvp_event"), pvp_event(),
      {
          set("/rule", R"({"presentMinutes": 60, "eventMinutes": 120})", "/rule",
              "the required field actions is missing"),
          set("/rule/presentMinutes", "720"),
          set("/guildmates", "40"),
          set("/eventId", R"("ashenvale push")", "/eventId", "a string that does not match its pattern"),
          set("/eventId", '"' + std::string(64, 'e') + '"'),
          set("/kills", "0"),
      });
}

Json death() {
  return record("death", R"json({
    "kind": "death", "deathId": "death:0123456789abcdef", "guid": "Player-4395-0AAA1111", "name": "Lyssa",
    "classFile": "PRIEST", "level": 42, "zone": "Stranglethorn Vale", "killer": "Grukk",
    "killerKind": "player", "killerClass": "WARRIOR", "instanceType": "none", "own": true, "verdict": "first",
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

// Shares deathId, guid, name and level with the death above, but leaves out the zone, verdict and
// killer, which this kind refuses. It also omits characterName, which is optional: DeathRules adds
// it and the record still passes.
Json respect() {
  return record_fixed_header("death", R"json({
    "kind": "respect", "deathId": "death:0123456789abcdef", "guid": "Player-4395-0AAA1111", "name": "Lyssa",
    "level": 42, "characterGuid": "Player-4395-0DEF5678"
  })json");
}

TEST(ActivityRecordsTest, DeathSamplesAndBounds) { expect_stream_samples("death", {death(), respect()}); }

TEST(ActivityRecordsTest, DeathRules) {
  const Shape& shape = stream_shape("death");
  // The killer fields form a chain: killerClass needs killerKind, and killerKind needs killer.
  // Dropping killer leaves killerKind unsupported, and dropping killerKind leaves killerClass
  // unsupported, so each drop gets the message of the link it breaks. A killerKind of npc refuses
  // a class, so the passing case cuts killerClass in the same edit.
  expect_edits(
      shape, death(),
      {
          drop("/verdict", "/", "a kind of this value requires verdict"),
          drop("/killer", "/", "killerKind requires killer"),
          drop("/killerKind", "/", "killerClass requires killerKind"),
          set("/killerKind", R"("npc")", "/", "a killerKind of this value never carries killerClass"),
          changes({put("/killerKind", R"("npc")"), cut("/killerClass")}),
          set("/level", "20"),
          set("/level", "59"),
          set("/classFile", R"("priest")", "/classFile", "a string that does not match its pattern"),
          set("/instanceType", R"("dungeon")"),
      });
  // The killer is added without killerKind or killerClass, so the chain above is not involved and
  // the rule on kind refuses it.
  expect_edits(shape, respect(),
               {
                   set("/zone", R"("Stranglethorn Vale")", "/", "a kind of this value never carries zone"),
                   set("/verdict", R"("later")", "/", "a kind of this value never carries verdict"),
                   set("/killer", R"("Grukk")", "/", "a kind of this value never carries killer"),
                   set("/characterName", R"("Brannoc")"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::activity_cases
