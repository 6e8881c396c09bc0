// The guild bank's targets and requests, kill-on-sight tiers and craft sales:
// realistic records pass whole; every bound of the reference data, broken
// once, answers the walker's message at its pointer; the edits below show the
// rules, their order, and the cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::guild_cases {
namespace {

using Json = nlohmann::json;

// The guild name is in small letters because its pattern refuses capitals.
Json bank_target() {
  return record("bank_target", R"json({
    "guild": "sands of time", "itemId": 13444, "target": 40,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(GuildRecordsTest, BankTarget) {
  expect_stream_samples("bank_target", {bank_target()});
  // A target of 0 is valid, so code that reads it must not take zero for a missing field. The
  // guild pattern refuses a capital but takes spaces, an apostrophe and accented letters, and a
  // name of 64 letters still fits.
  expect_edits(stream_shape("bank_target"), bank_target(),
               {
                   set("/target", "0"),
                   set("/guild", R"("Sands of time")", "/guild", "a string that does not match its pattern"),
                   set("/guild", R"("légion de l'aube")"),
                   set("/guild", '"' + std::string(64, 's') + '"'),
               });
}

// A create of kind item: the op asks for kind, and the kind in turn asks for count. Its requestId
// comes back in fulfil() and cancel().
Json item_request() {
  return record("bank_request", R"json({
    "guild": "sands of time", "requestId": "q0123456789abcdef", "op": "create", "kind": "item",
    "itemId": 13444, "count": 20, "reason": "Flasks for raid night",
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

// The gold counterpart has copper in place of itemId and count, because each kind refuses the
// other's amount fields.
Json gold_request() {
  return record_fixed_header("bank_request", R"json({
    "guild": "sands of time", "requestId": "q00112233aabbccdd", "op": "create", "kind": "gold",
    "copper": 500000, "reason": "Repairs after progression",
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

// Answers item_request() under the same requestId. The character here is the one who fulfils, so
// the requester needs fields of their own, and their guid equals the characterGuid of the request.
Json fulfil() {
  return record_fixed_header("bank_request", R"json({
    "guild": "sands of time", "requestId": "q0123456789abcdef", "op": "fulfil", "kind": "item",
    "itemId": 13444, "count": 20, "requesterGuid": "Player-4395-0DEF5678", "requesterName": "Brannoc",
    "suggested": true, "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// The requester cancels their own request, so characterGuid already names them; kind and
// requesterName are refused on this op.
Json cancel() {
  return record_fixed_header("bank_request", R"json({
    "guild": "sands of time", "requestId": "q0123456789abcdef", "op": "cancel",
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

TEST(GuildRecordsTest, BankRequestSamplesAndBounds) {
  // Both kinds of create are here, and then a fulfil and a cancel, because the rules for op and
  // for kind allow different fields in each.
  expect_stream_samples("bank_request", {item_request(), gold_request(), fulfil(), cancel()});
}

TEST(GuildRecordsTest, BankRequestRules) {
  const Shape& shape = stream_shape("bank_request");
  // Two layers of rules meet here: suggested is refused because of the op, copper because of the
  // kind. The copper value is within its bound, so only the kind can be the cause. A requestId
  // takes small hex digits, so the same id in capitals fails.
  expect_edits(shape, item_request(),
               {
                   drop("/kind", "/", "a op of this value requires kind"),
                   set("/suggested", "true", "/", "a op of this value never carries suggested"),
                   drop("/count", "/", "a kind of this value requires count"),
                   set("/copper", "50000", "/", "a kind of this value never carries copper"),
                   // An item needs no reason; gold does.
                   drop("/reason"),
                   set("/requestId", R"("q0123456789ABCDEF")", "/requestId",
                       "a string that does not match its pattern"),
               });
  // The reason is required by op and kind together, and has its own message for that. Copper runs
  // from 10000, with 9999 refused at the field, and 1000000000 is still accepted.
  expect_edits(shape, gold_request(),
               {
                   drop("/reason", "/", "a create of gold requires reason"),
                   drop("/copper", "/", "a kind of this value requires copper"),
                   set("/itemId", "13444", "/", "a kind of this value never carries itemId"),
                   set("/copper", "10000"),
                   set("/copper", "9999", "/copper", "an integer outside its bound"),
                   set("/copper", "1000000000"),
               });
  // A fulfil refuses the reason that a create may carry. Changing the op to decline keeps every
  // other field and passes, so a decline may name the requester too.
  expect_edits(shape, fulfil(),
               {
                   drop("/requesterName", "/", "a op of this value requires requesterName"),
                   set("/reason", R"("Flasks")", "/", "a op of this value never carries reason"),
                   set("/op", R"("decline")"),
               });
  // A cancel with kind "item" would also lack the count that this kind requires, so the message
  // shows which rule answered first.
  expect_edits(
      shape, cancel(),
      {
          // Refused by the op's rule before the kind's rules are reached.
          set("/kind", R"("item")", "/", "a op of this value never carries kind"),
          set("/requesterName", R"("Brannoc")", "/", "a op of this value never carries requesterName"),
      });
}

// Has pin, reason and category all set, so that clearing the tier runs into each of them in turn.
Json kos_tier() {
  return record("kos_tier", R"json({
    "guild": "sands of time", "name": "Grukk", "guid": "Player-4395-0FED4321", "tier": 3, "pin": true,
    "reason": "Camps the flight master", "category": "griefing",
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(GuildRecordsTest, KosTier) {
  expect_stream_samples("kos_tier", {kos_tier()});
  // Tier 0 means cleared, and its three refusals come in a fixed order. With all three fields
  // present the answer names pin; with pin cut it names reason; with both cut it names category;
  // with none left the record passes. Reordering the rules would change these messages even though
  // the same records were refused.
  expect_edits(stream_shape("kos_tier"), kos_tier(),
               {
                   set("/tier", "0", "/", "a cleared tier never carries pin"),
                   changes({put("/tier", "0"), cut("/pin")}, "/", "a cleared tier never carries reason"),
                   changes({put("/tier", "0"), cut("/pin"), cut("/reason")}, "/",
                           "a cleared tier never carries category"),
                   changes({put("/tier", "0"), cut("/pin"), cut("/reason"), cut("/category")}),
                   set("/tier", "4"),
                   set("/category", R"("ganking")"),
               });
}

// The partner fields are allowed because guild is true; the rules test turns that off to reach
// their two messages.
Json trade() {
  return record("craft_sale", R"json({
    "kind": "trade", "recipeId": 20024, "itemId": 16204, "enchant": true, "estimate": true, "barter": true,
    "count": 1, "copper": 25000, "tradeId": "t0123456789abcdef", "guild": true, "partnerName": "Brannoc",
    "partnerGuid": "Player-4395-0DEF5678"
  })json");
}

// Has casts, which a trade refuses, and no copper or guild, which a craft refuses.
Json craft() {
  return record_fixed_header("craft_sale", R"json({
    "kind": "craft", "recipeId": 12360, "itemId": 12360, "enchant": true, "count": 4, "casts": 4,
    "lastAt": 1767225500
  })json");
}

// Leaves out enchant and the partner fields, since an auction refuses them.
Json auction() {
  return record_fixed_header("craft_sale", R"json({
    "kind": "auction", "recipeId": 7935, "itemId": 7935, "estimate": true, "count": 2, "copper": 120000
  })json");
}

TEST(GuildRecordsTest, CraftSaleSamplesAndBounds) {
  expect_stream_samples("craft_sale", {trade(), craft(), auction()});
}

TEST(GuildRecordsTest, CraftSaleRules) {
  const Shape& shape = stream_shape("craft_sale");
  // With guild false both partner fields are wrong, and partnerName is reported first; partnerGuid
  // is named once the name is cut. Unlike needToo in the sign-ups, guild may be present as false,
  // provided no partner is given. The copper value 100000000000 does not fit in 32 bits, and the
  // recipeId 2147483647 is the largest signed 32-bit number, so both must be read without
  // narrowing.
  expect_edits(
      shape, trade(),
      {
          drop("/tradeId", "/", "a kind of this value requires tradeId"),
          set("/casts", "1", "/", "a kind of this value never carries casts"),
          set("/guild", "false", "/", "partnerName comes only with a guildmate"),
          changes({cut("/guild"), cut("/partnerName")}, "/", "partnerGuid comes only with a guildmate"),
          changes({put("/guild", "false"), cut("/partnerName"), cut("/partnerGuid")}),
          set("/copper", "0"),
          set("/copper", "100000000000"),
          set("/recipeId", "2147483647"),
      });
  // The two messages for a missing field differ: casts is required by the kind, while count is
  // required by the shape itself.
  expect_edits(shape, craft(),
               {
                   drop("/casts", "/", "a kind of this value requires casts"),
                   // Present is enough, whatever the value.
                   set("/guild", "false", "/", "a kind of this value never carries guild"),
                   set("/copper", "100", "/", "a kind of this value never carries copper"),
                   drop("/count", "/", "the required field count is missing"),
               });
  // This record has no guild, so partnerName would also break the guildmate rule; the kind's rule
  // answers first.
  expect_edits(shape, auction(),
               {
                   drop("/itemId", "/", "a kind of this value requires itemId"),
                   set("/enchant", "true", "/", "a kind of this value never carries enchant"),
                   set("/partnerName", R"("Brannoc")", "/", "a kind of this value never carries partnerName"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::guild_cases
