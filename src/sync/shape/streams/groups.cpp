// Groups the character was in, and the combat log being started, stopped or
// seen switched by another addon. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {

// A group keeps at most 40 kills and 10 quests; the omitted counts tell how
// many more there were.
Shape guild_group_record() {
  // At least one member with a guid is required, and at most 40 are listed; othersCount is a
  // separate required number that may be 0. The omitted counts start at 1, so they appear only
  // when something was cut: with 43 kills, 40 are listed and killsOmitted is 3, and with 40 kills
  // the count is left out. Each quest needs a time and one to four numbers in with, each from 1 to
  // 40, which are integers and not guids.
  return record_header({"keyHash"},
                       {
                           field("occ", integer(1, 10000)),
                           field("kind", string().one_of({"instance", "world"})),
                           field("endAt", instant()),
                           opt("instance", object({
                                               opt("id", integer(0, kMaxSafeInteger)),
                                               opt("difficultyId", integer(0, kMaxSafeInteger)),
                                           })),
                           opt("leaderName", string(1, 64)),
                           opt("partyGuid", string(1, 64)),
                           field("members", array(object({
                                                      field("guid", pattern_string(kPlayerGuid, 64)),
                                                      opt("levelStart", integer(1, 100)),
                                                      opt("levelEnd", integer(1, 100)),
                                                  }),
                                                  1, 40)),
                           field("othersCount", integer(0, 99)),
                           opt("kills", array(integer(1, kMaxSafeInteger)).max(40)),
                           opt("killsOmitted", integer(1, kMaxSafeInteger)),
                           opt("questsOmitted", integer(1, kMaxSafeInteger)),
                           opt("quests", array(object({
                                                   field("questId", integer(1, kMaxSafeInteger)),
                                                   field("at", instant()),
                                                   field("with", array(integer(1, 40), 1, 4)),
                                               }))
                                             .max(10)),
                       });
}

// One record stands for one action on the log, with no rule across fields: the reason and the
// instance details are optional whatever the action is.
Shape combatlog_record() {
  // Both owner and reason must begin with a lowercase letter and go on with lowercase letters,
  // digits or underscores, up to 32 characters for owner and 64 for reason. A display name with
  // capitals or spaces would be refused. The fileStamp pattern checks only the layout, six digits,
  // an underscore and six digits, and not whether the digits form a real date or time.
  return record_header(
      {}, {
              field("action", string().one_of({"start", "stop", "defer", "observedOn", "observedOff"})),
              field("owner", pattern_string("^[a-z][a-z0-9_]{0,31}$")),
              opt("reason", pattern_string("^[a-z][a-z0-9_]{0,63}$")),
              opt("instanceId", integer(0, kMaxSafeInteger)),
              opt("instanceName", string(1, 256)),
              opt("instanceType", string(1, 32)),
              opt("fileStamp", pattern_string("^[0-9]{6}_[0-9]{6}$")),
          });
}

}  // namespace tessary::sync::shape
