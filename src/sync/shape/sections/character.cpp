// The character record and the first nine of its sections, in the order of the
// section table. Each table reads one line per field: name, shape, and whether
// it is required (`field`) or optional (`opt`).

#include "sync/shape/sections/character.h"

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/sections/character_more.h"

namespace tessary::sync::shape {
namespace {

// "m" and a map number, "z:" and a zone's name, or "other".
constexpr std::string_view kPlaceKey = "^(m[1-9][0-9]*|z:.+|other)$";
// An hour of the week, 0 to 167, without leading zeros.
constexpr std::string_view kHourKey = "^(0|[1-9][0-9]?|1[0-5][0-9]|16[0-7])$";

// Of the section's own fields name and firstName are required and the rest may be left out, but a
// guild that is sent must have its name. The locale is two small letters and two capitals, so
// "enUS" passes and "en_US" does not. A badge or frame starts with a letter or digit and takes up
// to 63 more characters, 64 in all, so "-gold" breaks.
Shape identity_section() {
  return captured_section({
      field("name", string(1, 64)),
      field("firstName", string(1, 64)),
      opt("surname", string(1, 64)),
      opt("race", string(1, 256)),
      opt("classFile", string(1, 64)),
      opt("raceFile", string(1, 64)),
      opt("faction", string(1, 64)),
      opt("classId", integer(1, 1000)),
      opt("raceId", integer(1, 1000)),
      opt("sex", integer(0, 3)),
      opt("level", integer(1, 1000)),
      opt("guild", object({
                       opt("key", string(1, 128)),
                       field("name", string(1, 256)),
                       opt("rankName", string(1, 256)),
                       opt("rankIndex", integer(0, 99)),
                       opt("officer", boolean()),
                   })),
      opt("locale", pattern_string("^[a-z]{2}[A-Z]{2}$")),
      opt("build", string(1, 32)),
      opt("interface", integer(1, 10000000)),
      opt("raidCardName", string().one_of({"first", "full"})),
      opt("raidCardBadge", pattern_string("^[a-z0-9][a-z0-9_-]{0,63}$")),
      opt("raidCardFrame", pattern_string("^[a-z0-9][a-z0-9_-]{0,63}$")),
  });
}

// Bag numbers may be negative, down to -10, and a listed bag has a size of at least 1. The ceiling
// of money does not fit 32 bits, so it must stay a 64-bit integer wherever it is read. unreadable
// starts at 1: a count of 0 breaks and has to be left out. Worn items have their own small shape
// here and do not use bag_item().
Shape inventory_section() {
  return captured_section({
      opt("money", integer(0, 99999999999)),
      field("bags", array(object({
                        field("bag", integer(-10, 30)),
                        field("size", integer(1, 1000)),
                        field("items", array(bag_item())),
                    }))),
      field("equipped", array(object({
                            field("slot", integer(0, 30)),
                            field("id", integer(1, 100000000)),
                            opt("link", pattern_string(kItemLink, 512)),
                        }))),
      opt("unreadable", integer(1, kMaxSafeInteger)),
  });
}

// Items share bag_item() with the inventory, so a change there reaches both sections. The other
// limits are looser than those of a bag: container numbers run up to 100 instead of 30, the size
// may be 0, and a name may be sent empty. A new source has to be added to the one_of list.
Shape bank_section() {
  return captured_section({
      field("containers", array(object({
                              field("container", integer(-10, 100)),
                              opt("name", string(0, 64)),
                              field("size", integer(0, 1000)),
                              field("items", array(bag_item())),
                          }))),
      opt("source", string().one_of({"syndicator"})),
  });
}

// The faction entries and the guild entry start from the same reputation() fields, so a change
// there reaches both. with_fields adds atWar, parentId and isHeaderWithRep to the factions alone;
// the guild entry does not declare them. The limit of 1000 is on the number of factions.
Shape reputation_section() {
  return captured_section({
      field("factions", array(with_fields(object(reputation()),
                                          {
                                              opt("atWar", boolean()),
                                              opt("parentId", integer(1, 2147483647)),
                                              opt("isHeaderWithRep", flag()),
                                          }))
                            .max(1000)),
      opt("guild", object(reputation())),
  });
}

// The ceiling 2147483647 is 2^31 - 1, the largest signed 32-bit integer, and no count here may be
// negative. A rank that is sent must have its level; lifetime, session and yesterday require none
// of their fields, so a part that is known can be sent without the other.
Shape pvp_section() {
  return captured_section({
      opt("rank", object({
                      field("level", integer(0, 2147483647)),
                      opt("earned", integer(0, 2147483647)),
                      opt("threshold", integer(0, 2147483647)),
                      opt("weekMax", integer(0, 2147483647)),
                      opt("prevWeekMax", integer(0, 2147483647)),
                      opt("max", integer(0, 2147483647)),
                      opt("weekNumber", integer(0, 2147483647)),
                  })),
      opt("lifetime", object({
                          opt("honorableKills", integer(0, 2147483647)),
                          opt("maxRank", integer(0, 2147483647)),
                      })),
      opt("session", object({
                         opt("hk", integer(0, 2147483647)),
                         opt("dk", integer(0, 2147483647)),
                     })),
      opt("yesterday", object({
                           opt("hk", integer(0, 2147483647)),
                           opt("dk", integer(0, 2147483647)),
                       })),
      opt("honor", integer(0, 2147483647)),
  });
}

Shape professions_section() {
  return captured_section({
      field("catalogBuild", pattern_string(R"(^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$)")),
      field("lines",
            array(object({
                      field("line", integer(1, 2147483647)),
                      field("rank", integer(0, 1000)),
                      field("max", integer(1, 1000)),
                      opt("specialization", integer(1, 2147483647)),
                      opt("specializations", array(integer(1, 2147483647), 1, 16)),
                      field("recipes", array(integer(1, 2147483647)).max(2000)),
                      field("extra",
                            array(object({
                                      field("id", integer(1, 2147483647)),
                                      opt("output", object({
                                                        field("itemId", integer(1, 2147483647)),
                                                        opt("min", integer(0, 1000)),
                                                        opt("max", integer(0, 1000)),
                                                    })),
                                      opt("reagents", array(object({
                                                                field("itemId", integer(1, 2147483647)),
                                                                field("n", integer(1, 1000)),
                                                            }))
                                                          .max(16)),
                                  }))
                                .max(200)),
                      field("n", integer(0, 2200)),
                      field("hash", pattern_string(kHash16)),
                      opt("recipesUnavailable", flag()),
                      opt("cooldowns", array(object({
                                                 field("id", integer(1, 2147483647)),
                                                 field("readyAt", instant()),
                                             }))
                                           .max(200)),
                      opt("windowAt", instant()),
                  }))
                .max(8)),
  });
}

// The two rules work as a pair: the first ties y to x, so the second need name only x to make both
// depend on uiMapId. x alone breaks the first with "x, y come together", x and y without a map
// break the second with "x requires uiMapId", and uiMapId alone passes. The coordinates are
// fractions from 0 to 1, not percentages.
Shape location_section() {
  return captured_section({
      opt("lastSeen", object({
                                 opt("uiMapId", integer(1, 1000000)),
                                 opt("mapName", string(1, 256)),
                                 opt("zone", string(1, 256)),
                                 opt("subZone", string(1, 256)),
                                 opt("x", number(0, 1)),
                                 opt("y", number(0, 1)),
                                 opt("instance", object({
                                                     field("name", string(1, 256)),
                                                     field("type", string(1, 32)),
                                                     opt("difficultyId", integer(0, 100000)),
                                                     opt("id", integer(0, 100000000)),
                                                 })),
                                 opt("reason", string().one_of({"quit", "reload_or_logout"})),
                                 opt("at", instant()),
                             })
                          .rule(rule_together({"x", "y"}))
                          .rule(rule_requires("x", {"uiMapId"}))),
      opt("hearth", object({
                        field("location", string(1, 256)),
                        field("observedAt", instant()),
                        opt("boundAt", instant()),
                    })),
      opt("shareWithGuild", boolean()),
  });
}

// The limits follow from the units: a week has 604800 seconds and 168 hours, and an hour has 3600
// seconds. Hour keys run from "0" to "167"; "168" fails, and so does "07", so one hour cannot
// stand under two keys. names and maps share kPlaceKey, and their key limit of 260 leaves room for
// "z:" before a name of 256. The week pattern tests digits and dashes, not whether such a day
// exists.
Shape presence_section() {
  return captured_section({
      field("sampleSeconds", integer(1, 3600)),
      field("names", map(string(1, 256), kPlaceKey).max_key(260)),
      field("weeks", map(object({
                             field("maps", map(integer(1, 604800), kPlaceKey).max_key(260).max(40)),
                             field("hours", map(integer(1, 3600), kHourKey).max(168)),
                         }),
                         "^[0-9]{4}-[0-9]{2}-[0-9]{2}$")
                         .max(8)),
      opt("shareWithGuild", boolean()),
  });
}

// The values are texts of numbers, not numbers: "12" and "1.5e+20" pass, while an empty text, "-3"
// and "1e-5" fail, because the pattern wants a digit first and has no minus sign. The keys are
// texts of 1 to 10 digits.
Shape statistics_section() {
  return captured_section({
      field("buildInterface", integer(1, kMaxSafeInteger)),
      field("values", map(pattern_string("^[0-9][0-9.e+]*$", 64), "^[0-9]{1,10}$").max(2000)),
      field("valuesHash", pattern_string(kHash16)),
  });
}

}  // namespace

// Stricter than the identity section on the fields they share: a name of up to 48 characters
// instead of 64, a race of 32 instead of 256, a level up to 100 instead of 1000, and a faction
// from a fixed list. A text that passes there can therefore break here.
ObjectShape character_record() {
  return object({
      field("guid", pattern_string(kPlayerGuid, 64)),
      field("name", string(1, 48)),
      opt("classFile", pattern_string("^[A-Z_]+$")),
      opt("race", string(1, 32)),
      opt("faction", string().one_of({"Alliance", "Horde", "Neutral"})),
      opt("level", integer(1, 100)),
      field("firstSeenAt", instant()),
      field("lastSeenAt", instant()),
  });
}

// Each call builds the shapes anew, so a caller that needs them often should keep the table. The
// key given to emplace is the section's name in the table, and add_more_character_sections puts
// further sections into the same table before it is returned.
SectionTable character_sections() {
  SectionTable table;
  table.emplace("identity", identity_section());
  table.emplace("inventory", inventory_section());
  table.emplace("bank", bank_section());
  table.emplace("reputation", reputation_section());
  table.emplace("pvp", pvp_section());
  table.emplace("professions", professions_section());
  table.emplace("location", location_section());
  table.emplace("presence", presence_section());
  table.emplace("statistics", statistics_section());
  add_more_character_sections(table);
  return table;
}

}  // namespace tessary::sync::shape
