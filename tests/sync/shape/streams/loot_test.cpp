// Loot, awards, revokes and reroutes, and the guild bank's two logs: realistic
// records pass whole; every bound of the reference data, broken once, answers
// the walker's message at its pointer; the edits below show the rules and the
// cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/shape_json.h"
#include "support/stream_cases.h"

namespace tessary::sync::shape::loot_cases {
namespace {

using Json = nlohmann::json;

// The base for most edits below. It has the evidence and recipient that this kind requires, and
// lacks the awardKey, so changing its kind to award is enough to break the award's rule.
Json loot() {
  return record("loot", R"json({
    "kind": "loot", "itemId": 17076, "link": "[Bonereaver's Edge]", "normItem": "item:17076::::::::60:::::",
    "quantity": 1, "quality": 4, "recipient": {"name": "Brannoc", "guid": "Player-4395-0DEF5678"},
    "evidence": ["history", "encounter"], "roll": 98,
    "instance": {"id": 409, "name": "Molten Core", "type": "raid", "difficultyId": 9},
    "mapId": 409, "zone": "Molten Core", "encounterId": 672, "observed": "live", "boss": "Ragnaros"
  })json");
}

// The awardKey repeats the itemId and the winner's name, then a date and a number, parted by
// colons. The field edits break the date and empty the name to show that the pattern checks the
// parts.
Json award() {
  return record("loot", R"json({
    "kind": "award", "itemId": 16922, "link": "[Leggings of Transcendence]",
    "normItem": "item:16922::::::::60:::::", "awardKey": "award:16922:Mirelle:2026-01-01:1",
    "source": "council", "sourceRef": "lc_thread:00112233aabbccdd",
    "winner": {"name": "Mirelle", "guid": "Player-4395-0AAA1111"}, "awardedBy": "Brannoc",
    "response": "Main spec", "reason": "Best in slot for the main healer"
  })json");
}

// Names the award it takes back by the same awardKey, source and sourceRef as award(). It needs no
// itemId.
Json revoke() {
  return record("loot", R"json({
    "kind": "revoke", "awardKey": "award:16922:Mirelle:2026-01-01:1", "source": "council",
    "sourceRef": "lc_thread:00112233aabbccdd", "reason": "Awarded to the wrong player"
  })json");
}

// Points to the loot by lootId, the prefix "loot:" and 16 small hex digits, and has no item fields
// of its own.
Json reroute() {
  return record("loot", R"json({
    "kind": "reroute", "from": {"name": "Brannoc", "guid": "Player-4395-0DEF5678"},
    "to": {"name": "Aelrin", "guid": "Player-4395-0ABC1234"}, "lootId": "loot:0011223344556677", "via": "trade"
  })json");
}

TEST(LootRecordsTest, SamplesAndBounds) {
  // One sample for each kind that has rules of its own, since their required fields differ.
  expect_stream_samples("loot", {loot(), award(), revoke(), reroute()});
}

TEST(LootRecordsTest, HeaderRules) {
  // The header fields lean on each other, so they have to be removed in step. Without atMin and
  // atMax the answer names bucket; with bucket cut as well it names occurrence; with all five gone
  // the record passes. Dropping keyHash alone fails because atMin is still there.
  expect_edits(
      stream_shape("loot"), loot(),
      {
          drop("/atMax", "/", "atMin, atMax come together"),
          drop("/keyHash", "/", "atMin requires keyHash"),
          changes({cut("/atMin"), cut("/atMax")}, "/", "bucket requires atMin"),
          changes({cut("/atMin"), cut("/atMax"), cut("/bucket")}, "/", "occurrence requires atMin"),
          changes({cut("/atMin"), cut("/atMax"), cut("/keyHash"), cut("/bucket"), cut("/occurrence")}),
          // The shape does not tie bucket to at: that is the reader's test across fields.
          set("/bucket", "277777"),
      });
}

