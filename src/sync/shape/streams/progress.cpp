// One character's progress: achievements earned, sessions of play and how
// they ended, and levels reached. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {

// The player's guid and the achievement's id are enough for the stream's own fields; the rest may
// be left out. The earnedOn text is a day without a time, and its pattern checks only the count of
// digits and the dashes.
Shape achievement_record() {
  return record_header({}, {
                               field("guid", pattern_string(kPlayerGuid, 64)),
                               field("achievementId", integer(1, kMaxSafeInteger)),
                               opt("earnedOn", pattern_string("^[0-9]{4}-[0-9]{2}-[0-9]{2}$")),
                               opt("name", string(1, 256)),
                               opt("points", integer(0, kMaxSafeInteger)),
                               opt("isGuild", boolean()),
                               opt("backfill", flag()),
                           });
}

// The five counters of seconds are required even when nothing was counted, so a session without
// idle time still sends afkSeconds 0. The end's time and its reason come as a pair: endAt without
// endReason fails, and so does the reverse.
Shape session_record() {
  // Reloads and flagSpansOmitted start at 1, so a count of zero is told by leaving the field out.
  // A session lists at most 12 spans, and rule_flag_span is attached to the span's object rather
  // than to the session. A span's s may be 0 but its e starts at 1.
  return record_header({},
                       {
                           field("guid", pattern_string(kPlayerGuid, 64)),
                           opt("endAt", instant()),
                           opt("endReason", pattern_string("^[a-z][a-z0-9_]{0,31}$")),
                           opt("ended", string().one_of({"unknown"})),
                           opt("endAtMin", instant()),
                           field("activeSeconds", integer(0, kMaxSafeInteger)),
                           field("afkSeconds", integer(0, kMaxSafeInteger)),
                           field("dndSeconds", integer(0, kMaxSafeInteger)),
                           field("bothSeconds", integer(0, kMaxSafeInteger)),
                           field("unreadableSeconds", integer(0, kMaxSafeInteger)),
                           opt("reloads", integer(1, kMaxSafeInteger)),
                           opt("flagSpans", array(object({
                                                             field("s", integer(0, kMaxSafeInteger)),
                                                             field("e", integer(1, kMaxSafeInteger)),
                                                             opt("afk", flag()),
                                                             opt("dnd", flag()),
                                                         })
                                                      .rule(rule_flag_span()))
                                                .max(12)),
                           opt("flagSpansOmitted", integer(1, kMaxSafeInteger)),
                       })
      .rule(rule_together({"endAt", "endReason"}))
      .rule(rule_session_end());
}

// The level is the one reached, so it starts at 2: a character begins at 1 and cannot level up to
// that. Both played times are optional and may be 0.
Shape level_up_record() {
  return record_header({}, {
                               field("guid", pattern_string(kPlayerGuid, 64)),
                               field("level", integer(2, 100)),
                               opt("zone", string(1, 256)),
                               opt("grouped", boolean()),
                               opt("playedTotal", integer(0, kMaxSafeInteger)),
                               opt("playedLevelPrev", integer(0, kMaxSafeInteger)),
                           });
}

}  // namespace tessary::sync::shape
