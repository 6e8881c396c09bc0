// What happened to one character: gold received, gaps in the addon's watch,
// summons accepted, the part taken in a PvP event, and deaths with the
// respects paid to them. Each table reads one line per field.
//
// Several of these name the character with fields of their own rather than
// the shared character reference: its name is optional, and a summon names
// no GUID at all.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// The upper bound, inclusive, of copper, paid and delta alike. It is above 4294967295, the largest
// unsigned 32-bit number, so the constant and whatever holds these amounts need 64 bits.
constexpr std::int64_t kMaxCopper = 99999999999;

}  // namespace

// Gold is for officers' eyes only.
Shape gold_received_record() {
  // The source decides which optional fields fit. For "unexplained" the rules leave only copper
  // and delta, and delta is required; paid and itemsGiven pass only with a trade, blind only with
  // mail. As trade and unexplained forbid mailKind, the last rule matters for mail alone: "player"
  // and "cod" have no row in it and may name a sender, the other four may not. So mail of kind
  // "system" with a fromName keeps the source rules and still breaches the last one.
  return record_header(
             {}, private_only({"officer"},
                              {
                                  field("source", string().one_of({"trade", "mail", "unexplained"})),
                                  field("copper", integer(1, kMaxCopper)),
                                  opt("mailKind", string().one_of({"player", "cod", "auction_sale",
                                                                   "auction_refund", "system", "unknown"})),
                                  opt("fromName", string(1, 64)),
                                  opt("fromGuid", pattern_string(kPlayerGuid, 64)),
                                  opt("guild", boolean()),
                                  opt("paid", integer(1, kMaxCopper)),
                                  opt("itemsGiven", integer(1, 6)),
                                  opt("itemsReceived", integer(1, 16)),
                                  opt("delta", integer(1, kMaxCopper)),
                                  opt("blind", flag()),
                              }))
      .rule(rule_value_requires("source",
                                {
                                    {"mail", {"mailKind"}},
                                    {"unexplained", {"delta"}},
                                }))
      .rule(rule_value_forbids(
          "source",
          {
              {"trade", {"mailKind", "delta", "blind"}},
              {"mail", {"paid", "itemsGiven", "delta"}},
              {"unexplained",
               {"mailKind", "fromName", "fromGuid", "guild", "paid", "itemsGiven", "itemsReceived", "blind"}},
          }))
      .rule(
          rule_value_forbids("mailKind", {
                                             {"auction_sale", {"fromName", "fromGuid"}},
                                             {"auction_refund", {"fromName", "fromGuid"}},
                                             {"system", {"fromName", "fromGuid"}},
                                             {"unknown", {"fromName", "fromGuid", "guild", "itemsReceived"}},
                                         }));
}

// One shape holds both kinds of gap. The fields that belong to a single kind are optional in the
// table, since making playedSeconds required there would fail every observed gap; the rules then
// require them by kind.
Shape addon_gap_record() {
  // A self gap must carry playedSeconds and windows and none of basis, ended and version; an
  // observed gap is the reverse, except that its version may be left out. The lower bounds differ
  // on purpose of the data: playedSeconds may be 0, while seconds and windows start at 1, so a
  // self gap with 0 played seconds in 1 window passes.
  return record_header(
             {},
             private_only(
                 {"council"},
                 {
                     field("kind", string().one_of({"self", "observed"})),
                     field("characterGuid", pattern_string(kPlayerGuid, 64)),
                     opt("characterName", string(1, 64)),
                     field("startAt", instant()),
                     field("endAt", instant()),
                     field("seconds", integer(1, kMaxSafeInteger)),
                     opt("playedSeconds", integer(0, kMaxSafeInteger)),
                     opt("windows", integer(1, 100000)),
                     opt("basis", string().one_of({"came_online", "asked", "requested"})),
                     opt("ended", string().one_of({"offline", "hello", "observer_left", "observer_blind"})),
                     opt("version", string(1, 16)),
                 }))
      .rule(rule_value_requires("kind",
                                {
                                    {"self", {"playedSeconds", "windows"}},
                                    {"observed", {"basis", "ended"}},
                                }))
      .rule(rule_value_forbids("kind", {
                                           {"self", {"basis", "ended", "version"}},
                                           {"observed", {"playedSeconds", "windows"}},
                                       }));
}