TEST(LootRecordsTest, EachKindRequiresItsFields) {
  const Shape& shape = stream_shape("loot");
  // Requirements are checked in order: with itemId and evidence both gone, itemId is the one
  // named. The match on kind is exact, so "Loot" gets none of the rules for "loot" and passes
  // without evidence or recipient. A mistyped kind therefore switches these checks off and does
  // not cause a refusal.
  expect_edits(shape, loot(),
               {
                   drop("/evidence", "/", "a kind of this value requires evidence"),
                   drop("/recipient", "/", "a kind of this value requires recipient"),
                   changes({cut("/itemId"), cut("/evidence")}, "/", "a kind of this value requires itemId"),
                   // A kind none of the cases names, with a capital or not listed at all.
                   changes({put("/kind", R"("Loot")"), cut("/evidence"), cut("/recipient")}),
                   changes({put("/kind", R"("trade")"), cut("/itemId")}),
                   // Optional for the kind loot, required for an award.
                   set("/kind", R"("award")", "/", "a kind of this value requires awardKey"),
               });
  // Both fields are absent from loot(), so they are required by the kind award and not by the
  // shape as a whole.
  expect_edits(shape, award(),
               {
                   drop("/winner", "/", "a kind of this value requires winner"),
                   drop("/sourceRef", "/", "a kind of this value requires sourceRef"),
               });
  // A revoke stands without a reason, but not without the key of the award it undoes.
  expect_edits(shape, revoke(),
               {
                   drop("/awardKey", "/", "a kind of this value requires awardKey"),
                   drop("/reason"),
               });
  // The receiver's guid may be missing, for instance when just the name is known.
  expect_edits(shape, reroute(),
               {
                   drop("/via", "/", "a kind of this value requires via"),
                   drop("/lootId", "/", "a kind of this value requires lootId"),
                   drop("/to/guid"),
               });
}

TEST(LootRecordsTest, FieldEdges) {
  // Unlike the members of a group, evidence must not repeat an element, and it must not be empty;
  // four different entries pass. An instance needs at least one field that counts: size alone gets
  // the same "no field" answer as an empty object, yet it does no harm beside a name. The link
  // takes pipes, which the url of an event refuses. A normItem may end right after "item:", but
  // letters in the place of numbers fail.
  expect_edits(
      stream_shape("loot"), loot(),
      {
          set("/evidence", R"(["chat", "chat"])", "/evidence", "an array with a repeated element"),
          set("/evidence", "[]", "/evidence", "an array outside its bound"),
          set("/evidence", R"(["chat", "master", "history", "encounter"])"),
          set("/instance", "{}", "/instance", "no field"),
          set("/instance", R"({"name": "Molten Core", "size": 40})"),
          set("/instance", R"({"size": 40})", "/instance", "no field"),
          set("/quality", "8"),
          set("/roll", "0"),
          set("/roll", "1000"),
          set("/itemId", "9999999"),
          // The zone of a loot is a plain name, not the zone object of the PvP records.
          set("/zone", R"({"name": "Molten Core"})", "/zone", "not a string"),
          set("/normItem", R"("item:")"),
          set("/normItem", R"("item:17076:abc")", "/normItem", "a string that does not match its pattern"),
          set("/link", R"("|cffa335ee|Hitem:17076::::::::60:::::|h[Bonereaver's Edge]|h|r")"),
      });
  // The prefix of lootId is part of its pattern, so a note's id with valid digits still fails. A
  // via may hold digits and an underscore, but no capital.
  expect_edits(
      stream_shape("loot"), reroute(),
      {
          set("/lootId", R"("note:0011223344556677")", "/lootId", "a string that does not match its pattern"),
          set("/lootId", R"("loot:00112233445566AA")", "/lootId", "a string that does not match its pattern"),
          set("/via", R"("Trade")", "/via", "a string that does not match its pattern"),
          set("/via", R"("mail_2")"),
      });
  // The awardKey needs a two-digit month, so "2026-1-01" fails, and a name that is not empty. A
  // source must not start with a digit.
  expect_edits(stream_shape("loot"), award(),
               {
                   set("/awardKey", R"("award:16922:Mirelle:2026-1-01:1")", "/awardKey",
                       "a string that does not match its pattern"),
                   set("/awardKey", R"("award:16922::2026-01-01:1")", "/awardKey",
                       "a string that does not match its pattern"),
                   set("/source", R"("2nd_council")", "/source", "a string that does not match its pattern"),
               });
}

TEST(LootRecordsTest, KeepsOnlyTheFieldsItNames) {
  // Unknown fields go in at two depths, one inside from and one at the top, because dropping them
  // at the root would not prove that nested objects are filtered as well.
  Json sample = reroute();
  sample["from"]["realm"] = "Stormreach";
  sample["message"] = "thanks!";
  const auto answer = check(json_value(sample.dump()), stream_shape("loot"), "", false);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  const ShapeObject& kept = *answer->if_object();
  EXPECT_FALSE(kept.contains("message"));
  // The whole text is compared, so anything left beside guid and name would fail the test, not
  // just realm.
  EXPECT_EQ(json_text(*kept.find("from")), R"({"guid":"Player-4395-0DEF5678","name":"Brannoc"})");
}

// A move between two tabs, so both tab and tab2 are set; the edits show that the shape does not
// insist on tab2 even for this type.
Json bank_log() {
  return record("bank_log", R"json({
    "guild": "tessary", "type": "move", "tab": 2, "tab2": 3,
    "item": {"id": 13444, "n": 5, "q": 1, "bound": true, "link": "item:13444::::::::60:::::"},
    "actor": "Aelrin", "actorGuid": "Player-4395-0ABC1234", "scanAt": 1767225600,
    "ago": {"y": 0, "m": 0, "d": 2, "h": 5}
  })json");
}

// Has the same guild, actor, scanAt and ago fields as bank_log(), with copper in place of the item
// and the tabs.
Json bank_money_log() {
  return record("bank_money_log", R"json({
    "guild": "tessary", "type": "withdraw", "copper": 1250000, "actor": "Brannoc",
    "actorGuid": "Player-4395-0DEF5678", "scanAt": 1767225600, "ago": {"y": 0, "m": 1, "d": 0, "h": 3}
  })json");
}

