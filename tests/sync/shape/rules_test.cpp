/*
 * Exercises the rules that look across the fields of one object, first alone and then inside the
 * walker. The tables hand a parsed JSON object straight to a rule through run, with no shape to
 * check its fields, so they can also feed it values of the wrong type. The last test attaches
 * rules to a shape and goes through check, which settles the fields first and then runs the rules
 * on the answer. A rule gives nullopt when the object keeps it and a single message otherwise; the
 * pointer in a breach is added by the walker.
 */
#include "sync/shape/rules.h"

#include <gtest/gtest.h>

#include "support/shape_json.h"

namespace tessary::sync::shape {
namespace {

// One rule on one answer object: nothing, or the rule's message.
struct RuleCase {
  // Held by value, so a case can build its rule in place, and one rule can be copied into many
  // cases.
  Rule rule;
  std::string object;   // JSON text
  std::string message;  // empty: the object keeps the rule
};

// Calls each rule directly on the parsed object. Nothing is dropped or converted by a shape on the
// way, so the rule sees every member of the JSON text, whatever its type.
void run(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    // Names the rule and the object in every failure below, which would otherwise point at the
    // same few lines for all cases.
    SCOPED_TRACE(c.rule.name() + " on " + c.object);
    const ShapeValue value = json_value(c.object);
    // The text must be a JSON object, since the pointer is dereferenced next. A failure returns
    // from run and skips the cases after it.
    ASSERT_NE(value.if_object(), nullptr);
    const std::optional<std::string> message = c.rule(*value.if_object());
    if (c.message.empty()) {
      // Compared with nullopt and not with an empty text: a rule that answered "" would fail here.
      EXPECT_EQ(message, std::nullopt);
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(ShapeRulesTest, GenericRules) {
  // All or none of the fields. The message lists the whole group whichever field is absent, as the
  // case with a and b but no c shows.
  const Rule together = rule_together({"atMin", "atMax"});
  // Reports the first missing field in the order listed here: with keyHash present it names bucket
  // and not occurrence. Without atMin the others may come in part. The trailing underscore avoids
  // the C++20 keyword.
  const Rule requires_ = rule_requires("atMin", {"keyHash", "bucket", "occurrence"});
  // The order of this list decides the message, not the order in the JSON: category is written
  // first in the case below, yet reason is reported. Without pin, the two may come together.
  const Rule never = rule_never_with("pin", {"reason", "category"});
  // Applies only when kind is a text equal to a listed value. A kind that is absent, unlisted, the
  // number 7, or "Gold" with a capital requires nothing.
  const Rule value_requires =
      rule_value_requires("kind", {{"gold", {"amount", "reason"}}, {"item", {"itemId"}}});
  // The value gold is listed twice, and both lists count: count is refused through the first entry
  // and slot through the second.
  const Rule value_forbids = rule_value_forbids("kind", {{"gold", {"itemId", "count"}}, {"gold", {"slot"}}});
  run({
      {together, R"({"atMin": 1})", "atMin, atMax come together"},
      {together, R"({"atMax": 1})", "atMin, atMax come together"},
      {together, R"({})", ""},
      {together, R"({"atMin": 1, "atMax": 2})", ""},
      {rule_together({"a", "b", "c"}), R"({"a": 1, "b": 2})", "a, b, c come together"},
      {requires_, R"({"atMin": 1, "keyHash": "x"})", "atMin requires bucket"},
      {requires_, R"({"atMin": 1})", "atMin requires keyHash"},
      {requires_, R"({"keyHash": "x", "bucket": 1})", ""},
      {requires_, R"({"atMin": 1, "keyHash": "x", "bucket": 1, "occurrence": 1})", ""},
      {never, R"({"pin": true, "category": "x", "reason": "y"})", "pin never comes with reason"},
      {never, R"({"pin": true, "category": "x"})", "pin never comes with category"},
      {never, R"({"reason": "y", "category": "x"})", ""},
      {value_requires, R"({"kind": "gold", "reason": "x"})", "a kind of this value requires amount"},
      {value_requires, R"({"kind": "gold", "amount": 5})", "a kind of this value requires reason"},
      {value_requires, R"({"kind": "item"})", "a kind of this value requires itemId"},
      {value_requires, R"({"kind": "mount"})", ""},
      {value_requires, R"({})", ""},
      {value_requires, R"({"kind": 7})", ""},
      {value_requires, R"({"kind": "Gold"})", ""},
      {value_forbids, R"({"kind": "gold", "count": 1})", "a kind of this value never carries count"},
      {value_forbids, R"({"kind": "gold", "slot": 1})", "a kind of this value never carries slot"},
      {value_forbids, R"({"kind": "item", "itemId": 1, "count": 1})", ""},
      {value_forbids, R"({"itemId": 1})", ""},
  });
}

// Each rule has cases that break it and cases that it leaves alone. Wrong types show where a rule
// stops looking: a maxSize of "24" is a text and passes, and so does anonymous as "no", but guild
// as "true" is not the boolean true, so the partner fields are still refused. For the raid_ready
// keys, equality covers type and structure: 5 and 5.0 differ, two equal nested objects do not, and
// one key without the other fails.
TEST(ShapeRulesTest, RecordRules) {
  // Where an object breaks two conditions, the case fixes which is reported: a text poll with
  // maxPicks 2 and public visibility answers for the picks, and a week with resetAt 3601 and
  // deathless answers for the hour, as 3601 leaves 1 over 3600. An ended of unknown is the special
  // value for sessions: it needs endAtMin and refuses endAt and endReason, while logout passes
  // with both. The trust rule refuses only certain pairs, so a trust it does not know, such as
  // rumour, and a basis it does not know, such as log, both pass.
  run({
      {rule_max_size(), R"({"maxSize": 25})", ""},
      {rule_max_size(), R"({"maxSize": 24})", "a maxSize that is not a multiple of 5"},
      {rule_max_size(), R"({"maxSize": -3})", "a maxSize that is not a multiple of 5"},
      {rule_max_size(), R"({"maxSize": "24"})", ""},
      {rule_witness(), R"({"kind": "witness", "how": "radius"})", "a witness is seen by its unit"},
      {rule_witness(), R"({"kind": "witness", "how": "zone"})", "a witness is seen by its unit"},
      {rule_witness(), R"({"kind": "witness", "how": "target"})", ""},
      {rule_witness(), R"({"kind": "report", "how": "zone"})", ""},
      {rule_partner(), R"({"partnerGuid": "g", "partnerName": "n"})",
       "partnerName comes only with a guildmate"},
      {rule_partner(), R"({"guild": false, "partnerGuid": "g"})", "partnerGuid comes only with a guildmate"},
      {rule_partner(), R"({"guild": true, "partnerGuid": "g", "partnerName": "n"})", ""},
      {rule_partner(), R"({"guild": "true", "partnerName": "n"})", "partnerName comes only with a guildmate"},
      {rule_raid_ready_key(), R"({})", ""},
      {rule_raid_ready_key(), R"({"keyHash": "ab", "pullKey": "ab"})", ""},
      {rule_raid_ready_key(), R"({"keyHash": "ab", "pullKey": "ac"})",
       "a raid_ready's keyHash is its pullKey"},
      {rule_raid_ready_key(), R"({"keyHash": "ab"})", "a raid_ready's keyHash is its pullKey"},
      {rule_raid_ready_key(), R"({"pullKey": "ab"})", "a raid_ready's keyHash is its pullKey"},
      {rule_raid_ready_key(), R"({"keyHash": 5, "pullKey": 5.0})", "a raid_ready's keyHash is its pullKey"},
      {rule_raid_ready_key(), R"({"keyHash": {"a": [1]}, "pullKey": {"a": [1]}})", ""},
      {rule_reply_main(), R"({"anonymous": true})", ""},
      {rule_reply_main(), R"({"anonymous": true, "responderMainName": "n"})",
       "an anonymous reply names no main"},
      {rule_reply_main(), R"({"anonymous": false, "responderMainGuid": "g"})",
       "a named reply names its main"},
      {rule_reply_main(), R"({"anonymous": false, "responderMainGuid": "g", "responderMainName": "n"})", ""},
      {rule_reply_main(), R"({"anonymous": "no"})", ""},
      {rule_reply_main(), R"({"responderMainGuid": "g"})", ""},
      {rule_gold_reason(), R"({"op": "create", "kind": "gold"})", "a create of gold requires reason"},
      {rule_gold_reason(), R"({"op": "create", "kind": "gold", "reason": "repairs"})", ""},
      {rule_gold_reason(), R"({"op": "create", "kind": "item"})", ""},
      {rule_gold_reason(), R"({"op": "cancel", "kind": "gold"})", ""},
      {rule_member_identity(), R"({})", "a group member has a guid or a name"},
      {rule_member_identity(), R"({"role": "tank"})", "a group member has a guid or a name"},
      {rule_member_identity(), R"({"guid": "g"})", ""},
      {rule_member_identity(), R"({"name": "n"})", ""},
      {rule_trust_basis(), R"({"basis": "claim", "trust": "verified"})",
       "a basis of claim never takes a trust of verified"},
      {rule_trust_basis(), R"({"basis": "claim", "trust": "claimed"})", ""},
      {rule_trust_basis(), R"({"basis": "claim", "trust": "rumour"})", ""},
      {rule_trust_basis(), R"({"basis": "self", "trust": "verified"})", ""},
      {rule_trust_basis(), R"({"basis": "self", "trust": "self"})", ""},
      {rule_trust_basis(), R"({"basis": "self", "trust": "reported"})",
       "a basis of self never takes a trust of reported"},
      {rule_trust_basis(), R"({"basis": "officer", "trust": "reported"})", ""},
      {rule_trust_basis(), R"({"basis": "officer", "trust": "self"})",
       "a basis of officer never takes a trust of self"},
      {rule_trust_basis(), R"({"basis": "log", "trust": "self"})", ""},
      {rule_trust_basis(), R"({"trust": "self"})", ""},
      {rule_poll(), R"({"kind": "member", "maxPicks": 3})", ""},
      {rule_poll(), R"({"kind": "member", "maxPicks": 4})", "a member poll picks at most 3"},
      {rule_poll(), R"({"kind": "text"})", ""},
      {rule_poll(), R"({"kind": "text", "maxPicks": 2})", "a text poll picks 1"},
      {rule_poll(), R"({"kind": "text", "maxPicks": 1, "visibility": "public"})", "a text poll is private"},
      {rule_poll(), R"({"kind": "text", "maxPicks": 2, "visibility": "public"})", "a text poll picks 1"},
      {rule_poll(), R"({"kind": "choice", "maxPicks": 9, "visibility": "public"})", ""},
      {rule_session_end(), R"({"ended": "unknown", "endAtMin": 1})", ""},
      {rule_session_end(), R"({"ended": "unknown", "endAtMin": 1, "endReason": "x"})",
       "ended never comes with endReason"},
      {rule_session_end(), R"({"ended": "unknown", "endAt": 1, "endAtMin": 1})",
       "a session carries endAt or ended, and not both"},
      {rule_session_end(), R"({"ended": "unknown"})", "ended and endAtMin come together"},
      {rule_session_end(), R"({"endAt": 1, "endAtMin": 1})", "ended and endAtMin come together"},
      {rule_session_end(), R"({"endAt": 1})", ""},
      {rule_session_end(), R"({})", "a session carries endAt or ended, and not both"},
      {rule_session_end(), R"({"ended": "logout", "endAt": 1, "endReason": "x"})", ""},
      {rule_flag_span(), R"({})", "a flag span is afk, dnd or both"},
      {rule_flag_span(), R"({"afk": true})", ""},
      {rule_flag_span(), R"({"dnd": true})", ""},
      {rule_kos_tier(), R"({"tier": 0, "reason": "x", "category": "y"})",
       "a cleared tier never carries reason"},
      {rule_kos_tier(), R"({"tier": 0, "pin": true, "reason": "x"})", "a cleared tier never carries pin"},
      {rule_kos_tier(), R"({"tier": 0})", ""},
      {rule_kos_tier(), R"({"tier": 1, "pin": true, "reason": "x", "category": "y"})", ""},
      {rule_encounter_end(), R"({"ended": "unknown", "success": false})",
       "ended never comes with success or endAt"},
      {rule_encounter_end(), R"({"ended": "unknown", "endAt": 1})",
       "ended never comes with success or endAt"},
      {rule_encounter_end(), R"({"ended": "unknown"})", ""},
      {rule_encounter_end(), R"({"ended": "kill", "success": true, "endAt": 1})", ""},
      {rule_raid_week(), R"({"resetAt": 3600})", ""},
      {rule_raid_week(), R"({"resetAt": 3601})", "a week's resetAt is on the hour"},
      {rule_raid_week(), R"({"deathless": true, "fullClear": true})",
       "a week deathless is a full clear inside closed nights"},
      {rule_raid_week(), R"({"deathless": true, "nightsCoverPulls": true})",
       "a week deathless is a full clear inside closed nights"},
      {rule_raid_week(), R"({"deathless": true, "fullClear": true, "nightsCoverPulls": true})", ""},
      {rule_raid_week(), R"({"deathless": false, "ownDeathless": true})",
       "a week ownDeathless is a full clear inside closed nights"},
      {rule_raid_week(), R"({"deathless": false})", ""},
      {rule_raid_week(), R"({"resetAt": 3601, "deathless": true})", "a week's resetAt is on the hour"},
      {rule_suffix_id(), R"({"suffixId": 0})", "suffixId is never 0"},
      {rule_suffix_id(), R"({"suffixId": -41})", ""},
      {rule_suffix_id(), R"({})", ""},
  });
}

// Rules run on the answer object, after every field passed, in the order they
// were added, and report at the object's own pointer.
TEST(ShapeRulesTest, TheWalkerRunsRulesOnTheAnswer) {
  // Every field is optional, so that a case can break a rule without first failing on a missing
  // field. The pair rule is added before the tier rule, and the cases below depend on that order.
  const Shape shape = object({
                                 opt("atMin", instant()),
                                 opt("atMax", instant()),
                                 opt("pin", any()),
                                 opt("tier", integer(0, 5)),
                                 opt("reason", string(1, 64)),
                             })
                          .rule(rule_together({"atMin", "atMax"}))
                          .rule(rule_kos_tier());
  // The array around the shape puts an index into the pointer, which shows that a rule reports at
  // its own element.
  const Shape outer = object({field("entries", array(shape))});
  // Turns a pass into an empty Breach, so that passes and failures can be compared in the same
  // way. The base pointer given to check becomes the front of every pointer reported.
  const auto breach = [&](const char* json) {
    const auto answer = check(json_value(json), outer, "/streams/kos", false);
    return answer.ok() ? Breach{} : answer.error();
  };
  // The empty first entry keeps both rules, so the walk goes on and the breach carries index 1.
  // The tier of 0 breaks nothing by itself, because no reason comes with it.
  EXPECT_EQ(breach(R"({"entries": [{}, {"atMin": 1700000000, "tier": 0}]})"),
            (Breach{"/streams/kos/entries/1", "atMin, atMax come together"}));
  // Of two rules that fail, the first added is reported.
  EXPECT_EQ(breach(R"({"entries": [{"atMin": 1700000000, "tier": 0, "reason": "x"}]})"),
            (Breach{"/streams/kos/entries/0", "atMin, atMax come together"}));
  // With neither atMin nor atMax present the pair rule holds, and the walk reaches the second
  // rule.
  EXPECT_EQ(breach(R"({"entries": [{"tier": 0, "reason": "x"}]})"),
            (Breach{"/streams/kos/entries/0", "a cleared tier never carries reason"}));
  // A field's own breach comes before any rule of its object.
  EXPECT_EQ(breach(R"({"entries": [{"atMin": 1700000000, "tier": 9}]})"),
            (Breach{"/streams/kos/entries/0/tier", "an integer outside its bound"}));
  // A field declared "any" never reaches the answer, so no rule sees it; nor
  // does a member that no field names.
  EXPECT_EQ(breach(R"({"entries": [{"tier": 0, "pin": true, "category": "x"}]})"), Breach{});
  // A rule added to a shape that is not an object is dropped with it.
  const Shape text = with_rule(string(1, 3), rule_suffix_id());
  // The text has 2 characters, within 1 to 3, and must pass just as it would without the rule.
  EXPECT_TRUE(check(json_value(R"("ab")"), text, "", false).ok());
}

}  // namespace
}  // namespace tessary::sync::shape
