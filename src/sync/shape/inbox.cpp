// The inbox datasets, one line per field: name, shape, and whether it is
// required (`field`) or optional (`opt`).

#include "sync/shape/inbox.h"

#include "sync/shape/header.h"
#include "sync/shape/rules.h"

namespace tessary::sync::shape {
namespace {

// A character's name as the game shows it: letters of any script, and at most
// one space before a second word.
constexpr std::string_view kCharacterName = R"(^\p{L}{2,24}(?: \p{L}{1,24})?$)";
// The service's ids: any text that can stand in a URL path segment.
constexpr std::string_view kServiceId = "^[^/]+$";

// The name is bounded by length alone, without the pattern that assignments and raid leads use.
// The limit of 49 is the longest text that pattern allows: 24 letters, a space and 24 more.
Shape character() {
  return object({
      field("name", string(1, 49).untrimmed()),
      opt("guid", pattern_string(kPlayerGuid, 64).untrimmed()),
  });
}

// Shared by an assignment's role and a ready list entry's roles. That list must be distinct and
// holds 1 to 4 items, so it can name each of the four values once at most; a fifth value here
// would call for a higher limit there.
Shape role() { return string().one_of({"tank", "healer", "melee", "ranged"}).untrimmed(); }

// One character's place in a raid. Groups 1 to 20 with positions 0 to 4 give 20 * 5 = 100 places,
// the same number as the largest maxSize a raid may state. nameShared and unverified are flags,
// which pass only when true: a sender leaves them out to say no, since false fails the value.
// lockout and attunement may be missing, but one that is present must hold its own required
// fields, capturedAt among them.
Shape assignment() {
  return object({
      field("characterId", pattern_string(kServiceId, 1500).untrimmed()),
      field("name", pattern_string(kCharacterName, 49).untrimmed()),
      opt("memberId", pattern_string(kServiceId, 1500).untrimmed()),
      field("group", integer(1, 20)),
      opt("groupName", string(1, 24).untrimmed()),
      opt("position", integer(0, 4)),
      field("role", role()),
      opt("nameShared", flag()),
      opt("lockout", object({
                         field("saved", boolean()),
                         opt("lockoutId", pattern_string("^[0-9]{1,20}$").untrimmed()),
                         opt("resetAt", instant()),
                         opt("encountersDone", integer(0, 100)),
                         opt("numEncounters", integer(0, 100)),
                         field("capturedAt", instant()),
                     })),
      opt("attunement", object({
                            field("key", pattern_string("^[a-z0-9_]{1,40}$").untrimmed()),
                            field("done", boolean()),
                            opt("unverified", flag()),
                            field("capturedAt", instant()),
                        })),
  });
}

// One raid with its nights, lead, assignments and ready list. A raid has 1 to 7 nights, and a
// lead, when given, names at least one character and none twice. Distinctness of itemIds holds
// within one ready list entry, so two entries may share an item. The rule at the end is attached
// to the raid as a whole, because a rule sees an object's members together while a field's shape
// sees only its own value.
Shape raid() {
  return object({
                    field("raidId", pattern_string(kServiceId, 1500).untrimmed()),
                    field("title", string(1, 120).untrimmed()),
                    field("status", string().one_of({"planned", "cancelled", "completed"}).untrimmed()),
                    field("deleted", boolean()),
                    field("locked", boolean()),
                    opt("zoneName", string(1, 120).untrimmed()),
                    opt("color", pattern_string("^#[0-9A-Fa-f]{6}$").untrimmed()),
                    opt("maxSize", integer(5, 100)),
                    field("nights", array(object({
                                              field("startsAt", instant()),
                                              field("endsAt", instant()),
                                          }),
                                          1, 7)),
                    opt("lead",
                        object({
                            field("memberId", pattern_string(kServiceId, 1500).untrimmed()),
                            opt("displayName", string(1, 48).untrimmed()),
                            field("characterNames",
                                  array(pattern_string(kCharacterName, 49).untrimmed()).min(1).distinct()),
                            opt("raidCharacterName", pattern_string(kCharacterName, 49).untrimmed()),
                        })),
                    field("assignments", array(assignment())),
                    opt("autoInvite", object({
                                          field("enabled", boolean()),
                                          opt("leadMinutes", integer(0, 240)),
                                      })),
                    opt("readyList",
                        array(object({
                                  field("itemIds", array(integer(1, kMaxSafeInteger), 1, 10).distinct()),
                                  field("count", integer(1, 1000)),
                                  opt("label", string(1, 60).untrimmed()),
                                  opt("roles", array(role(), 1, 4).distinct()),
                              }))
                            .max(30)),
                })
      .rule(rule_max_size());
}

}  // namespace

// The version must be exactly 1, so data of any other version fails as a whole. No rule here ties
// main to characters: a main that is missing from the list passes.
Shape build_mains_shape() {
  const Shape one_character = character();
  return object({
      field("version", integer(1, 1)),
      field("generatedAt", instant()),
      field("members", array(object({
                                 field("main", copy_shape(one_character)),
                                 field("characters", array(one_character).max(50)),
                             }))
                           .max(2000)),
  });
}

// The pattern of weekId tests its form only, four digits, two and two with hyphens between; it
// does not look the day up in a calendar.
Shape build_schedule_shape() {
  return object({
      field("version", integer(1, 1)),
      opt("guildTimezone", string(1, 64).untrimmed()),
      field("weeks", array(object({
                               field("weekId", pattern_string("^[0-9]{4}-[0-9]{2}-[0-9]{2}$").untrimmed()),
                               opt("name", string(1, 120).untrimmed()),
                               field("startsAt", instant()),
                               field("endsAt", instant()),
                               field("published", boolean()),
                               field("deleted", boolean()),
                               field("raids", array(raid())),
                           }))
                         .max(2)),
  });
}

// Returns the shape for a dataset's name; the caller must not delete it.
const Shape* dataset_shape(std::string_view name) {
  if (name == kMainsDataset) {
    // Built on the first request for this name and then kept until the program ends, so the
    // pointer stays valid and equal from call to call. DirectCheck relies on both: it remembers
    // shapes by address and needs them to outlive it.
    static const Shape mains = build_mains_shape();
    return &mains;
  }
  if (name == kScheduleDataset) {
    static const Shape schedule = build_schedule_shape();
    return &schedule;
  }
  // An unknown name gives null, which the caller must test before use.
  return nullptr;
}

}  // namespace tessary::sync::shape
