// The character record and the first nine character sections: a realistic
// sample of each passes whole; every bound of the reference data, broken once,
// answers the walker's message at its pointer; and the edits below show the
// cases that matter most.

#include "sync/shape/sections/character.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/section_cases.h"
#include "support/shape_json.h"

namespace tessary::sync::shape::character_cases {
namespace {

using Json = nlohmann::json;

// The table is built on the first call and then shared by every test in this file. Returning a
// reference matters twice: section() hands out references into it, and find() is compared with
// end(), which only works when both iterators come from the same container.
const SectionTable& sections() {
  static const SectionTable table = character_sections();
  return table;
}

// On a standard map at() throws for an absent key, so a misspelt section name ends the test
// instead of checking against an empty shape.
const Shape& section(const char* key) { return sections().at(key); }

// The untouched sample has to pass first, because an edit's answer can be blamed on the edit only
// if the rest of the document is valid. Edits do not build on each other: Location drops y and
// then x, and both expect the pair rule's message, which could not be so if y were still gone the
// second time.
void expect_sample(const Shape& shape, const char* label, const Json& sample,
                   const std::vector<Edit>& edits) {
  expect_passes_whole(shape, sample);
  // The label goes to bound_edits together with the file name, so it has to match the name used
  // there. For a section it is the table key, and for the record it is character_record.
  expect_edits(shape, sample, bound_edits("character.txt", label, sample));
  expect_edits(shape, sample, edits);
}

// Gives JSON text with its quotes, not a bare string, since edits take their values as JSON. The
// count covers only what lies between the quotes: letters(48) is 50 characters long but stands for
// a 48-character string.
std::string letters(std::size_t n, char c = 'a') { return '"' + std::string(n, c) + '"'; }

// Comparing the whole list catches a key that was added, lost or renamed.
TEST(CharacterSectionsTest, TableHoldsExactlyTheEighteenKeys) {
  std::vector<std::string> keys;
  for (const auto& [key, shape] : sections()) keys.push_back(key);
  // The comparison also depends on order, so this list must stay in the ascending order in which
  // the table is walked. A new section's key goes in at its sorted place, not at the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"attunements", "bank", "combatlog", "craft_summary", "gear",
                                            "identity", "inventory", "location", "lockouts", "mail", "played",
                                            "presence", "professions", "pvp", "raid_weeks", "reputation",
                                            "statistics", "talents"}));
  // Looked up by the exact key: a capital letter or another word is not found.
  EXPECT_EQ(sections().find("Identity"), sections().end());
  // A trailing space is part of the key, so nothing may trim the text before the lookup.
  EXPECT_EQ(sections().find("identity "), sections().end());
  EXPECT_EQ(sections().find("chat"), sections().end());
}

// The record is not an entry of the section table and carries no capturedAt or capturedBy, so its
// shape comes from its own function.
TEST(CharacterSectionsTest, CharacterRecord) {
  const Json sample = Json::parse(R"json({
    "guid": "Player-4395-0ABC1234", "name": "Aelrin", "classFile": "DRUID", "race": "Night Elf",
    "faction": "Alliance", "level": 60, "firstSeenAt": 1700000000, "lastSeenAt": 1767225600
  })json");
  const Shape shape = character_record();
  // An edit with only a path and a value must still pass, and one that also gives a pointer and a
  // message must fail with exactly those. The name is tried on both sides of its limit: 48 letters
  // pass, 49 do not. An underscore is fine in this classFile, while lower-case letters are refused
  // there and in the guid.
  expect_sample(
      shape, "character_record", sample,
      {
          set("/name", letters(48)),
          set("/name", letters(49), "/name", "a string outside its bound"),
          set("/classFile", R"("DEATH_KNIGHT")"),
          set("/classFile", R"("Druid")", "/classFile", "a string that does not match its pattern"),
          set("/guid", R"("Player-4395-0abc1234")", "/guid", "a string that does not match its pattern"),
          set("/level", "100"),
      });
}

