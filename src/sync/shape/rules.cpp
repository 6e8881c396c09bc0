/*
 * Builds cross-field rules as closures and hands each to named_rule with its label and the members
 * its test reads. A test is given the object, looks members up through the small helpers at the
 * top, and answers nothing or the text of the first breach it finds. The typed helpers answer null
 * or false both for an absent member and for one of another kind. The lists of value and presence
 * reads must be kept in step with what the lambda looks up, since nothing here derives them from
 * it.
 */
#include "sync/shape/rules.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace tessary::sync::shape {
namespace {

using Message = std::optional<std::string>;

bool present(const ShapeObject& o, std::string_view name) { return o.contains(name); }

const std::string* text_of(const ShapeObject& o, std::string_view name) {
  const ShapeValue* v = o.find(name);
  return v == nullptr ? nullptr : v->if_text();
}

const std::int64_t* integer_of(const ShapeObject& o, std::string_view name) {
  const ShapeValue* v = o.find(name);
  return v == nullptr ? nullptr : v->if_integer();
}

const bool* boolean_of(const ShapeObject& o, std::string_view name) {
  const ShapeValue* v = o.find(name);
  return v == nullptr ? nullptr : v->if_boolean();
}

bool holds_text(const ShapeObject& o, std::string_view name, std::string_view text) {
  const std::string* t = text_of(o, name);
  return t != nullptr && *t == text;
}

bool holds_integer(const ShapeObject& o, std::string_view name, std::int64_t n) {
  const std::int64_t* i = integer_of(o, name);
  return i != nullptr && *i == n;
}

// Absent, false and a value of another kind all read as not true; rule_partner and rule_raid_week
// rely on this for members that are left out.
bool is_true(const ShapeObject& o, std::string_view name) {
  const bool* b = boolean_of(o, name);
  return b != nullptr && *b;
}

// Walks the names in their given order, which decides the one a message names. The pointer is into
// `names`, not into the object, so the list must outlive its use, and its elements must be
// std::string for the address to have the right type.
template <typename Names>
const std::string* first_present(const ShapeObject& o, const Names& names) {
  for (const auto& name : names) {
    if (present(o, name)) return &name;
  }
  return nullptr;
}

template <typename Names>
const std::string* first_missing(const ShapeObject& o, const Names& names) {
  for (const auto& name : names) {
    if (!present(o, name)) return &name;
  }
  return nullptr;
}

std::string case_names(const std::vector<ValueCase>& cases) {
  std::vector<std::string> parts;
  for (const ValueCase& c : cases)
    parts.push_back(fmt::format("{} = {}", c.value, fmt::join(c.fields, ", ")));
  return fmt::format("{}", fmt::join(parts, "; "));
}

// Every rule reads only the members it names: the values of some, and only
// the presence of others.
Rule named_rule(std::string name, Rule::Reads reads, Rule::Test test) {
  // The lambda comes last here, but Rule takes the test before the reads; mind the swap when
  // changing either.
  return Rule(std::move(name), std::move(test), std::move(reads));
}

Rule::Reads presence_of(std::string first, const std::vector<std::string>& others) {
  Rule::Reads reads{{}, {std::move(first)}};
  reads.presence.insert(reads.presence.end(), others.begin(), others.end());
  return reads;
}

// The two value rules differ only in whether a case's fields must be there or
// must not, and in their message.
Rule value_rule(std::string_view rule_name, std::string field, std::vector<ValueCase> cases, bool required,
                std::string_view message) {
  // Label and reads are copied out of field and cases here, before both are moved into the lambda;
  // built later they would read moved-from strings.
  std::string name = fmt::format("{}({}: {})", rule_name, field, case_names(cases));
  Rule::Reads reads{{field}, {}};
  for (const ValueCase& c : cases)
    reads.presence.insert(reads.presence.end(), c.fields.begin(), c.fields.end());
  return named_rule(std::move(name), std::move(reads),
                    [field = std::move(field), cases = std::move(cases), required,
                     message = std::string(message)](const ShapeObject& o) -> Message {
                      const std::string* value = text_of(o, field);
                      if (value == nullptr) return std::nullopt;
                      for (const ValueCase& c : cases) {
                        // There is no stop after a matching case: two cases with the same value
                        // are both tested, in order, and the first breach is reported.
                        if (c.value != *value) continue;
                        const std::string* breaking =
                            required ? first_missing(o, c.fields) : first_present(o, c.fields);
                        // The text is a run-time string, hence fmt::runtime, and fmt cannot check
                        // it while compiling: it may have at most two placeholders, filled with
                        // the field and then the breaking one. A third would throw.
                        if (breaking != nullptr) return fmt::format(fmt::runtime(message), field, *breaking);
                      }
                      return std::nullopt;
                    });
}

// A rule that needs one of two fields, or both.
Rule at_least_one_of(const char* name, const char* a, const char* b, const char* message) {
  // The lambda keeps the bare pointers, not copies, so the arguments must live as long as the
  // rule; the callers pass string literals.
  return named_rule(name, {{}, {a, b}}, [a, b, message](const ShapeObject& o) -> Message {
    if (present(o, a) || present(o, b)) return std::nullopt;
    return message;
  });
}

// These lists live at namespace scope because first_present returns the address of an element,
// which the message then uses. Their order is the order of report: a sale with both partner fields
// is told of partnerName.
const std::array<std::string, 2> kPartnerFields = {"partnerName", "partnerGuid"};
const std::array<std::string, 3> kClearedTierFields = {"pin", "reason", "category"};
const std::array<std::string, 2> kDeathlessFields = {"deathless", "ownDeathless"};

}  // namespace

