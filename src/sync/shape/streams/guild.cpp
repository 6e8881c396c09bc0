// A guild's bank: the stock it aims for and the requests made to it; the
// kill-on-sight tiers a guild sets for players; and the crafts and sales of
// one character. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {

// Covers guild bank targets and requests, kill-on-sight tiers, and one character's crafts and
// sales. The first three pass their tables through character_ref and name the guild they apply to
// by its key; the craft and sale table does neither. Targets need no more than their field ranges,
// while the others chain rules that are checked on the whole record. In a request two sets of
// rules work together: op decides whether kind may appear, and kind in turn decides which amounts
// go with it.
Shape bank_target_record() {
  return record_header({}, character_ref({
                               field("guild", pattern_string(kGuildKey, 64)),
                               field("itemId", integer(1, 9999999)),
                               field("target", integer(0, 100000)),
                           }));
}

// A request is made, cancelled, fulfilled or declined under one requestId. A "create" may not name
// the requester, while "fulfil" and "decline" must name one and repeat the kind. A "cancel" may
// not have a kind or any other optional field, so the rules on kind have nothing to act on and the
// id alone identifies the request.
Shape bank_request_record() {
  // An item request needs itemId and count and may not have copper; a gold request is the reverse.
  // The copper range runs from 1 gold to 100,000 gold, at 10,000 copper to the gold. For example,
  // "create" with kind "gold" and copper 50000 asks for 5 gold, while adding a count to it breaks
  // the rule for "gold".
  return record_header({}, character_ref({
                               field("guild", pattern_string(kGuildKey, 64)),
                               field("requestId", pattern_string("^q[0-9a-f]{16}$")),
                               field("op", string().one_of({"create", "cancel", "fulfil", "decline"})),
                               opt("kind", string().one_of({"item", "gold"})),
                               opt("itemId", integer(1, 9999999)),
                               opt("count", integer(1, 1000)),
                               opt("copper", integer(10000, 1000000000)),
                               opt("reason", string(1, 120)),
                               opt("requesterGuid", pattern_string(kPlayerGuid, 64)),
                               opt("requesterName", string(1, 64)),
                               opt("suggested", flag()),
                           }))
      .rule(rule_value_requires("op",
                                {
                                    {"create", {"kind"}},
                                    {"fulfil", {"kind", "requesterName"}},
                                    {"decline", {"kind", "requesterName"}},
                                }))
      .rule(rule_value_forbids("op",
                               {
                                   {"create", {"requesterGuid", "requesterName", "suggested"}},
                                   {"cancel",
                                    {"kind", "itemId", "count", "copper", "reason", "requesterGuid",
                                     "requesterName", "suggested"}},
                                   {"fulfil", {"reason"}},
                                   {"decline", {"reason"}},
                               }))
      .rule(rule_value_requires("kind",
                                {
                                    {"item", {"itemId", "count"}},
                                    {"gold", {"copper"}},
                                }))
      .rule(rule_value_forbids("kind",
                               {
                                   {"item", {"copper"}},
                                   {"gold", {"itemId", "count"}},
                               }))
      .rule(rule_gold_reason());
}

Shape kos_tier_record() {
  // The name is required even when the guid is known, so a reader can rely on the name but not on
  // the guid. Tier 0 is a valid value and has to be sent, since a missing tier is refused. The
  // rule at the end sees the whole record and so can weigh tier against the optional fields.
  return record_header(
             {}, character_ref({
                     field("guild", pattern_string(kGuildKey, 64)),
                     field("name", string(1, 64)),
                     opt("guid", pattern_string(kPlayerGuid, 64)),
                     field("tier", integer(0, 4)),
                     opt("pin", flag()),
                     opt("reason", string(1, 120)),
                     opt("category", string().one_of({"kills", "griefing", "drama", "politics", "other"})),
                 }))
      .rule(rule_kos_tier());
}

// Here `guild` tells whether the buyer is a guildmate; it names no guild.
Shape craft_sale_record() {
  // A craft counts its casts and may not have a price or a partner; a trade needs copper and a
  // tradeId; an auction needs copper and an itemId and may not name a partner. Copper may be 0, so
  // a trade without payment still has to state it. A craft with count 20 and casts 4 is fine, but
  // adding copper to it fails. The itemId is optional for crafts and trades, so only recipeId
  // identifies the product in each kind.
  return record_header({},
                       {
                           field("kind", string().one_of({"craft", "trade", "auction"})),
                           field("recipeId", integer(1, 2147483647)),
                           opt("itemId", integer(1, 2147483647)),
                           opt("enchant", flag()),
                           opt("estimate", flag()),
                           opt("barter", flag()),
                           field("count", integer(1, 1000000)),
                           opt("casts", integer(1, 1000000)),
                           opt("lastAt", instant()),
                           opt("copper", integer(0, 100000000000)),
                           opt("tradeId", pattern_string("^t[0-9a-f]{16}$")),
                           opt("guild", boolean()),
                           opt("partnerName", string(1, 64)),
                           opt("partnerGuid", pattern_string(kPlayerGuid, 64)),
                       })
      .rule(rule_value_requires("kind",
                                {
                                    {"craft", {"casts"}},
                                    {"trade", {"copper", "tradeId"}},
                                    {"auction", {"copper", "itemId"}},
                                }))
      .rule(rule_value_forbids(
          "kind",
          {
              {"craft", {"copper", "estimate", "barter", "tradeId", "guild", "partnerName", "partnerGuid"}},
              {"trade", {"casts", "lastAt"}},
              {"auction",
               {"casts", "lastAt", "barter", "tradeId", "guild", "partnerName", "partnerGuid", "enchant"}},
          }))
      .rule(rule_partner());
}

}  // namespace tessary::sync::shape
