// A guild roster's events, announcements sent and received, and notes about
// players. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {

// The roster gives no exact time for an event either: like a bank log entry
// it carries the whole header.
Shape roster_event_record() {
  // A joined, left or removed event needs nothing beyond the required fields, while the other
  // types must say what changed. A rank change needs both ranks, and rank 0 counts as a rank, so
  // it is sent and not left out. The from and to texts may be empty because a note can be empty: a
  // first note is sent with from as an empty string and to as the new text, and leaving from out
  // would fail the rule.
  return record_header(
             {"atMin", "atMax", "keyHash", "bucket", "occurrence"},
             {
                 field("guild", string(1, 128)),
                 field("type", string().one_of({"joined", "left", "removed", "rank_up", "rank_down",
                                                "level_milestone", "note_changed", "officer_note_changed"})),
                 field("name", string(1, 256)),
                 opt("guid", pattern_string(kPlayerGuid, 64)),
                 opt("classFile", string(1, 64)),
                 opt("rankIndex", integer(0, 99)),
                 opt("fromRank", integer(0, 99)),
                 opt("toRank", integer(0, 99)),
                 opt("toRankName", string(1, 256)),
                 opt("actor", string(1, 256)),
                 opt("level", integer(1, 100)),
                 opt("from", string(0, 128)),
                 opt("to", string(0, 128)),
                 opt("inferred", flag()),
             })
      .rule(rule_value_requires("type", {
                                            {"rank_up", {"fromRank", "toRank"}},
                                            {"rank_down", {"fromRank", "toRank"}},
                                            {"level_milestone", {"level"}},
                                            {"note_changed", {"from", "to"}},
                                            {"officer_note_changed", {"from", "to"}},
                                        }));
}

// The status belongs to sent announcements alone: it is required with "sent" and refused with
// "received". The countdown is kept to the hourglass by forbidding it for the three other styles,
// and stays optional there. A new style would therefore accept a countdown until it gets a row in
// that last rule.
Shape announce_record() {
  // As an example, a sent hourglass with status "queued" and countdown 60 meets all three rules.
  // The same record with style "dust" fails on the countdown, and with direction "received" it
  // fails on the status.
  return record_header({},
                       {
                           field("senderGuid", pattern_string(kPlayerGuid, 64)),
                           field("senderName", string(1, 64)),
                           field("style", string().one_of({"dust", "hourglass", "golden", "sandstorm"})),
                           // No "|": the game reads it as the start of an escape sequence.
                           field("text", pattern_string("^[^|]+$", 800)),
                           field("direction", string().one_of({"received", "sent"})),
                           opt("status", string().one_of({"queued", "sent", "expired", "failed"})),
                           opt("countdown", integer(5, 300)),
                       })
      .rule(rule_value_requires("direction", {{"sent", {"status"}}}))
      .rule(rule_value_forbids("direction", {{"received", {"status"}}}))
      .rule(rule_value_forbids("style", {
                                            {"dust", {"countdown"}},
                                            {"golden", {"countdown"}},
                                            {"sandstorm", {"countdown"}},
                                        }));
}

// One table serves all seven operations, and the author, the subject, updatedAt and rev are
// required for each of them, a delete included. The three archive fields come together or not at
// all, whatever the operation. Archive and unarchive both insist on them, so an unarchive also
// names a time and a person, and leaving archived out does not stand for false.
Shape note_record() {
  // The subject's key is either a player guid with upper-case hex digits or "name:" followed by at
  // least one character. The guid field is optional beside it, so a player known only by name can
  // still have notes: "name:x" with the name x is enough. A note gives at most six of the ten
  // reasons, each of them once.
  return record_header(
             {},
             {
                 field("noteId", pattern_string(kHash16)),
                 field("op",
                       string().one_of({"put", "delete", "edit", "hide", "unhide", "archive", "unarchive"})),
                 field("subject", object({
                                      field("key", pattern_string("^(Player-[0-9]+-[0-9A-F]+|name:.+)$", 80)),
                                      field("name", string(1, 64)),
                                      opt("guid", pattern_string(kPlayerGuid, 64)),
                                      opt("classFile", pattern_string("^[A-Z]+$", 32)),
                                      opt("faction", string().one_of({"Alliance", "Horde"})),
                                  })),
                 field("authorGuid", pattern_string(kPlayerGuid, 64)),
                 field("authorName", string(1, 64)),
                 field("updatedAt", instant()),
                 field("rev", integer(0, kMaxSafeInteger)),
                 opt("cat", string().one_of({"friendly", "info", "heads_up", "avoid", "kos"})),
                 opt("text", string(1, 255)),
                 opt("reasons", array(string().one_of({"ganker", "camper", "ninja", "scammer", "griefer",
                                                       "healer", "tank", "trader", "crafter", "helpful"}))
                                    .max(6)
                                    .distinct()),
                 opt("moderatorGuid", pattern_string(kPlayerGuid, 64)),
                 opt("moderatorName", string(1, 64)),
                 opt("archived", boolean()),
                 opt("archivedAt", instant()),
                 opt("archivedBy", object({
                                       field("name", string(1, 64)),
                                       field("guid", pattern_string(kPlayerGuid, 64)),
                                   })),
             })
      .rule(rule_together({"archived", "archivedAt", "archivedBy"}))
      .rule(rule_value_requires("op", {
                                          {"archive", {"archived", "archivedAt", "archivedBy"}},
                                          {"unarchive", {"archived", "archivedAt", "archivedBy"}},
                                      }));
}

}  // namespace tessary::sync::shape
