// One recursive pass over the Lua value beside the shape. Each step takes
// exactly what the conversion would take (a table's keys decide first whether
// it can become a list or an object under its guide, a number must be finite,
// zero is +0) and tests it as the walker would test the converted value.

#include "sync/shape/direct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>
#include <unordered_set>
#include <vector>

#include "sync/shape/json.h"
#include "sync/shape/lua.h"
#include "sync/shape/scalar.h"

namespace tessary::sync::shape {
namespace direct_check {

// What the rules of objects see, for each depth of objects: the members they
// read of the object at hand, and the last few such sets of members that kept
// every rule of their shape. Rules hold no state, so an object whose members
// equal a set that kept the rules keeps them too; the records of a stream
// mostly do. A deque: deeper objects add their place without moving those of
// the objects that contain them. In a named namespace, since DirectCheck's
// own scratch, a type of the header's, holds them.
struct RuleScratch {
  struct Kept {
    const Shape* shape = nullptr;
    ShapeObject members;
  };
  std::vector<ShapeMember> members;
  std::array<Kept, 4> kept;
  std::size_t next = 0;
};
using RuleMembers = std::deque<RuleScratch>;

}  // namespace direct_check

namespace {

using direct_check::RuleMembers;
using direct_check::RuleScratch;

using lua::LuaTable;
using lua::LuaValue;

// Puts the text into the slot, in the room of the text it holds when it holds one.
void set_text(ShapeValue& slot, std::string_view text) {
  if (std::string* held = slot.if_text()) {
    held->assign(text);
  } else {
    slot = ShapeValue(text);
  }
}

class Walk {
 public:
  Walk(JsonOut& out, RuleMembers& members, std::span<const LuaValue*> found)
      : json_(out), members_(members), found_(found) {}

  // Writes the value's answer; `answer`, when asked for, receives it too,
  // lists and objects as empty ones (the caller fills those it needs).
  bool value(const LuaValue& value, const Shape& shape, ShapeValue* answer) {
    switch (shape.kind()) {
      case ShapeKind::string: {
        if (!value.is_text()) return false;
        if (scalar::string_breach(*shape.as<StringShape>(), value.text(), false) != nullptr) return false;
        json_.text(value.text());
        if (answer != nullptr) set_text(*answer, value.text());
        return true;
      }
      case ShapeKind::integer:
        return whole(value, answer, [&](std::optional<std::int64_t> n) {
          return scalar::integer_breach(*shape.as<IntegerShape>(), n);
        });
      case ShapeKind::integer_values:
        return whole(value, answer, [&](std::optional<std::int64_t> n) {
          return scalar::integer_values_breach(*shape.as<IntegerValuesShape>(), n, false);
        });
      case ShapeKind::instant:
        return whole(value, answer, [](std::optional<std::int64_t> n) { return scalar::instant_breach(n); });
      case ShapeKind::number: {
        if (!value.is_number() || !std::isfinite(value.number())) return false;
        const double n = value.number() == 0 ? 0.0 : value.number();
        if (scalar::number_breach(*shape.as<NumberShape>(), n) != nullptr) return false;
        json_.number(n);
        if (answer != nullptr) *answer = ShapeValue(n);
        return true;
      }
      case ShapeKind::boolean:
      case ShapeKind::flag: {
        if (!value.is_boolean() || (shape.kind() == ShapeKind::flag && !value.boolean())) return false;
        json_.raw(value.boolean() ? "true" : "false");
        if (answer != nullptr) *answer = ShapeValue(value.boolean());
        return true;
      }
      case ShapeKind::one_of:
      case ShapeKind::any:
        return converted(value, shape, answer);
      case ShapeKind::object:
        return object(value, shape, answer);
      case ShapeKind::array:
        return array(value, *shape.as<ArrayShape>(), answer);
      case ShapeKind::map:
        return map(value, *shape.as<MapShape>(), answer);
    }
    return false;
  }

 private:
  template <typename Test>
  bool whole(const LuaValue& value, ShapeValue* answer, Test test) {
    if (!value.is_number()) return false;
    const std::optional<std::int64_t> n = scalar::whole_number(value.number());
    if (test(n) != nullptr) return false;
    json_.integer(*n);
    if (answer != nullptr) *answer = ShapeValue(*n);
    return true;
  }