Rule rule_value_requires(std::string field, std::vector<ValueCase> cases) {
  return value_rule("rule_value_requires", std::move(field), std::move(cases), true,
                    "a {} of this value requires {}");
}

Rule rule_value_forbids(std::string field, std::vector<ValueCase> cases) {
  return value_rule("rule_value_forbids", std::move(field), std::move(cases), false,
                    "a {} of this value never carries {}");
}

// The others are tested against field, not against one another: with a against b and c, an object
// of b and c passes, while one of a and c answers "a never comes with c".
Rule rule_never_with(std::string field, std::vector<std::string> others) {
  std::string name = fmt::format("rule_never_with({}: {})", field, fmt::join(others, ", "));
  Rule::Reads reads = presence_of(field, others);
  return named_rule(std::move(name), std::move(reads),
                    [field = std::move(field), others = std::move(others)](const ShapeObject& o) {
                      const std::string* with = present(o, field) ? first_present(o, others) : nullptr;
                      return with == nullptr ? Message()
                                             : fmt::format("{} never comes with {}", field, *with);
                    });
}

// The tie runs one way, so the others may stand without field. With x requiring uiMapId, uiMapId
// alone passes and x alone breaks.
Rule rule_requires(std::string field, std::vector<std::string> others) {
  std::string name = fmt::format("rule_requires({}: {})", field, fmt::join(others, ", "));
  Rule::Reads reads = presence_of(field, others);
  return named_rule(std::move(name), std::move(reads),
                    [field = std::move(field), others = std::move(others)](const ShapeObject& o) {
                      const std::string* missing = present(o, field) ? first_missing(o, others) : nullptr;
                      return missing == nullptr ? Message() : fmt::format("{} requires {}", field, *missing);
                    });
}

Rule rule_together(std::vector<std::string> fields) {
  std::string listed = fmt::format("{}", fmt::join(fields, ", "));
  Rule::Reads reads{{}, fields};
  return named_rule(
      fmt::format("rule_together({})", listed), std::move(reads),
      [fields = std::move(fields), message = listed + " come together"](const ShapeObject& o) {
        const auto count =
            std::count_if(fields.begin(), fields.end(), [&](const std::string& f) { return present(o, f); });
        // For x and y a count of 0 or 2 passes and 1 breaks; an empty list counts 0 and passes.
        return count == 0 || count == static_cast<std::ptrdiff_t>(fields.size()) ? Message() : message;
      });
}

Rule rule_max_size() {
  return named_rule("rule_max_size", {{"maxSize"}, {}}, [](const ShapeObject& o) -> Message {
    const std::int64_t* size = integer_of(o, "maxSize");
    // 23 leaves 3 and breaks; 25 and 0 leave nothing and pass. The range of the size is not tested
    // here.
    if (size != nullptr && *size % 5 != 0) return "a maxSize that is not a multiple of 5";
    return std::nullopt;
  });
}

