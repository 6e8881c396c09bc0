// The last nine character sections: a realistic sample of each passes whole;
// every bound of the reference data, broken once, answers the walker's message
// at its pointer; the edits below show the rules and the cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/section_cases.h"
#include "support/shape_json.h"
#include "sync/shape/sections/character.h"

namespace tessary::sync::shape::character_more_cases {
namespace {

using Json = nlohmann::json;

const Shape& section(const char* key) {
  // Built on the first call and kept until the program ends, so the reference returned below stays
  // valid; a table local to each call would leave it dangling.
  static const SectionTable table = character_sections();
  return table.at(key);
}

// Runs a sample through three stages: it must pass whole, then answer each edit derived from the
// reference data for this key, then answer the edits written by hand. In those, a pointer and a
// message name the breach expected, and an edit without them must still pass.
void expect_sample(const char* key, const Json& sample, const std::vector<Edit>& edits) {
  expect_passes_whole(section(key), sample);
  expect_edits(section(key), sample, bound_edits("character.txt", key, sample));
  expect_edits(section(key), sample, edits);
}

// Adds the two capture fields that the samples here have in common, so that each test spells out
// only its own section. The result is returned by value, and a test may go on changing it.
Json with_header(const char* json) {
  Json sample = Json::parse(json);
  sample["capturedAt"] = 1767225600;
  sample["capturedBy"] = "Player-4395-0ABC1234";
  return sample;
}

// Kept as text and parsed again at each place that needs an item, so that no two places share a
// value.
const char* const kItem =
    R"json({"id": 2589, "n": 20, "q": 1, "bound": true, "link": "item:2589::::::::60:::::"})json";

TEST(MoreCharacterSectionsTest, Combatlog) {
  // A flag must be a JSON boolean: false is as good as true, but the number 1 is refused.
  expect_sample("combatlog", with_header(R"json({"advancedCombatLogging": true})json"),
                {
                    set("/advancedCombatLogging", "false"),
                    set("/advancedCombatLogging", "1", "/advancedCombatLogging", "not a boolean"),
                });
}

TEST(MoreCharacterSectionsTest, Gear) {
  const Json sample = with_header(R"json({
    "avgItemLevel": 62.5, "avgItemLevelEquipped": 63.25,
    "slots": [{"slot": 1, "itemId": 16921, "itemLevel": 76.0, "enchantId": 2543, "suffixId": -41,
               "gems": [1, 2]}],
    "unreadSlots": 1, "gearHash": "00112233aabbccdd"
  })json");
  // The lower bound of avgItemLevel is exclusive: 0.0001 passes and 0.0 does not. A suffixId of 0
  // breaks a rule, not a bound, so the breach points at the slot and not at the field; 0.0 counts
  // as the integer 0 and fails alike, while negative ids pass. Gems may repeat, and the list of
  // slots may be empty.
  expect_sample("gear", sample,
                {
                    set("/avgItemLevel", "10000.0"),
                    set("/avgItemLevel", "0.0001"),
                    set("/avgItemLevel", "0.0", "/avgItemLevel", "a number outside its bound"),
                    set("/slots/0/suffixId", "0", "/slots/0", "suffixId is never 0"),
                    set("/slots/0/suffixId", "0.0", "/slots/0", "suffixId is never 0"),
                    set("/slots/0/suffixId", "-999999999"),
                    drop("/slots/0/suffixId"),
                    set("/slots/0/slot", "20", "/slots/0/slot", "an integer outside its bound"),
                    set("/slots/0/gems", "[1, 2, 3, 4]"),
                    set("/slots/0/gems", "[1, 1]"),
                    set("/slots", "[]"),
                });
}

TEST(MoreCharacterSectionsTest, Talents) {
  // The nodes text shows both forms of an entry, two numbers or three, joined by commas.
  const Json sample = with_header(R"json({
    "activeGroup": 1,
    "groups": [{"group": 1, "configId": 12345, "specName": "Restoration", "specId": 105,
                "treePoints": [{"groupId": 283, "name": "Balance", "spent": 0},
                               {"groupId": 282, "name": "Restoration", "spent": 31}],
                "nodes": "1:1,2:3:5,17:2", "importString": "BcQA+/=_-9z", "primaryTree": 282}]
  })json");
  // An empty nodes text passes but an empty importString does not. "1:2:3:4" has one number too
  // many for an entry, and "1:2," ends in a comma with no entry after it.
  expect_sample(
      "talents", sample,
      {
          set("/activeGroup", "5", "/activeGroup", "an integer outside its bound"),
          set("/groups/0/nodes", R"("")"),
          set("/groups/0/nodes", R"("1:2:3:4")", "/groups/0/nodes",
              "a string that does not match its pattern"),
          set("/groups/0/nodes", R"("1:2,")", "/groups/0/nodes", "a string that does not match its pattern"),
          set("/groups/0/importString", R"("")", "/groups/0/importString",
              "a string that does not match its pattern"),
          set("/groups/0/importString", R"("ab cd")", "/groups/0/importString",
              "a string that does not match its pattern"),
          drop("/groups/0/treePoints"),
      });
}