// The sample fills in the optional fields too, so that the edits below have something to drop or
// replace.
TEST(CharacterSectionsTest, Identity) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234",
    "name": "Aelrin-Stormreach", "firstName": "Aelrin", "surname": "the Patient", "race": "Night Elf",
    "classFile": "DRUID", "raceFile": "NightElf", "faction": "Alliance", "classId": 11, "raceId": 4,
    "sex": 3, "level": 60,
    "guild": {"key": "tessary-stormreach", "name": "Tessary", "rankName": "Officer", "rankIndex": 1,
              "officer": true},
    "locale": "enUS", "build": "1.15.7", "interface": 11507, "raidCardName": "first",
    "raidCardBadge": "bear-paw", "raidCardFrame": "gold_leaf"
  })json");
  // A missing field is reported on the object that should hold it: "/" for firstName at the top,
  // "/guild" for the guild's name. The badge's length is part of its pattern, so 65 characters
  // give the pattern message and not the bound message that an overlong record name gives. A
  // leading digit is accepted there, as in 9_a-b, but the frame may not start with a dash. Nothing
  // is converted: 1 is not taken for true.
  expect_sample(
      section("identity"), "identity", sample,
      {
          drop("/firstName", "/", "the required field firstName is missing"),
          drop("/surname"),
          drop("/guild/name", "/guild", "the required field name is missing"),
          set("/raidCardName", R"("nickname")"),
          set("/raidCardBadge", R"("Bear-paw")", "/raidCardBadge",
              "a string that does not match its pattern"),
          set("/raidCardBadge", R"("9_a-b")"),
          set("/raidCardBadge", '"' + std::string(64, 'b') + '"'),
          set("/raidCardBadge", '"' + std::string(65, 'b') + '"', "/raidCardBadge",
              "a string that does not match its pattern"),
          set("/raidCardFrame", R"("-gold")", "/raidCardFrame", "a string that does not match its pattern"),
          set("/level", "1000"),
          set("/name", letters(64)),
          set("/locale", R"("en_US")", "/locale", "a string that does not match its pattern"),
          set("/guild/officer", "1", "/guild/officer", "not a boolean"),
          set("/guild", "[]", "/guild", "not an object"),
      });
}

// Unknown fields do not cause a failure. They are left out of the result, at the top level (note,
// chatLog) and inside a nested object (motd) alike.
TEST(CharacterSectionsTest, FieldsTheTableDoesNotNameAreDropped) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "name": "Aelrin", "firstName": "Aelrin",
    "guild": {"name": "Tessary", "motd": "raid at eight"}, "note": "private", "chatLog": ["hi"]
  })json");
  // This calls check() directly because the test needs the resulting value, not just whether the
  // sample passes.
  const auto answer = check(json_value(sample.dump()), section("identity"), "", false);
  // This must be ASSERT, not EXPECT: the next statement dereferences the answer, which is only
  // valid on success. The streamed message is evaluated only when the assertion fails, so error()
  // is not called on a good answer.
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // Comparing the exact text proves both that the unknown fields are gone and that the known ones
  // are unchanged. The keys come out sorted, so firstName precedes name although the sample lists
  // them the other way round.
  EXPECT_EQ(json_text(*answer), R"({"capturedAt":1767225600,"capturedBy":"Player-4395-0ABC1234",)"
                                R"("firstName":"Aelrin","guild":{"name":"Tessary"},"name":"Aelrin"})");
}

// Kept as text and parsed by each test that uses it, so Inventory and Bank each get their own
// copy. It has no locked field, which shows that the field is optional, and both tests add one by
// an edit.
const char* const kBagItem =
    R"json({"id": 6948, "n": 1, "q": 1, "bound": true, "link": "item:6948::::::::60:::::", "slot": 1})json";

TEST(CharacterSectionsTest, Inventory) {
  Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "money": 1234567,
    "bags": [{"bag": 0, "size": 16, "items": []}],
    "equipped": [{"slot": 1, "id": 16983, "link": "item:16983::::::::60:::::"}],
    "unreadable": 2
  })json");
  // The item has to be in place before the sample is used, because one edit below addresses
  // /bags/0/items/0.
  sample["bags"][0]["items"].push_back(Json::parse(kBagItem));
  // A bag's size may not be 0, although a bank container's may. The equipped list may be empty but
  // not absent. An object is accepted as locked here, and money may exceed 32 bits: 99999999999 is
  // well above 4294967295.
  expect_sample(section("inventory"), "inventory", sample,
                {
                    set("/bags/0/bag", "-10"),
                    set("/bags/0/bag", "30"),
                    set("/bags/0/size", "0", "/bags/0/size", "an integer outside its bound"),
                    set("/equipped", "[]"),
                    drop("/equipped", "/", "the required field equipped is missing"),
                    set("/bags/0/items/0/locked", R"({"by": "mail"})"),
                    set("/money", "99999999999"),
                });
}