TEST(LootRecordsTest, BankLogSamplesAndBounds) {
  expect_stream_samples("bank_log", {bank_log()});
  expect_stream_samples("bank_money_log", {bank_money_log()});
}

TEST(LootRecordsTest, BankLogEdges) {
  // The type takes neither capitals nor the underscore and digit of "repair_2", though "mail_2"
  // passes as the via of a reroute; the two patterns are not interchangeable. An empty actor
  // passes, so readers have to expect one. The missing n is reported at /item, the object that
  // lacks it.
  expect_edits(stream_shape("bank_log"), bank_log(),
               {
                   set("/guild", R"("Tessary")", "/guild", "a string that does not match its pattern"),
                   set("/guild", R"("club-123")"),
                   set("/guild", R"("tessary stormreach")"),
                   set("/type", R"("Deposit")", "/type", "a string that does not match its pattern"),
                   set("/type", R"("repair_2")", "/type", "a string that does not match its pattern"),
                   drop("/tab2"),
                   // The item is an item, without the slot fields of a bank tab's item.
                   set("/item/slot", "0"),
                   set("/item/locked", "false"),
                   drop("/item/n", "/item", "the required field n is missing"),
                   set("/actor", R"("")"),
               });
  // Copper runs from 0 to 999999999999, twelve digits, which needs more than 32 bits; one more is
  // refused. The bucket is required by the shape here, while a loot record passes without it once
  // the other timing fields are gone too.
  expect_edits(stream_shape("bank_money_log"), bank_money_log(),
               {
                   set("/copper", "999999999999"),
                   set("/copper", "0"),
                   set("/copper", "1000000000000", "/copper", "an integer outside its bound"),
                   drop("/ago/h", "/ago", "the required field h is missing"),
                   drop("/bucket", "/", "the required field bucket is missing"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::loot_cases
