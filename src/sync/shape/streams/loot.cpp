// Loot, awards and their reroutes, and the entries of a guild bank's two logs.
// Each table reads one line per field: name, shape, and whether it is required
// (`field`) or optional (`opt`).

#include <utility>

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/sections/pieces.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// A lower-case word: a loot source or the way a loot was passed on.
constexpr std::string_view kLowerWord = "^[a-z][a-z0-9_]*$";

// A bank log entry carries the whole header: the log gives only an entry's
// age, so its time is a span, and equal entries are told apart by occurrence.
Shape bank_log_entry(std::vector<ShapeField> entry) {
  // Both logs open with guild and type, ahead of the caller's own fields. The type must be
  // lower-case letters alone, so unlike kLowerWord it takes no digit or underscore.
  std::vector<ShapeField> fields = {
      field("guild", pattern_string(kGuildKey, 64)),
      field("type", pattern_string("^[a-z]+$", 32)),
  };
  // The entry came in by value, so its fields can be moved out instead of copied. Its elements are
  // left moved-from and must not be read after this line.
  fields.insert(fields.end(), std::make_move_iterator(entry.begin()), std::make_move_iterator(entry.end()));
  // The actor's fields, scanAt and ago follow the caller's fields. All four parts of ago are
  // required, so a zero part is written out: an age of one day and three hours is y 0, m 0, d 1, h
  // 3.
  return with_fields(record_header({"atMin", "atMax", "keyHash", "bucket", "occurrence"}, std::move(fields)),
                     {
                         opt("actor", string(0, 128)),
                         opt("actorGuid", pattern_string(kPlayerGuid, 64)),
                         field("scanAt", instant()),
                         field("ago", object({
                                          field("y", integer(0, 1000)),
                                          field("m", integer(0, 1000)),
                                          field("d", integer(0, 1000)),
                                          field("h", integer(0, 1000)),
                                      })),
                     });
}

}  // namespace

// Four kinds of record share one table, so only kind is required by the table itself and the
// closing rule asks for the rest by kind. An award, for example, needs a winner and an awardKey,
// while a reroute needs from, to, lootId and via. A new kind has to be added to the one_of list
// and, if it has needs of its own, to the rule as well.
Shape loot_record() {
  // The instance has only optional fields, and min_known(1) keeps an empty one out. The date
  // inside awardKey is tested for its digits alone, not as a day of the calendar.
  return record_header(
             {},
             {
                 field("kind", string().one_of({"loot", "award", "revoke", "reroute"})),
                 opt("itemId", integer(1, 9999999)),
                 opt("link", string(1, 512)),
                 opt("normItem", pattern_string("^item:[-0-9:]*$", 256)),
                 opt("quantity", integer(1, 10000)),
                 opt("quality", integer(0, 8)),
                 opt("recipient", named_guid()),
                 opt("winner", named_guid()),
                 opt("from", named_guid()),
                 opt("to", named_guid()),
                 opt("evidence",
                     array(string().one_of({"history", "chat", "encounter", "master"}), 1).distinct()),
                 opt("roll", integer(0, 1000)),
                 opt("instance", object({
                                            opt("id", integer(0, kMaxSafeInteger)),
                                            opt("name", string(1, 128)),
                                            opt("type", string(1, 32)),
                                            opt("difficultyId", integer(0, kMaxSafeInteger)),
                                        })
                                     .min_known(1)),
                 opt("mapId", integer(0, kMaxSafeInteger)),
                 opt("zone", string(1, 128)),
                 opt("encounterId", integer(1, kMaxSafeInteger)),
                 opt("awardKey", pattern_string("^award:[0-9]+:.+:[0-9]{4}-[0-9]{2}-[0-9]{2}:[0-9]+$", 160)),
                 opt("source", pattern_string(kLowerWord, 32)),
                 opt("via", pattern_string(kLowerWord, 32)),
                 opt("sourceRef", string(1, 128)),
                 opt("awardedBy", string(1, 64)),
                 opt("response", string(1, 64)),
                 opt("lootId", pattern_string("^loot:[0-9a-f]{16}$")),
                 opt("reason", string(1, 200)),
                 opt("observed", string().one_of({"live", "history"})),
                 opt("boss", string(1, 128)),
             })
      .rule(rule_value_requires(
          "kind",
          {
              {"loot", {"itemId", "link", "normItem", "quantity", "quality", "recipient", "evidence"}},
              {"award", {"itemId", "link", "normItem", "awardKey", "source", "sourceRef", "winner"}},
              {"revoke", {"awardKey", "source", "sourceRef"}},
              {"reroute", {"from", "to", "lootId", "via"}},
          }));
}

// The item log adds the tab and the item to the shared entry. Tabs count from 1 to 8, and tab2
// stays optional because no rule ties it to a type.
Shape bank_log_record() {
  return bank_log_entry({
      field("tab", integer(1, 8)),
      opt("tab2", integer(1, 8)),
      field("item", item()),
  });
}

// The money log adds only an amount, which is never negative, so the amount alone cannot show
// which way the money went. The upper bound is 99,999,999 gold, 99 silver and 99 copper at 10,000
// copper to the gold, which is more than a 32-bit integer holds.
Shape bank_money_log_record() {
  return bank_log_entry({
      field("copper", integer(0, 999999999999)),
  });
}

}  // namespace tessary::sync::shape