TEST(CharacterSectionsTest, Bank) {
  Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234",
    "containers": [{"container": -1, "name": "Bank", "size": 28, "items": []}],
    "source": "syndicator"
  })json");
  sample["containers"][0]["items"].push_back(Json::parse(kBagItem));
  // These edits are all accepted and show how loose the bank is: a container of size 0, an empty
  // name, a source other than the sample's, and locked given as false, which the guild bank
  // refuses.
  expect_sample(section("bank"), "bank", sample,
                {
                    set("/containers/0/container", "100"),
                    set("/containers/0/size", "0"),
                    set("/containers/0/name", R"("")"),
                    set("/containers/0/items/0/locked", "false"),
                    set("/source", R"("bagnon")"),
                });
}

TEST(CharacterSectionsTest, Reputation) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234",
    "factions": [{"factionId": 69, "name": "Darnassus", "reaction": 7, "standing": 12000, "min": 9000,
                  "max": 21000, "atWar": false, "parentId": 469, "isHeaderWithRep": true}],
    "guild": {"factionId": 1168, "name": "Guild", "reaction": 5, "standing": 0, "min": 0, "max": 3000}
  })json");
  // Standing may be negative, for a faction and for the guild alike. The guild entry is a single
  // object that passes without atWar, parentId or isHeaderWithRep, but not without reaction.
  expect_sample(section("reputation"), "reputation", sample,
                {
                    set("/factions/0/standing", "-42000"),
                    set("/factions/0/reaction", "11", "/factions/0/reaction", "an integer outside its bound"),
                    set("/guild/standing", "-42000"),
                    drop("/guild/reaction", "/guild", "the required field reaction is missing"),
                    set("/factions", "[]"),
                });
}

TEST(CharacterSectionsTest, Pvp) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234",
    "rank": {"level": 5, "earned": 1200, "threshold": 5000, "weekMax": 10, "prevWeekMax": 8, "max": 6,
             "weekNumber": 12},
    "lifetime": {"honorableKills": 340, "maxRank": 6},
    "session": {"hk": 3, "dk": 0},
    "yesterday": {"hk": 12, "dk": 1},
    "honor": 4500
  })json");
  // Replacing rank with only a level, or lifetime with an empty object, shows that their other
  // fields are optional. An integer is judged by its value and not its spelling: 3.0 passes as 3,
  // while 3.5 is refused. The honor value is the largest signed 32-bit integer.
  expect_sample(section("pvp"), "pvp", sample,
                {
                    set("/rank", R"({"level": 0})"),
                    set("/lifetime", "{}"),
                    set("/honor", "2147483647"),
                    set("/session/hk", "3.0"),
                    set("/session/hk", "3.5", "/session/hk", "not an integer"),
                });
}

TEST(CharacterSectionsTest, Professions) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "catalogBuild": "1.15.7.61582",
    "lines": [{
      "line": 164, "rank": 300, "max": 300, "specialization": 9788, "specializations": [9788, 9787],
      "recipes": [2663, 3326],
      "extra": [{"id": 16988, "output": {"itemId": 16988, "min": 1, "max": 1},
                 "reagents": [{"itemId": 12359, "n": 20}, {"itemId": 7076, "n": 2}]}],
      "n": 2, "hash": "0123456789abcdef", "recipesUnavailable": true,
      "cooldowns": [{"id": 18560, "readyAt": 1767312000}], "windowAt": 1767225600
    }]
  })json");
  // The catalog build needs its fourth part, so 1.15.7 fails here although identity accepts it as
  // build. The hash takes lower-case hex digits only. The field n is not compared with the lists:
  // emptying recipes leaves n at 2, and setting n to 2200 beside two recipes passes as well.
  expect_sample(
      section("professions"), "professions", sample,
      {
          set("/catalogBuild", R"("1.15.7")", "/catalogBuild", "a string that does not match its pattern"),
          set("/lines/0/recipes", "[]"),
          set("/lines/0/extra", "[]"),
          set("/lines/0/hash", R"("0123456789ABCDEF")", "/lines/0/hash",
              "a string that does not match its pattern"),
          set("/lines/0/n", "2200"),
      });
}