Rule rule_witness() {
  return named_rule("rule_witness", {{"kind", "how"}, {}}, [](const ShapeObject& o) -> Message {
    if (holds_text(o, "kind", "witness") &&
        (holds_text(o, "how", "radius") || holds_text(o, "how", "zone"))) {
      return "a witness is seen by its unit";
    }
    return std::nullopt;
  });
}

Rule rule_partner() {
  return named_rule("rule_partner", {{"guild"}, {"partnerName", "partnerGuid"}},
                    [](const ShapeObject& o) -> Message {
                      // A guild that is absent or false counts as no guildmate, so a partner then
                      // breaks the rule; with guild true the partner fields are not looked at.
                      if (is_true(o, "guild")) return std::nullopt;
                      const std::string* partner = first_present(o, kPartnerFields);
                      if (partner != nullptr) return fmt::format("{} comes only with a guildmate", *partner);
                      return std::nullopt;
                    });
}

Rule rule_raid_ready_key() {
  return named_rule("rule_raid_ready_key", {{"keyHash", "pullKey"}, {}}, [](const ShapeObject& o) -> Message {
    const ShapeValue* key_hash = o.find("keyHash");
    const ShapeValue* pull_key = o.find("pullKey");
    if (key_hash == nullptr && pull_key == nullptr) return std::nullopt;
    // Whole values are compared, whatever their kind, which is why both are listed as value reads.
    // One present without the other falls through to the message.
    if (key_hash != nullptr && pull_key != nullptr && *key_hash == *pull_key) return std::nullopt;
    return "a raid_ready's keyHash is its pullKey";
  });
}

Rule rule_reply_main() {
  return named_rule("rule_reply_main", {{"anonymous"}, {"responderMainGuid", "responderMainName"}},
                    [](const ShapeObject& o) -> Message {
                      const bool* anonymous = boolean_of(o, "anonymous");
                      // Null is kept apart from false here: is_true would treat a missing
                      // anonymous as a named reply and demand its main.
                      if (anonymous == nullptr) return std::nullopt;
                      const bool guid = present(o, "responderMainGuid");
                      const bool name = present(o, "responderMainName");
                      // The two sides are not mirrors: one of the fields is enough to break an
                      // anonymous reply, but a named one needs both, so a guid alone breaks either
                      // way.
                      if (*anonymous && (guid || name)) return "an anonymous reply names no main";
                      if (!*anonymous && !(guid && name)) return "a named reply names its main";
                      return std::nullopt;
                    });
}

Rule rule_gold_reason() {
  return named_rule("rule_gold_reason", {{"op", "kind"}, {"reason"}}, [](const ShapeObject& o) -> Message {
    if (holds_text(o, "op", "create") && holds_text(o, "kind", "gold") && !present(o, "reason")) {
      return "a create of gold requires reason";
    }
    return std::nullopt;
  });
}

Rule rule_member_identity() {
  return at_least_one_of("rule_member_identity", "guid", "name", "a group member has a guid or a name");
}

Rule rule_trust_basis() {
  return named_rule("rule_trust_basis", {{"basis", "trust"}, {}}, [](const ShapeObject& o) -> Message {
    const std::string* basis = text_of(o, "basis");
    const std::string* trust = text_of(o, "trust");
    if (basis == nullptr || trust == nullptr) return std::nullopt;
    // An unknown trust passes before the table is read, so a new trust has to be added here as
    // well as to its bases below to be held to them.
    if (*trust != "self" && *trust != "claimed" && *trust != "verified" && *trust != "reported") {
      return std::nullopt;
    }
    // Stays true for a basis outside the three below. officer with claimed comes out false and
    // answers "a basis of officer never takes a trust of claimed"; self with verified stays true.
    bool allowed = true;
    if (*basis == "self") {
      allowed = *trust == "self" || *trust == "verified";
    } else if (*basis == "officer") {
      allowed = *trust == "verified" || *trust == "reported";
    } else if (*basis == "claim") {
      allowed = *trust == "claimed";
    }
    if (allowed) return std::nullopt;
    return fmt::format("a basis of {} never takes a trust of {}", *basis, *trust);
  });
}