TEST(MoreCharacterSectionsTest, Played) {
  const Json sample = with_header(R"json({
    "totalSeconds": 864000, "levelSeconds": 3600, "level": 60, "readAt": 1767225600,
    "firstPlayedSeen": {"level": 58, "totalSeconds": 800000, "at": 1766000000}
  })json");
  // firstPlayedSeen may be left out whole, but once present it must have its at. The breach names
  // the object that lacks the field, since the missing field has no place of its own.
  expect_sample("played", sample,
                {
                    drop("/firstPlayedSeen/at", "/firstPlayedSeen", "the required field at is missing"),
                    drop("/firstPlayedSeen"),
                    set("/totalSeconds", "0"),
                });
}

TEST(MoreCharacterSectionsTest, Lockouts) {
  // The lockoutId is a text of 20 digits: as a number it would pass the largest signed 64-bit
  // integer, 9223372036854775807, and a double could not hold it exactly.
  const Json sample = with_header(R"json({
    "lockouts": [{"instanceId": 409, "name": "Molten Core", "difficultyId": 9, "difficultyName": "40 Player",
                  "lockoutId": "12345678901234567890", "resetAt": 1767600000, "locked": true,
                  "extended": false, "isRaid": true, "maxPlayers": 40, "numEncounters": 10,
                  "encountersDone": 3, "bosses": [{"name": "Lucifron", "killed": true}]}],
    "unreadable": 1
  })json");
  // One digit more than the sample's 20 is too long, and a sign is refused, while a single digit
  // is enough. The number 7 fails on its type before any pattern is tried.
  expect_sample("lockouts", sample,
                {
                    set("/lockouts/0/lockoutId", R"("123456789012345678901")", "/lockouts/0/lockoutId",
                        "a string that does not match its pattern"),
                    set("/lockouts/0/lockoutId", R"("+1234")", "/lockouts/0/lockoutId",
                        "a string that does not match its pattern"),
                    set("/lockouts/0/lockoutId", R"("-1234")", "/lockouts/0/lockoutId",
                        "a string that does not match its pattern"),
                    set("/lockouts/0/lockoutId", R"("7")"),
                    set("/lockouts/0/lockoutId", "7", "/lockouts/0/lockoutId", "not a string"),
                    set("/lockouts", "[]"),
                });
}

TEST(MoreCharacterSectionsTest, Attunements) {
  const Json sample = with_header(R"json({
    "catalogVersion": 3,
    "chains": [{"key": "molten_core", "done": true, "stepsDone": 2, "stepsTotal": 2, "accountDone": false,
                "keyHeld": true, "unverified": true}]
  })json");
  // A key starts with a lower-case letter and has no capitals; one letter alone is enough.
  // unverified is a mark that is either true or absent, so false is refused and not read as
  // absent.
  expect_sample(
      "attunements", sample,
      {
          set("/chains/0/key", R"("1molten")", "/chains/0/key", "a string that does not match its pattern"),
          set("/chains/0/key", R"("moltenCore")", "/chains/0/key",
              "a string that does not match its pattern"),
          set("/chains/0/key", R"("m")"),
          set("/chains/0/unverified", "false", "/chains/0/unverified", "present other than as true"),
      });
}

