// The last nine sections of the character section table, in the table's order.

#include "sync/shape/sections/character_more.h"

#include "sync/shape/header.h"
#include "sync/shape/rules.h"

namespace tessary::sync::shape {
namespace {

// The header pair and advancedCombatLogging are required and nothing here is optional, so a false
// setting has to be written out: a section without the field breaks the shape instead of meaning
// false.
Shape combatlog_section() {
  return captured_section({
      field("advancedCombatLogging", boolean()),
  });
}

// The list cap of 19 equals the number of values that slot can take, 1 to 19, so widening one
// bound means widening the other, and unreadSlots with them. The suffix rule is attached to the
// slot object before array() wraps it, so it sees one slot at a time, while .max(19) applies to
// the list. Ranges that start at 1 make absence the way to say none: an item without gems leaves
// gems out because an empty list is below the minimum of one. The item levels use number_above,
// which leaves out zero itself, so 0.5 fits and 0 does not.
Shape gear_section() {
  return captured_section({
      opt("avgItemLevel", number_above(0, 10000)),
      opt("avgItemLevelEquipped", number_above(0, 10000)),
      field("slots", array(object({
                                      field("slot", integer(1, 19)),
                                      field("itemId", integer(1, 100000000)),
                                      opt("itemLevel", number_above(0, 10000)),
                                      opt("enchantId", integer(1, 999999999)),
                                      opt("suffixId", integer(-999999999, 999999999)),
                                      opt("gems", array(integer(1, 100000000), 1, 4)),
                                  })
                               .rule(rule_suffix_id()))
                         .max(19)),
      opt("unreadSlots", integer(1, 19)),
      opt("gearHash", pattern_string(kHash16)),
  });
}

// talents() returns bare fields, not an object, so with_fields puts them flat beside group,
// configId and specName in the same group object; specId, for instance, is a sibling of group and
// not nested under a talents key. At least one group has to be present and at most four, the same
// ceiling that group and activeGroup have. A field added to talents() also appears here, so its
// name must not clash with the three declared in this object.
Shape talents_section() {
  return captured_section({
      opt("activeGroup", integer(1, 4)),
      field("groups", array(with_fields(object({
                                            field("group", integer(1, 4)),
                                            opt("configId", integer(1, kMaxSafeInteger)),
                                            opt("specName", string(1, 64)),
                                        }),
                                        talents()),
                            1, 4)),
  });
}

// readAt is required in addition to the header's capturedAt, so the section carries both times
// even when they are equal. Both second counts accept 0. firstPlayedSeen may be left out as a
// whole, but once it is there it needs totalSeconds and at, while its level stays optional.
Shape played_section() {
  return captured_section({
      field("totalSeconds", integer(0, kMaxSafeInteger)),
      field("levelSeconds", integer(0, kMaxSafeInteger)),
      opt("level", integer(1, 100)),
      field("readAt", instant()),
      opt("firstPlayedSeen", object({
                                 opt("level", integer(1, 100)),
                                 field("totalSeconds", integer(0, kMaxSafeInteger)),
                                 field("at", instant()),
                             })),
  });
}

// lockoutId is digits held as text, not an integer: up to 20 digits are allowed, while the largest
// signed 64-bit number has 19, and leading zeros survive. The inner .max(40) limits the bosses of
// one lockout and the outer .max(200) limits the lockouts, so moving a bracket would change which
// list is capped. The three booleans locked, extended and isRaid must be written out even when
// false, and unreadable starts at 1, so a count of zero is expressed by leaving it out.
Shape lockouts_section() {
  return captured_section({
      field("lockouts", array(object({
                                  opt("instanceId", integer(0, kMaxSafeInteger)),
                                  field("name", string(1, 256)),
                                  field("difficultyId", integer(0, kMaxSafeInteger)),
                                  opt("difficultyName", string(1, 128)),
                                  opt("lockoutId", pattern_string("^[0-9]{1,20}$")),
                                  field("resetAt", instant()),
                                  field("locked", boolean()),
                                  field("extended", boolean()),
                                  field("isRaid", boolean()),
                                  opt("maxPlayers", integer(1, 80)),
                                  opt("numEncounters", integer(0, 100)),
                                  opt("encountersDone", integer(0, 100)),
                                  opt("bosses", array(object({
                                                          field("name", string(1, 256)),
                                                          field("killed", boolean()),
                                                      }))
                                                    .max(40)),
                              }))
                            .max(200)),
      opt("unreadable", integer(1, kMaxSafeInteger)),
  });
}

// A chain key starts with a lowercase letter and goes on with lowercase letters, digits or
// underscores: "a_1" matches, "1a" and "A1" do not. stepsTotal is required but stepsDone is not,
// so an absent stepsDone stays distinct from 0. In the same way accountDone and keyHeld can say
// true, false or nothing, whereas unverified is a flag that is either true or left out.
Shape attunements_section() {
  return captured_section({
      field("catalogVersion", integer(0, kMaxSafeInteger)),
      field("chains", array(object({
                                field("key", pattern_string("^[a-z][a-z0-9_]*$", 64)),
                                field("done", boolean()),
                                opt("stepsDone", integer(0, kMaxSafeInteger)),
                                field("stepsTotal", integer(0, kMaxSafeInteger)),
                                opt("accountDone", boolean()),
                                opt("keyHeld", boolean()),
                                opt("unverified", flag()),
                            }))
                          .max(50)),
  });
}

// Two lists share recipeId: recipes holds the running totals and stock the units counted at a
// given time. The totals are required and may be 0, so a recipe with no sales still writes its
// zeros, while a stock row needs a count of at least 1 and disappears when nothing is left. Item
// and recipe ids stop at the largest signed 32-bit value, but the copper totals go up to
// 100000000000 and need a 64-bit integer in whatever reads them. freeUnits has no copper field
// beside it, unlike the guild, other and auction units.
Shape craft_summary_section() {
  return captured_section({
      field("since", instant()),
      field("recipes", array(object({
                                 field("recipeId", integer(1, 2147483647)),
                                 opt("itemId", integer(1, 2147483647)),
                                 opt("enchant", flag()),
                                 opt("estimated", flag()),
                                 field("crafts", integer(0, 1000000)),
                                 field("made", integer(0, 1000000)),
                                 field("guildUnits", integer(0, 1000000)),
                                 field("otherUnits", integer(0, 1000000)),
                                 field("auctionUnits", integer(0, 1000000)),
                                 field("freeUnits", integer(0, 1000000)),
                                 field("guildCopper", integer(0, 100000000000)),
                                 field("otherCopper", integer(0, 100000000000)),
                                 field("auctionCopper", integer(0, 100000000000)),
                                 field("firstAt", instant()),
                                 opt("lastCraftAt", instant()),
                                 opt("lastSaleAt", instant()),
                             }))
                           .max(60)),
      field("stock", array(object({
                               field("itemId", integer(1, 2147483647)),
                               field("recipeId", integer(1, 2147483647)),
                               field("count", integer(1, 1000000)),
                               field("at", instant()),
                           }))
                         .max(80)),
  });
}

// None of the section's own fields is required, so the two header fields alone satisfy the field
// list; the rules at the end then tie shown to mails and readAt, and mails back to shown. The
// listing therefore comes whole or not at all, while pending and attachments can appear without
// it. Money and cod start at 1, so a mail without them omits the field and does not send 0. The
// source inside a pending mail and the source of the section are separate fields with different
// allowed texts.
Shape mail_section() {
  return captured_section({
                              opt("shown", integer(0, kMaxSafeInteger)),
                              opt("total", integer(0, kMaxSafeInteger)),
                              opt("readAt", instant()),
                              opt("mails", array(object({
                                               opt("money", integer(1, kMaxSafeInteger)),
                                               opt("cod", integer(1, kMaxSafeInteger)),
                                               opt("daysLeft", number_at_least(0)),
                                               opt("expiresAt", instant()),
                                               opt("read", boolean()),
                                               opt("returned", boolean()),
                                               opt("gm", boolean()),
                                               field("items", array(item())),
                                           }))),
                              opt("pending", array(object({
                                                 field("sentAt", instant()),
                                                 opt("money", integer(1, kMaxSafeInteger)),
                                                 field("items", array(item())),
                                                 field("source", string().one_of({"sent", "returned"})),
                                             }))),
                              opt("attachments", array(item())),
                              opt("source", string().one_of({"syndicator"})),
                          })
      .rule(rule_requires("shown", {"mails", "readAt"}))
      .rule(rule_requires("mails", {"shown"}));
}

// The list needs one to eight weeks, and both rules hang on the week object, so they judge one
// week at a time and cannot compare weeks. A week has at least one pull, but kills, wipes and
// deaths may be 0 and must still be written. killed and healers are distinct lists with caps of 15
// and 12; each setter changes one member, so the order of .max and .distinct does not matter.
// healers, when present, holds at least one guid, and healersOmitted and deathsOmitted start at 1,
// so zero is again said by absence.
Shape raid_weeks_section() {
  return captured_section({
      opt("since", instant()),
      field("weeks",
            array(object({
                             field("weekKey", pattern_string(kHash16)),
                             opt("instanceId", integer(1, kMaxSafeInteger)),
                             opt("instanceName", string(1, 128)),
                             opt("difficultyId", integer(0, kMaxSafeInteger)),
                             field("resetAt", instant()),
                             field("resetFrom", string().one_of({"lockout", "estimate"})),
                             opt("bossesTotal", integer(1, 100)),
                             field("firstAt", instant()),
                             field("lastAt", instant()),
                             field("killed", array(integer(0, kMaxSafeInteger)).max(15).distinct()),
                             opt("fullClear", boolean()),
                             field("pulls", integer(1, kMaxSafeInteger)),
                             field("kills", integer(0, kMaxSafeInteger)),
                             field("wipes", integer(0, kMaxSafeInteger)),
                             opt("unknownEnds", integer(1, kMaxSafeInteger)),
                             field("sessions", integer(0, kMaxSafeInteger)),
                             field("deaths", integer(0, kMaxSafeInteger)),
                             field("ownDeaths", integer(0, kMaxSafeInteger)),
                             field("deathsFrom", string().one_of({"group", "self"})),
                             opt("unreadableDeaths", integer(1, kMaxSafeInteger)),
                             opt("deathsOmitted", integer(1, kMaxSafeInteger)),
                             opt("deathless", boolean()),
                             opt("ownDeathless", boolean()),
                             opt("role", string().one_of({"tank", "healer", "melee", "ranged"})),
                             opt("healers", array(pattern_string(kPlayerGuid, 64), 1, 12).distinct()),
                             opt("healersOmitted", integer(1, kMaxSafeInteger)),
                             opt("nightsCoverPulls", flag()),
                             opt("lastAlive", array(object({
                                                        field("encounterId", integer(0, kMaxSafeInteger)),
                                                        field("at", instant()),
                                                        field("guid", pattern_string(kPlayerGuid, 64)),
                                                    }),
                                                    1, 3)),
                         })
                      .rule(rule_requires("fullClear", {"bossesTotal"}))
                      .rule(rule_raid_week()),
                  1, 8)),
  });
}

}  // namespace

// Each builder runs once per call and its result moves into the caller's table. emplace leaves an
// existing entry alone, so a key that the table already holds keeps its earlier shape and the new
// one is dropped without notice. The table is a map sorted by key, so the order of these lines
// does not affect iteration, where attunements comes before combatlog.
void add_more_character_sections(SectionTable& table) {
  table.emplace("combatlog", combatlog_section());
  table.emplace("gear", gear_section());
  table.emplace("talents", talents_section());
  table.emplace("played", played_section());
  table.emplace("lockouts", lockouts_section());
  table.emplace("attunements", attunements_section());
  table.emplace("craft_summary", craft_summary_section());
  table.emplace("mail", mail_section());
  table.emplace("raid_weeks", raid_weeks_section());
}

}  // namespace tessary::sync::shape
