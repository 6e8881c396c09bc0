#pragma once
// Cross-field rules of object shapes: constraints that tie one field of a
// record to another. Each answers nothing when the answer object keeps it, or
// the message of the breach, which the walker reports at the object's pointer.
//
// A field is "present" when the answer object holds it: members that the shape
// does not declare, and fields declared "any", never are. A field of another
// kind than a rule expects makes that test pass; its own shape tested its kind.
//
// Five rules are generic and take the field names they tie together; the other
// fifteen are written for one kind of record each. Add them to an object with
// `.rule(...)` or `with_rule(shape, ...)`, in the order the record lists them.

#include <string>
#include <vector>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// One case of a value rule: when the field holds the text `value`, these fields.
struct ValueCase {
  std::string value;
  std::vector<std::string> fields;
};

// --- Generic ---------------------------------------------------------------------

// When `field` holds a text, each case of that text needs all its fields:
// "a {field} of this value requires {first missing}".
Rule rule_value_requires(std::string field, std::vector<ValueCase> cases);
// When `field` holds a text, each case of that text forbids its fields:
// "a {field} of this value never carries {first present}".
Rule rule_value_forbids(std::string field, std::vector<ValueCase> cases);
// When `field` is present, none of the others may be: "{field} never comes with {first present}".
Rule rule_never_with(std::string field, std::vector<std::string> others);
// When `field` is present, all of the others must be: "{field} requires {first missing}".
Rule rule_requires(std::string field, std::vector<std::string> others);
// None of the fields or all of them: "{a, b, ...} come together".
Rule rule_together(std::vector<std::string> fields);

// --- Specific ----------------------------------------------------------------------

// The raid of the inbox's schedule: maxSize is a multiple of 5.
Rule rule_max_size();
// camp_response: a witness is seen by its unit, not by radius or zone.
Rule rule_witness();
// craft_sale: a partner is named only when the buyer is a guildmate.
Rule rule_partner();
// raid_ready: keyHash and pullKey are both absent or equal.
Rule rule_raid_ready_key();
// qa_response: an anonymous reply names no main; a named one names both.
Rule rule_reply_main();
// bank_request: a create of gold gives its reason.
Rule rule_gold_reason();
// An encounter's group member: a guid or a name.
Rule rule_member_identity();
// accolade_detect: which trust each basis may take.
Rule rule_trust_basis();
// poll: the picks and the visibility that each kind of poll allows.
Rule rule_poll();
// session: how a session's end is told (endAt, or ended with its bounds).
Rule rule_session_end();
// A session's flag span: afk, dnd or both.
Rule rule_flag_span();
// kos_tier: a cleared tier (0) carries no pin, reason or category.
Rule rule_kos_tier();
// encounter: an end that is unknown carries no success and no endAt.
Rule rule_encounter_end();
// A raid week: a reset on the hour, and deathless only for a full clear
// inside closed nights.
Rule rule_raid_week();
// A gear slot: suffixId is never 0.
Rule rule_suffix_id();

}  // namespace tessary::sync::shape
