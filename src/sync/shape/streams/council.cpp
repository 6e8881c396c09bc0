// The work of a guild's loot council: discussion threads and their messages,
// the tiers given to items, items assigned to winners, and stops put on an
// assignment. Threads, messages and stops are the council's own. Each table
// reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// Builds the shapes for five kinds of council record, each by wrapping a field table in
// character_ref and then record_header. Threads, messages and stops also pass through private_only
// with "council"; tiers and assignments do not. The table sets the type and range of each field by
// itself, and rules chained onto the finished shape then tie optional fields to the value of kind
// or op. A field that only some values need must therefore stay optional in the table and be
// demanded by a rule. The functions share no state beyond this upper bound for item ids, the
// largest signed 32-bit value.
constexpr std::int64_t kMaxItemId = 2147483647;

}  // namespace

// A thread is about one item or about a general topic, and kind decides which fields go with it.
// An item thread needs itemId and may still have a title; a general thread needs a title and may
// have neither itemId nor droppedFor. So kind "item" with itemId 500 and no title meets the rules,
// while kind "general" with that same itemId does not.
Shape lc_thread_record() {
  return record_header({},
                       character_ref(private_only({"council"},
                                                  {
                                                      field("threadId", pattern_string(kHash16)),
                                                      field("kind", string().one_of({"general", "item"})),
                                                      opt("title", string(1, 64)),
                                                      opt("itemId", integer(1, kMaxItemId)),
                                                      opt("droppedFor", string(1, 64)),
                                                      opt("externalUrl", pattern_string("^https://", 200)),
                                                      opt("members", array(string(1, 64)).max(12)),
                                                      field("createdBy", string(1, 64)),
                                                      field("createdAt", instant()),
                                                      opt("closed", flag()),
                                                  })))
      .rule(rule_value_requires("kind",
                                {
                                    {"item", {"itemId"}},
                                    {"general", {"title"}},
                                }))
      .rule(rule_value_forbids("kind", {{"general", {"itemId", "droppedFor"}}}));
}

// A message names its thread by a threadId of the same pattern as the thread record's. No rule
// links threadKind and itemId here, so code that reads a message cannot take it that "item" comes
// with an itemId, as it can for a thread.
Shape lc_message_record() {
  return record_header(
      {}, character_ref(private_only({"council"}, {
                                                      field("threadId", pattern_string(kHash16)),
                                                      field("messageId", pattern_string(kHash16)),
                                                      opt("threadKind", string().one_of({"general", "item"})),
                                                      opt("itemId", integer(1, kMaxItemId)),
                                                      field("author", named_guid()),
                                                      field("text", string(1, 240)),
                                                  })));
}

// The value "none" is a tier of its own here, so an item without a tier can be recorded
// explicitly. An assignment accepts only "S" or "A", so the two lists must not be merged. This
// table also names the guild, which the other council tables do not.
Shape lc_tier_record() {
  return record_header({}, character_ref({
                               field("guild", pattern_string(kGuildKey, 64)),
                               field("itemId", integer(1, kMaxItemId)),
                               field("tier", string().one_of({"S", "A", "none"})),
                               opt("setBy", string(1, 64)),
                               field("source", string().one_of({"game", "app"})),
                           }));
}

Shape lc_assignment_record() {
  // The two rules on op make confirmer present exactly when op is "confirm": the first demands it
  // there, the second bars it from "alert". The flag verified is required, so false has to be
  // written out rather than left absent. An empty link passes, since its length starts at 0, but
  // an empty assignedBy or reportedBy does not.
  return record_header({}, character_ref({
                               field("assignmentKey", pattern_string(kHash16)),
                               field("op", string().one_of({"alert", "confirm"})),
                               field("itemId", integer(1, kMaxItemId)),
                               opt("link", string(0, 512)),
                               field("winner", named_guid()),
                               opt("assignedBy", string(1, 64)),
                               field("how", string().one_of({"council", "master", "roll"})),
                               field("tier", string().one_of({"S", "A"})),
                               field("assignedAt", instant()),
                               opt("lootId", pattern_string(kRecordId)),
                               field("verified", boolean()),
                               opt("reportedBy", string(1, 64)),
                               opt("confirmer", named_guid()),
                           }))
      .rule(rule_value_requires("op", {{"confirm", {"confirmer"}}}))
      .rule(rule_value_forbids("op", {{"alert", {"confirmer"}}}));
}

// One table serves the stop and both ways of settling it, so stopId, itemId, recipient, stoppedAt
// and stoppedBy are required for all three values of op. A new value of op needs an entry in each
// rule below where its optional fields differ.
Shape lc_stop_record() {
  // A "stop" may give a reason but no decision; "release" and "reassign" must name decidedBy and
  // may not repeat the reason. Only "reassign" can have reassignTo, and the rules do not require
  // it there. For example, a "release" with decidedBy set and nothing in reason or reassignTo
  // meets both rules.
  return record_header(
             {}, character_ref(private_only({"council"},
                                            {
                                                field("stopId", pattern_string(kHash16)),
                                                field("op", string().one_of({"stop", "release", "reassign"})),
                                                field("itemId", integer(1, kMaxItemId)),
                                                opt("link", string(0, 512)),
                                                field("recipient", named_guid()),
                                                opt("assignmentKey", pattern_string(kHash16)),
                                                field("stoppedAt", instant()),
                                                field("stoppedBy", string(1, 64)),
                                                opt("reason", string(1, 120)),
                                                opt("decidedBy", string(1, 64)),
                                                opt("reassignTo", string(1, 64)),
                                                opt("droppedAt", instant()),
                                            })))
      .rule(rule_value_requires("op",
                                {
                                    {"release", {"decidedBy"}},
                                    {"reassign", {"decidedBy"}},
                                }))
      .rule(rule_value_forbids("op", {
                                         {"stop", {"decidedBy", "reassignTo"}},
                                         {"release", {"reason", "reassignTo"}},
                                         {"reassign", {"reason"}},
                                     }));
}

}  // namespace tessary::sync::shape