TEST(MoreCharacterSectionsTest, CraftSummary) {
  // The units in the sample add up to made: 2 + 1 + 1 + 1 = 5.
  const Json sample = with_header(R"json({
    "since": 1766000000,
    "recipes": [{"recipeId": 3326, "itemId": 4419, "enchant": true, "estimated": true, "crafts": 5, "made": 5,
                 "guildUnits": 2, "otherUnits": 1, "auctionUnits": 1, "freeUnits": 1, "guildCopper": 5000,
                 "otherCopper": 2500, "auctionCopper": 3000, "firstAt": 1766100000,
                 "lastCraftAt": 1767000000, "lastSaleAt": 1767100000}],
    "stock": [{"itemId": 4419, "recipeId": 3326, "count": 3, "at": 1767200000}]
  })json");
  // 100000000000 copper is far above what 32 bits hold, so amounts need a 64-bit integer all the
  // way through. Setting crafts to 0 while made stays 5 passes, as no rule ties the two together.
  expect_sample("craft_summary", sample,
                {
                    set("/recipes/0/guildCopper", "100000000000"),
                    set("/stock", "[]"),
                    set("/recipes/0/crafts", "0"),
                });
}

TEST(MoreCharacterSectionsTest, Mail) {
  Json sample = with_header(R"json({
    "shown": 2, "total": 3, "readAt": 1767225000,
    "mails": [{"money": 5000, "cod": 100, "daysLeft": 29.5, "expiresAt": 1769800000, "read": true,
               "returned": false, "gm": false, "items": []}],
    "pending": [{"sentAt": 1767220000, "money": 100, "items": [], "source": "sent"}],
    "attachments": [],
    "source": "syndicator"
  })json");
  // The three item lists are left empty in the text above and filled here with the same item, so
  // item bounds can be tested in mails, in pending and in attachments.
  sample["mails"][0]["items"].push_back(Json::parse(kItem));
  sample["pending"][0]["items"].push_back(Json::parse(kItem));
  sample["attachments"].push_back(Json::parse(kItem));
  // shown and mails require each other, and shown also requires readAt. Cutting readAt and shown
  // leaves mails alone and fails; cutting shown and mails leaves readAt alone and passes. These
  // rules belong to the section itself, so they report at "/". daysLeft takes 0.0 but not 0: an
  // integer is not accepted where a fraction is declared, although an integer field does accept
  // 0.0.
  expect_sample("mail", sample,
                {
                    drop("/readAt", "/", "shown requires readAt"),
                    drop("/mails", "/", "shown requires mails"),
                    drop("/shown", "/", "mails requires shown"),
                    changes({cut("/readAt"), cut("/shown")}, "/", "mails requires shown"),
                    changes({cut("/shown"), cut("/mails"), cut("/readAt")}),
                    changes({cut("/shown"), cut("/mails")}),
                    drop("/pending/0/source", "/pending/0", "the required field source is missing"),
                    drop("/pending/0/items", "/pending/0", "the required field items is missing"),
                    set("/mails/0/daysLeft", "0.0"),
                    set("/mails/0/daysLeft", "0", "/mails/0/daysLeft", "not a number"),
                    set("/pending/0/source", R"("lost")"),
                    set("/mails/0/items", "[]"),
                });
}

// Members that no field names do not fail the check; they are left out of the answer. The five
// extra members of the mail below must therefore vanish without a breach.
TEST(MoreCharacterSectionsTest, MailKeepsNoSubjectSenderOrText) {
  Json sample = with_header(R"json({
    "shown": 1, "readAt": 1767225000,
    "mails": [{"money": 5000, "items": [], "subject": "Your auction sold", "sender": "Auction House",
               "text": "Sold for 50 gold", "body": "-", "from": "Aelrin"}]
  })json");
  const auto answer = check(json_value(sample.dump()), section("mail"), "", false);
  // The answer is dereferenced below, so a failed check has to end the test here.
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // Compares the whole text, so that any extra member that slipped through would show. Members
  // come out sorted by name, whatever their order in the sample.
  EXPECT_EQ(json_text(*answer), R"({"capturedAt":1767225600,"capturedBy":"Player-4395-0ABC1234",)"
                                R"("mails":[{"items":[],"money":5000}],"readAt":1767225000,"shown":1})");
}