TEST(CharacterSectionsTest, Location) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234",
    "lastSeen": {"uiMapId": 1453, "mapName": "Stormwind City", "zone": "Stormwind City",
                 "subZone": "Trade District", "x": 0.5123, "y": 0.6701,
                 "instance": {"name": "Molten Core", "type": "raid", "difficultyId": 9, "id": 409},
                 "reason": "quit", "at": 1767225500},
    "hearth": {"location": "Stormwind City", "observedAt": 1767225000, "boundAt": 1767000000},
    "shareWithGuild": true
  })json");
  // The rules answer at the object holding the fields, not at the missing field. Dropping uiMapId
  // leaves x and y paired, so only the second rule can fire, and cutting all three satisfies both.
  // The range includes both ends, 0.0 and 1.0. Unlike the integer fields, x does depend on
  // spelling: a bare 1 is not accepted as a number.
  expect_sample(section("location"), "location", sample,
                {
                    drop("/lastSeen/y", "/lastSeen", "x, y come together"),
                    drop("/lastSeen/x", "/lastSeen", "x, y come together"),
                    drop("/lastSeen/uiMapId", "/lastSeen", "x requires uiMapId"),
                    changes({cut("/lastSeen/x"), cut("/lastSeen/y"), cut("/lastSeen/uiMapId")}),
                    set("/lastSeen/x", "1.01", "/lastSeen/x", "a number outside its bound"),
                    set("/lastSeen/x", "1.0"),
                    set("/lastSeen/x", "0.0"),
                    set("/lastSeen/x", "1", "/lastSeen/x", "not a number"),
                    // Each field passes before any rule runs.
                    changes({cut("/lastSeen/y"), put("/lastSeen/zone", R"("")")}, "/lastSeen/zone",
                            "a string outside its bound"),
                });
}

TEST(CharacterSectionsTest, Presence) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "sampleSeconds": 60,
    "names": {"m1453": "Stormwind City", "z:Molten Core": "Molten Core", "other": "Elsewhere"},
    "weeks": {"2025-12-29": {"maps": {"m1453": 3600, "z:Molten Core": 7200},
                             "hours": {"0": 60, "99": 120, "167": 3600}}},
    "shareWithGuild": true
  })json");
  // The prefix counts towards the limit: 2 characters plus 258 make 260, the longest key accepted.
  // One more letter makes it fail.
  const std::string zone_260 = "z:" + std::string(258, 'a');
  // A bad key is reported at the map that holds it, not at the key. After m comes a number without
  // a leading zero, so m0 and m01 fail and m1 passes; z: needs text after it. Hours run from 0 to
  // 167, since a week has 7 × 24 = 168 of them, and are written without padding, whereas a week's
  // date needs its zeros. Names need not cover the maps in use: an empty names map passes while
  // weeks still refers to m1453.
  expect_sample(
      section("presence"), "presence", sample,
      {
          set("/names/m0", R"("x")", "/names", "a map key that does not match its pattern"),
          set("/names/m01", R"("x")", "/names", "a map key that does not match its pattern"),
          set("/names/z:", R"("x")", "/names", "a map key that does not match its pattern"),
          set("/names/Other", R"("x")", "/names", "a map key that does not match its pattern"),
          set("/names/m1", R"("x")"),
          set("/names/" + zone_260, R"("x")"),
          set("/names/" + zone_260 + "b", R"("x")", "/names", "a map key that does not match its pattern"),
          set("/weeks/2025-12-29/hours/168", "1", "/weeks/2025-12-29/hours",
              "a map key that does not match its pattern"),
          set("/weeks/2025-12-29/hours/07", "1", "/weeks/2025-12-29/hours",
              "a map key that does not match its pattern"),
          set("/weeks/2025-12-29/maps/m1", "604800"),
          set("/weeks/2026-1-5", R"({"maps": {}, "hours": {}})", "/weeks",
              "a map key that does not match its pattern"),
          set("/names", "{}"),
      });
}

TEST(CharacterSectionsTest, Statistics) {
  const Json sample = Json::parse(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "buildInterface": 11507,
    "values": {"60": "1234", "98": "1.5e+10", "1234567890": "0"}, "valuesHash": "fedcba9876543210"
  })json");
  // Values stay text even when they look like numbers: "1.5e+10" passes in the sample, but a bare
  // 1234 is refused, as are a minus sign and an empty string. Keys hold digits only, at most ten.
  // A bad value is reported at its own entry, a bad key at the whole map.
  expect_sample(
      section("statistics"), "statistics", sample,
      {
          set("/values/60", R"("-5")", "/values/60", "a string that does not match its pattern"),
          set("/values/60", R"("")", "/values/60", "a string that does not match its pattern"),
          set("/values/60", "1234", "/values/60", "not a string"),
          set("/values/12345678901", R"("1")", "/values", "a map key that does not match its pattern"),
          set("/values/x1", R"("1")", "/values", "a map key that does not match its pattern"),
      });
}

}  // namespace
}  // namespace tessary::sync::shape::character_cases