  // One of several shapes, or any value: the value is converted as a whole,
  // as the conversion does under such a guide, and the walker tests it.
  bool converted(const LuaValue& value, const Shape& shape, ShapeValue* answer) {
    auto whole = from_lua(value, &shape, "");
    if (!whole) return false;
    if (shape.kind() == ShapeKind::any) {
      json_.value(*whole);
      if (answer != nullptr) *answer = std::move(*whole);
      return true;
    }
    auto checked = check(std::move(*whole), shape, "", false);
    if (!checked) return false;
    json_.value(*checked);
    if (answer != nullptr) *answer = std::move(*checked);
    return true;
  }

  bool object(const LuaValue& value, const Shape& shape, ShapeValue* answer) {
    const LuaTable* table = value.if_table();
    // A table with boolean or number keys never becomes an object.
    if (table == nullptr || !table->booleans.empty() || !table->numbers.empty()) return false;
    const ObjectShape& s = *shape.as<ObjectShape>();
    const FieldOrder& order = *shape.field_order();
    if (order.names_repeat) return false;
    if (!order.rules_name_reads) return false;
    // The members the rules see, one list for each depth of objects.
    const bool ruled = !s.rules.empty();
    if (ruled && members_.size() <= depth_) members_.resize(depth_ + 1);
    ++depth_;
    struct Leave {
      std::size_t& depth;
      ~Leave() { --depth; }
    } leave{depth_};
    // The list keeps its members from one object to the next: records of a
    // stream mostly hold the same fields, so their room is taken again.
    RuleScratch* scratch = ruled ? &members_[depth_ - 1] : nullptr;
    std::vector<ShapeMember>* seen = ruled ? &scratch->members : nullptr;
    std::size_t seen_count = 0;
    // Only the outermost object tells its caller where its members are.
    const std::span<const LuaValue*> found = depth_ == 1 ? found_ : std::span<const LuaValue*>();
    std::fill(found.begin(), found.end(), nullptr);

    // Fields and members both in byte order of their names: one pass over the two.
    json_.put('{');
    std::size_t answered = 0;
    auto entry = table->strings.begin();
    for (std::uint32_t index : order.by_name) {
      const ShapeField& field = s.fields[index];
      int c = 1;
      while (entry != table->strings.end() && (c = compare_keys(entry->first.view(), field.name)) < 0)
        ++entry;
      if (c != 0) {
        if (field.required) return false;
        continue;
      }
      if (field.shape.kind() == ShapeKind::any) continue;
      if (answered++ != 0) json_.put(',');
      json_.raw(order.json_keys[index]);
      ShapeValue* member = nullptr;
      const std::uint8_t read = seen == nullptr ? FieldOrder::kNotRead : order.read_by_rules[index];
      if (read != FieldOrder::kNotRead) {
        if (seen_count == seen->size()) seen->emplace_back();
        ShapeMember& slot = (*seen)[seen_count++];
        if (compare_keys(slot.key, field.name) != 0) slot.key.assign(field.name);
        // A member read only for its presence is seen as an empty list,
        // whatever it holds: objects that differ there alone are alike.
        if (read == FieldOrder::kPresence) {
          if (slot.value.if_list() == nullptr) slot.value = ShapeValue(ShapeValue::List{});
        } else {
          member = &slot.value;
        }
      }
      if (!this->value(entry->second, field.shape, member)) return false;
      // A list or object whose value a rule reads is given whole; one that a
      // rule reads only for its presence stays empty.
      if (read == FieldOrder::kValue && is_container(field.shape) &&
          !whole_answer(entry->second, field.shape, *member)) {
        return false;
      }
      if (!found.empty()) found[index] = &entry->second;
    }
    json_.put('}');
    if (answered < s.min_known_fields) return false;
    if (seen != nullptr) {
      seen->resize(seen_count);
      ShapeObject members = ShapeObject::from_members(std::move(*seen));
      bool kept = std::any_of(scratch->kept.begin(), scratch->kept.end(), [&](const RuleScratch::Kept& k) {
        return k.shape == &shape && k.members == members;
      });
      if (!kept) {
        kept = std::none_of(s.rules.begin(), s.rules.end(),
                            [&](const Rule& rule) { return rule(members).has_value(); });
        if (kept) {
          scratch->kept[scratch->next] = RuleScratch::Kept{&shape, members};
          scratch->next = (scratch->next + 1) % scratch->kept.size();
        }
      }
      // The list goes back to its depth, its room kept for the next object.
      *seen = std::move(members).release();
      if (!kept) return false;
    }
    if (answer != nullptr) *answer = ShapeValue();
    return true;
  }