Rule rule_poll() {
  return named_rule("rule_poll", {{"kind", "maxPicks", "visibility"}, {}},
                    [](const ShapeObject& o) -> Message {
                      const std::int64_t* picks = integer_of(o, "maxPicks");
                      if (holds_text(o, "kind", "member") && picks != nullptr && *picks >= 4)
                        return "a member poll picks at most 3";
                      if (holds_text(o, "kind", "text") && picks != nullptr && *picks != 1)
                        return "a text poll picks 1";
                      // A text poll gets here once its picks have passed, so one with 3 picks that
                      // is also public is told of its picks.
                      if (holds_text(o, "kind", "text") && holds_text(o, "visibility", "public"))
                        return "a text poll is private";
                      return std::nullopt;
                    });
}

Rule rule_session_end() {
  return named_rule("rule_session_end", {{"ended"}, {"endAt", "endReason", "endAtMin"}},
                    [](const ShapeObject& o) -> Message {
                      static constexpr const char* kEndAtOrEnded =
                          "a session carries endAt or ended, and not both";
                      static constexpr const char* kEndedWithMin = "ended and endAtMin come together";
                      const bool ended = present(o, "ended");
                      const bool end_at = present(o, "endAt");
                      if (!ended && !end_at) return kEndAtOrEnded;
                      // An unknown end takes endAtMin and neither endAt nor endReason: ended
                      // unknown with endAtMin passes, and adding endAt gives the first message
                      // whatever else is there.
                      if (holds_text(o, "ended", "unknown")) {
                        if (end_at) return kEndAtOrEnded;
                        if (present(o, "endReason")) return "ended never comes with endReason";
                        if (!present(o, "endAtMin")) return kEndedWithMin;
                        return std::nullopt;
                      }
                      // The other half of the pair: endAt with endReason passes, endAt with
                      // endAtMin and no ended breaks.
                      if (!ended && present(o, "endAtMin")) return kEndedWithMin;
                      return std::nullopt;
                    });
}

Rule rule_flag_span() {
  return at_least_one_of("rule_flag_span", "afk", "dnd", "a flag span is afk, dnd or both");
}

Rule rule_kos_tier() {
  return named_rule("rule_kos_tier", {{"tier"}, {"pin", "reason", "category"}},
                    [](const ShapeObject& o) -> Message {
                      if (!holds_integer(o, "tier", 0)) return std::nullopt;
                      const std::string* carried = first_present(o, kClearedTierFields);
                      if (carried != nullptr) return fmt::format("a cleared tier never carries {}", *carried);
                      return std::nullopt;
                    });
}

Rule rule_encounter_end() {
  return named_rule(
      "rule_encounter_end", {{"ended"}, {"success", "endAt"}}, [](const ShapeObject& o) -> Message {
        // Presence is what counts, so success false breaks an unknown end just as success true
        // does.
        if (holds_text(o, "ended", "unknown") && (present(o, "success") || present(o, "endAt"))) {
          return "ended never comes with success or endAt";
        }
        return std::nullopt;
      });
}

Rule rule_raid_week() {
  return named_rule(
      "rule_raid_week", {{"resetAt", "deathless", "ownDeathless", "fullClear"}, {"nightsCoverPulls"}},
      [](const ShapeObject& o) -> Message {
        const std::int64_t* reset_at = integer_of(o, "resetAt");
        // 7200 passes; 7201 leaves 1 and breaks. This comes first, so a week off the hour is told
        // of that and not of its deathless fields.
        if (reset_at != nullptr && *reset_at % 3600 != 0) return "a week's resetAt is on the hour";
        for (const std::string& name : kDeathlessFields) {
          // fullClear must be true, while nightsCoverPulls need only be present. ownDeathless true
          // without fullClear answers "a week ownDeathless is a full clear inside closed nights";
          // a deathless that is false or absent asks for nothing.
          if (is_true(o, name) && !(is_true(o, "fullClear") && present(o, "nightsCoverPulls"))) {
            return fmt::format("a week {} is a full clear inside closed nights", name);
          }
        }
        return std::nullopt;
      });
}

Rule rule_suffix_id() {
  return named_rule("rule_suffix_id", {{"suffixId"}, {}}, [](const ShapeObject& o) -> Message {
    // Just 0 is refused: an absent suffixId and a negative one such as -12 pass.
    if (holds_integer(o, "suffixId", 0)) return "suffixId is never 0";
    return std::nullopt;
  });
}

}  // namespace tessary::sync::shape