// No rule ties these fields together, so each optional one may come or go without regard to the
// others: a subZone passes without a zone. The pattern of pointKey is anchored at its start only,
// and anything may follow the prefix. The limit of 80 counts the prefix too, which leaves 75
// characters after "meet:". The counted field is a required boolean, so false has to be written
// out.
Shape summon_record() {
  return record_header({}, {
                               field("acceptedAt", instant()),
                               opt("characterName", string(1, 64)),
                               field("summoner", named_guid()),
                               opt("summonerMain", string(1, 64)),
                               opt("area", string(1, 128)),
                               opt("zone", string(1, 128)),
                               opt("subZone", string(1, 128)),
                               opt("mapId", integer(1, kMaxSafeInteger)),
                               opt("instanceId", integer(1, kMaxSafeInteger)),
                               opt("point", string(1, 128)),
                               opt("pointKey", string(1, 80).matching("^meet:")),
                               field("counted", boolean()),
                           });
}

// The field named rule is data of the record, an object with three required numbers, and not a
// cross-field rule of the shape.
Shape pvp_event_record() {
  // Apart from the title, the fields of this table are required, so a count of nothing is sent as
  // 0 and not left out. The same name has different bounds at the two levels: presentMinutes may
  // be 0 in the record but runs from 1 to 720 inside rule. The pattern of eventId sets no length;
  // the limit of 64 characters comes from string().
  return record_header({}, character_ref({
                               field("eventId", string(1, 64).matching("^[A-Za-z0-9_-]+$")),
                               opt("title", string(1, 320)),
                               field("startsAt", instant()),
                               field("endsAt", instant()),
                               field("presentMinutes", integer(0, kMaxSafeInteger)),
                               field("sampledMinutes", integer(0, kMaxSafeInteger)),
                               field("kills", integer(0, kMaxSafeInteger)),
                               field("honorKills", integer(0, kMaxSafeInteger)),
                               field("rescues", integer(0, kMaxSafeInteger)),
                               field("campResponses", integer(0, kMaxSafeInteger)),
                               field("guildmates", integer(0, 40)),
                               field("active", boolean()),
                               field("rule", object({
                                                 field("presentMinutes", integer(1, 720)),
                                                 field("eventMinutes", integer(1, 720)),
                                                 field("actions", integer(0, 100)),
                                             })),
                           }));
}

// A death and a respect share the required fields, so a respect also needs the deathId and a level
// from 20 to 59; level 19 or 60 is a breach for either. A death must add a verdict, which a
// respect may not have, nor may it describe the killer or the place.
Shape death_record() {
  // The last three rules build on each other. A killerKind needs a killer, a killerClass needs
  // both, and "npc" rules out a killerClass. With values enforced, a killerClass therefore passes
  // only beside the kind "player": "MAGE" with a killer and the kind "npc" satisfies the two
  // requirements and breaches the last rule. A deathId is 22 characters, "death:" and 16 lowercase
  // hex digits.
  return record_header({},
                       {
                           field("kind", string().one_of({"death", "respect"})),
                           field("deathId", pattern_string("^death:[0-9a-f]{16}$")),
                           field("guid", pattern_string(kPlayerGuid, 64)),
                           opt("name", string(1, 64)),
                           opt("classFile", pattern_string("^[A-Z]+$", 16)),
                           field("level", integer(20, 59)),
                           opt("zone", string(1, 64)),
                           opt("killer", string(1, 64)),
                           opt("killerKind", string().one_of({"player", "npc"})),
                           opt("killerClass", pattern_string("^[A-Z]+$", 16)),
                           opt("instanceType", string(1, 12).matching("^[a-z]+$")),
                           opt("own", flag()),
                           opt("verdict", string().one_of({"first", "later", "unverifiable", "unknown"})),
                           field("characterGuid", pattern_string(kPlayerGuid, 64)),
                           opt("characterName", string(1, 64)),
                       })
      .rule(rule_value_requires("kind", {{"death", {"verdict"}}}))
      .rule(rule_value_forbids("kind", {{"respect",
                                         {"verdict", "own", "killer", "killerKind", "killerClass", "zone",
                                          "classFile", "instanceType"}}}))
      .rule(rule_requires("killerKind", {"killer"}))
      .rule(rule_requires("killerClass", {"killer", "killerKind"}))
      .rule(rule_value_forbids("killerKind", {{"npc", {"killerClass"}}}));
}

}  // namespace tessary::sync::shape