  static bool is_container(const Shape& shape) {
    return shape.kind() == ShapeKind::object || shape.kind() == ShapeKind::array ||
           shape.kind() == ShapeKind::map;
  }

  // A rule reads this list or object: it is given the whole answer, which the
  // two steps build (they pass where the direct check passed).
  static bool whole_answer(const LuaValue& value, const Shape& shape, ShapeValue& answer) {
    auto converted = from_lua(value, &shape, "");
    if (!converted) return false;
    auto checked = check(std::move(*converted), shape, "", false);
    if (!checked) return false;
    answer = std::move(*checked);
    return true;
  }

  bool array(const LuaValue& value, const ArrayShape& s, ShapeValue* answer) {
    const LuaTable* table = value.if_table();
    // Only keys 1..n make a list.
    if (table == nullptr || !table->booleans.empty() || !table->strings.empty()) return false;
    double expected = 1;
    for (const auto& entry : table->numbers) {
      if (entry.first != expected) return false;
      expected += 1;
    }
    const std::size_t n = table->numbers.size();
    if (n < s.min_items || (s.max_items != 0 && n > s.max_items)) return false;
    json_.put('[');
    std::vector<std::size_t> marks;
    if (s.distinct_items) marks.reserve(n + 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (i != 0) json_.put(',');
      if (s.distinct_items) marks.push_back(json_.size());
      if (!this->value(table->numbers.begin()[i].second, *s.element, nullptr)) return false;
    }
    if (s.distinct_items) {
      // Equal answers are written alike, and different ones differently.
      marks.push_back(json_.size() + 1);
      std::unordered_set<std::string_view> items;
      for (std::size_t i = 0; i < n; ++i) {
        if (!items.insert(json_.since(marks[i]).substr(0, marks[i + 1] - 1 - marks[i])).second) return false;
      }
    }
    json_.put(']');
    if (answer != nullptr) *answer = ShapeValue(ShapeValue::List{});
    return true;
  }

  bool map(const LuaValue& value, const MapShape& s, ShapeValue* answer) {
    const LuaTable* table = value.if_table();
    // Number keys are left to the conversion, which names them by their digits.
    if (table == nullptr || !table->booleans.empty() || !table->numbers.empty()) return false;
    if (s.max_entries != 0 && table->strings.size() > s.max_entries) return false;
    json_.put('{');
    bool first = true;
    for (const auto& [key, member] : table->strings) {
      const std::string_view name = key.view();
      if (s.max_key_length != 0 && scalar::count_characters(name) > s.max_key_length) return false;
      if (s.key_pattern && !s.key_pattern->matches(name)) return false;
      if (!first) json_.put(',');
      first = false;
      json_.text(name);
      json_.put(':');
      if (!this->value(member, *s.value, nullptr)) return false;
    }
    json_.put('}');
    if (answer != nullptr) *answer = ShapeValue();
    return true;
  }

  JsonOut& json_;
  RuleMembers& members_;
  std::span<const LuaValue*> found_;
  std::size_t depth_ = 0;
};

}  // namespace

struct DirectCheck::Scratch {
  direct_check::RuleMembers members;
};

DirectCheck::DirectCheck() : scratch_(std::make_unique<Scratch>()) {}
DirectCheck::~DirectCheck() = default;

bool DirectCheck::check_into_json(const lua::LuaValue& value, const Shape& shape, JsonOut& out) {
  return Walk(out, scratch_->members, {}).value(value, shape, nullptr);
}

bool DirectCheck::check_into_json(const lua::LuaValue& value, const Shape& shape, JsonOut& out,
                                  std::span<const lua::LuaValue*> members) {
  return Walk(out, scratch_->members, members).value(value, shape, nullptr);
}

bool check_into_json(const lua::LuaValue& value, const Shape& shape, std::string& out) {
  JsonOut json;
  if (!DirectCheck().check_into_json(value, shape, json)) return false;
  out.append(json.view());
  return true;
}

}  // namespace tessary::sync::shape