TEST(MoreCharacterSectionsTest, RaidWeeks) {
  // Every condition of the week rules holds at the start, so that a single edit can break just one
  // of them. resetAt is on the hour: 1767600000 / 3600 = 491000 with nothing left over.
  const Json sample = with_header(R"json({
    "since": 1766000000,
    "weeks": [{"weekKey": "0123456789abcdef", "instanceId": 409, "instanceName": "Molten Core",
               "difficultyId": 9, "resetAt": 1767600000, "resetFrom": "lockout", "bossesTotal": 10,
               "firstAt": 1767000000, "lastAt": 1767010000, "killed": [663, 664], "fullClear": true,
               "pulls": 12, "kills": 10, "wipes": 2, "unknownEnds": 1, "sessions": 2, "deaths": 0,
               "ownDeaths": 0, "deathsFrom": "group", "unreadableDeaths": 1, "deathsOmitted": 1,
               "deathless": true, "ownDeathless": true, "role": "healer",
               "healers": ["Player-4395-0ABC1234", "Player-4395-0DEF5678"], "healersOmitted": 1,
               "nightsCoverPulls": true,
               "lastAlive": [{"encounterId": 663, "at": 1767005000, "guid": "Player-4395-0ABC1234"}]}]
  })json");
  // deathless and ownDeathless each need both fullClear and nightsCoverPulls. With fullClear
  // false, clearing deathless only moves the breach on to ownDeathless; with both false, the week
  // passes even without nightsCoverPulls. A resetAt one hour later passes, one second later does
  // not. Repeats are judged by value, so 663 and 663.0 are the same boss, but a healer with a
  // leading space is a different text. pulls must be above 0, while kills may be 0.
  expect_sample(
      "raid_weeks", sample,
      {
          drop("/weeks/0/bossesTotal", "/weeks/0", "fullClear requires bossesTotal"),
          set("/weeks/0/resetAt", "1767603600"),
          set("/weeks/0/resetAt", "1767600001", "/weeks/0", "a week's resetAt is on the hour"),
          drop("/weeks/0/nightsCoverPulls", "/weeks/0",
               "a week deathless is a full clear inside closed nights"),
          set("/weeks/0/fullClear", "false", "/weeks/0",
              "a week deathless is a full clear inside closed nights"),
          changes({put("/weeks/0/deathless", "false"), put("/weeks/0/fullClear", "false")}, "/weeks/0",
                  "a week ownDeathless is a full clear inside closed nights"),
          changes({put("/weeks/0/deathless", "false"), put("/weeks/0/ownDeathless", "false"),
                   put("/weeks/0/fullClear", "false"), cut("/weeks/0/nightsCoverPulls")}),
          // The first rule that fails is the one reported.
          changes({cut("/weeks/0/bossesTotal"), put("/weeks/0/resetAt", "1767600001")}, "/weeks/0",
                  "fullClear requires bossesTotal"),
          set("/weeks/0/killed", "[663, 663]", "/weeks/0/killed", "an array with a repeated element"),
          set("/weeks/0/killed", "[663, 663.0]", "/weeks/0/killed", "an array with a repeated element"),
          set("/weeks/0/killed", "[]"),
          set("/weeks/0/healers", R"(["Player-4395-0ABC1234", " Player-4395-0ABC1234"])"),
          set("/weeks/0/pulls", "0", "/weeks/0/pulls", "an integer outside its bound"),
          set("/weeks/0/kills", "0"),
          set("/weeks/0/role", R"("dps")"),
      });
}

}  // namespace
}  // namespace tessary::sync::shape::character_more_cases
