// The guild record and its six sections, in the order of the section table.
// Each table reads one line per field: name, shape, and whether it is required
// (`field`) or optional (`opt`).

#include "sync/shape/sections/guild.h"

#include "sync/shape/header.h"
#include "sync/shape/rules.h"

namespace tessary::sync::shape {
namespace {

// The rank list may hold 100 entries because index runs from 0 to 99, and the thresholds and
// rankIndex use the same range. Members need at least one entry, and rule_together sits on each
// member so that the two last-online bounds come as a pair. A note may be empty text, which keeps
// an empty note apart from one that is absent. census is a map keyed by player guid, not a list,
// so an entry there needs a guid even though a member's own guid is optional; .max_key(64) repeats
// the length limit that the guid fields have.
Shape roster_section() {
  return captured_section({
      field("guildName", string(1, 256)),
      field("ranks", array(object({
                               field("index", integer(0, 99)),
                               opt("name", string(1, 256)),
                               opt("flag22", boolean()),
                               opt("editInfo", boolean()),
                               opt("officer", boolean()),
                               opt("council", boolean()),
                           }))
                         .max(100)),
      field("infoTextRead", boolean()),
      opt("officerThreshold", integer(0, 99)),
      opt("councilThreshold", integer(0, 99)),
      opt("councilRankIndex", integer(0, 99)),
      opt("councilSource", string().one_of({"tag", "name"})),
      field("officerNotes", boolean()),
      opt("memberCount", integer(1, 10000)),
      field("members", array(object({
                                        field("name", string(1, 256)),
                                        opt("guid", pattern_string(kPlayerGuid, 64)),
                                        field("rankIndex", integer(0, 99)),
                                        opt("level", integer(1, 1000)),
                                        opt("classFile", string(1, 64)),
                                        opt("zone", string(1, 256)),
                                        opt("note", string(0, 512)),
                                        opt("online", boolean()),
                                        opt("mobile", boolean()),
                                        opt("status", integer(0, 10)),
                                        opt("lastOnlineMin", instant()),
                                        opt("lastOnlineMax", instant()),
                                        opt("professions", array(integer(1, 100000), 1, 2)),
                                    })
                                 .rule(rule_together({"lastOnlineMin", "lastOnlineMax"})),
                             1, 10000)),
      opt("census", map(object({
                            field("ver", string(1, 32)),
                            field("proto", integer(1, 1000)),
                            field("seenAt", instant()),
                        }),
                        kPlayerGuid)
                        .max_key(64)),
  });
}

// Every tab carries a capturedAt of its own next to the one in the section header, so tabs read at
// different moments can sit in one section; a tab's capturedBy is optional while the header's is
// required. remainingWithdrawals reaches down to -1, so a reader must not assume that it is zero
// or more. money can pass the 32-bit range. Items use the guild bank form, which adds a required
// slot from 1 to 1000 to the plain item.
Shape bank_section() {
  return captured_section({
      opt("money", integer(0, 999999999999)),
      field("tabs", array(object({
                        field("tab", integer(1, 8)),
                        opt("name", string(0, 64)),
                        field("capturedAt", instant()),
                        opt("capturedBy", pattern_string(kPlayerGuid, 64)),
                        field("completedVia", string().one_of({"event", "timeout"})),
                        opt("stale", flag()),
                        opt("canDeposit", boolean()),
                        opt("remainingWithdrawals", integer(-1, kMaxSafeInteger)),
                        field("items", array(guild_bank_item())),
                    }))),
  });
}

// Officer notes have a section of their own, apart from the roster, and refer to a member by the
// same name and optional guid fields, with the same limits, as the roster uses. officerNote is
// required but may be empty, so a member without a note can still have a row. memberCount is
// required here, although the roster leaves it optional, and notes cannot be an empty list.
Shape roster_officer_section() {
  return captured_section({
      field("memberCount", integer(1, 10000)),
      field("notes", array(object({
                               field("name", string(1, 256)),
                               opt("guid", pattern_string(kPlayerGuid, 64)),
                               field("officerNote", string(0, 512)),
                           }),
                           1, 10000)),
  });
}

// classFile is stricter here than in the roster: the pattern takes 2 to 16 capital letters, so
// "MAGE" matches and "Mage" does not, while the roster accepts text of 1 to 64 characters. Because
// the pattern bounds the length itself, no separate maximum is passed. The list holds 1 to 16
// entries.
Shape first_sixties_section() {
  return captured_section({
      field("classes", array(object({
                                 field("classFile", pattern_string("^[A-Z]{2,16}$")),
                                 field("name", string(1, 64)),
                                 opt("guid", pattern_string(kPlayerGuid, 64)),
                                 field("at", instant()),
                                 opt("seeded", flag()),
                             }),
                             1, 16)),
  });
}

// One object serves three kinds of poll, and the two rules at its end separate them by the value
// of kind. A text poll must have question and anonymous and may not have counts, nominees or
// ballots; choice and member polls may not have question or anonymous. A new field that belongs to
// one kind has to be added to these lists as well as to the object. A ballot's choices run from 1
// to 8, in step with the cap of eight on counts. voters can reach 100000 while ballots stops at
// 600, so the two numbers need not agree.
Shape polls_section() {
  return captured_section({
      field(
          "polls",
          array(
              object({
                         field("pollId", pattern_string("^[A-Za-z0-9]{2,40}$")),
                         field("origin", string().one_of({"game", "app"})),
                         field("kind", string().one_of({"choice", "member", "text"})),
                         field("visibility", string().one_of({"public", "private"})),
                         field("status", string().one_of({"open", "closed", "cancelled"})),
                         field("closesAt", instant()),
                         field("createdAt", instant()),
                         opt("closedAt", instant()),
                         field("voters", integer(0, 100000)),
                         opt("counts", array(integer(0, 100000)).max(8)),
                         opt("nominees", array(object({
                                                   field("name", string(1, 64)),
                                                   field("count", integer(1, 100000)),
                                               }))
                                             .max(600)),
                         opt("ballots",
                             array(object({
                                       field("voterName", string(1, 64)),
                                       field("voterGuid", pattern_string(kPlayerGuid, 64)),
                                       opt("mainName", string(1, 64)),
                                       field("at", instant()),
                                       opt("choices", array(integer(1, 8), 1, 8)),
                                       opt("nominees", array(object({
                                                                 field("name", string(1, 64)),
                                                                 opt("guid", pattern_string(kPlayerGuid, 64)),
                                                             }),
                                                             1, 3)),
                                   }))
                                 .max(600)),
                         opt("published", flag()),
                         opt("question", string(1, 200)),
                         opt("anonymous", boolean()),
                     })
                  .rule(rule_value_requires("kind", {{"text", {"question", "anonymous"}}}))
                  .rule(rule_value_forbids("kind",
                                           {
                                               {"text", {"counts", "nominees", "ballots"}},
                                               {"choice", {"question", "anonymous"}},
                                               {"member", {"question", "anonymous"}},
                                           })),
              1, 60)),
  });
}

// A cleared entry keeps its key, kind, at and by but may carry none of the nine value fields, and
// rule_never_with lists those nine by name. A new value field must be added to that list too, or a
// cleared entry could still hold it. actions may be 0, unlike gold and the two minute fields,
// which start at 1 and, for the minutes, end at 720, which is twelve hours.
Shape accolade_rules_section() {
  return captured_section({
      field(
          "rules",
          array(object({
                           field("key", string(1, 80)),
                           field("kind", string().one_of({"tier", "ambassador", "menace", "meet"})),
                           field("at", instant()),
                           opt("by", string(1, 64)),
                           opt("cleared", flag()),
                           opt("gold", integer(1, 100000000)),
                           opt("factionIds", array(integer(-kMaxSafeInteger, kMaxSafeInteger), 1, 16)),
                           opt("presentMinutes", integer(1, 720)),
                           opt("eventMinutes", integer(1, 720)),
                           opt("actions", integer(0, 100)),
                           opt("communities", array(string(), 1, 8)),
                           opt("area", string(1, 64)),
                           opt("label", string(1, 64)),
                           opt("mapId", integer(1, kMaxSafeInteger)),
                       })
                    .rule(rule_never_with("cleared", {"gold", "factionIds", "presentMinutes", "eventMinutes",
                                                      "actions", "communities", "area", "label", "mapId"})),
                1, 200)),
  });
}

}  // namespace

// The result is an ObjectShape and not a Shape, so a caller can still append fields or rules to it
// before it is wrapped. clubId is digits kept as text, up to 20 of them, which is more than a
// signed 64-bit integer can hold.
ObjectShape guild_record() {
  return object({
      field("name", string(1, 48)),
      opt("clubId", pattern_string("^[0-9]+$", 20)),
  });
}

// The map orders its entries by key, so iteration starts at accolade_rules and ends at
// roster_officer, whatever the order of these lines. Lookup is by the exact key, so roster never
// stands in for roster_officer. A key used twice would keep the first shape, because emplace does
// not overwrite.
SectionTable guild_sections() {
  SectionTable table;
  table.emplace("roster", roster_section());
  table.emplace("bank", bank_section());
  table.emplace("roster_officer", roster_officer_section());
  table.emplace("first_sixties", first_sixties_section());
  table.emplace("polls", polls_section());
  table.emplace("accolade_rules", accolade_rules_section());
  return table;
}

}  // namespace tessary::sync::shape
