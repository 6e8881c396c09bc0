/*
 * Builds the tree of shapes that the section tables describe and offers small helpers for walking
 * JSON values and naming places in them. Free functions such as string, array and object create a
 * node, setters on temporaries adjust it, and wrapping it in a Shape lets it become a field or
 * element of a larger node. An object inside a Shape also has a derived field index, made by
 * index_fields; with_fields and with_rule rebuild it after they change the object, and other code
 * that edits such a node has to do the same.
 */
#include "sync/shape/shape.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/fatal.h"
#include "sync/shape/json.h"
#include "sync/shape/pointer.h"

namespace tessary::sync::shape {
namespace {

// The built-in tables are fixed texts: a pattern that does not compile is a
// defect of the program, never of its input.
std::shared_ptr<const Regex> compile_or_die(std::string_view pattern, std::string_view what) {
  auto compiled = Regex::shared(pattern);
  if (!compiled) platform::fatal(what);
  return compiled;
}

// Scalars count 0 and each array or object adds one level: 5 gives 0, [] gives 1 and {"a":[1]}
// gives 2. The recursion goes as deep as the value does.
template <typename Json>
std::size_t depth_of(const Json& value) {
  if (!value.is_array() && !value.is_object()) return 0;
  std::size_t deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, depth_of(item));
  return 1 + deepest;
}

// Works on the top level only, so a member of the same name inside a nested object stays. A value
// that is not an object is left as it is.
template <typename Json>
void remove_members(Json& value, std::string_view name) {
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (it.key() == name) {
      // erase returns the iterator after the removed member; the old one must not be advanced,
      // which is why the step forward sits in the other branch.
      it = value.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

// Without a Reads, the rule does not say which fields it looks at, and index_fields then clears
// rules_name_reads for the whole object that holds it.
Rule::Rule(std::string name, Test test)
    : impl_(std::make_shared<const Impl>(Impl{std::move(name), std::move(test), std::nullopt})) {}

Rule::Rule(std::string name, Test test, Reads reads)
    : impl_(std::make_shared<const Impl>(Impl{std::move(name), std::move(test), std::move(reads)})) {}

// This setter and those below work on temporaries only: each changes its members in place and
// moves the whole node out as a new value, which lets calls be chained inside a table. A named
// shape must be passed through std::move first.
StringShape StringShape::untrimmed() && {
  trimmed = false;
  return std::move(*this);
}

StringShape StringShape::min(std::size_t length) && {
  min_length = length;
  return std::move(*this);
}

StringShape StringShape::max(std::size_t length) && {
  max_length = length;
  return std::move(*this);
}

StringShape StringShape::matching(std::string_view text) && {
  pattern = compile_or_die(text, "an allowlist pattern");
  return std::move(*this);
}

StringShape StringShape::one_of(std::vector<std::string> texts) && {
  values = std::move(texts);
  return std::move(*this);
}

ObjectShape ObjectShape::min_known(std::size_t count) && {
  min_known_fields = count;
  return std::move(*this);
}

ObjectShape ObjectShape::rule(Rule added) && {
  rules.push_back(std::move(added));
  return std::move(*this);
}

ArrayShape ArrayShape::distinct() && {
  distinct_items = true;
  return std::move(*this);
}

ArrayShape ArrayShape::min(std::size_t items) && {
  min_items = items;
  return std::move(*this);
}

ArrayShape ArrayShape::max(std::size_t items) && {
  max_items = items;
  return std::move(*this);
}

ArrayShape ArrayShape::items(std::size_t at_least, std::size_t at_most) && {
  min_items = at_least;
  max_items = at_most;
  return std::move(*this);
}

MapShape MapShape::max(std::size_t entries) && {
  max_entries = entries;
  return std::move(*this);
}

MapShape MapShape::max_key(std::size_t length) && {
  max_key_length = length;
  return std::move(*this);
}

StringShape string(std::size_t min_length, std::size_t max_length) {
  StringShape s;
  s.min_length = min_length;
  s.max_length = max_length;
  return s;
}

// The minimum length is 0, so whether empty text is accepted depends on the pattern alone. A
// pattern that does not compile ends the program as soon as the table is built.
StringShape pattern_string(std::string_view pattern, std::size_t max_length) {
  return string(0, max_length).matching(pattern);
}

IntegerShape integer(std::int64_t minimum, std::int64_t maximum) { return IntegerShape{minimum, maximum}; }

IntegerValuesShape integer_values(std::vector<std::int64_t> values) {
  return IntegerValuesShape{std::move(values)};
}

InstantShape instant() { return {}; }

NumberShape number(double minimum, double maximum) { return NumberShape{false, minimum, maximum}; }

NumberShape number_above(double minimum, double maximum) { return NumberShape{true, minimum, maximum}; }

NumberShape number_at_least(double minimum) {
  return NumberShape{false, minimum, std::numeric_limits<double>::infinity()};
}

BooleanShape boolean() { return {}; }

FlagShape flag() { return {}; }

OneOfShape one_of(std::vector<Shape> alternatives) { return OneOfShape{std::move(alternatives)}; }

AnyShape any() { return {}; }

ObjectShape object(std::vector<ShapeField> fields) { return ObjectShape{0, std::move(fields), {}}; }

ArrayShape array(Shape element, std::size_t min_items, std::size_t max_items) {
  return ArrayShape{false, min_items, max_items, std::move(element)};
}

MapShape map(Shape value, std::string_view key_pattern) {
  return MapShape{0, 0, compile_or_die(key_pattern, "an allowlist key pattern"), std::move(value)};
}

MapShape pattern_map(std::string_view key_pattern, std::size_t max_key_length, Shape value,
                     std::size_t max_entries) {
  return map(std::move(value), key_pattern).max_key(max_key_length).max(max_entries);
}

ShapeField field(std::string name, Shape shape) {
  return ShapeField{std::move(name), std::move(shape), true};
}

ShapeField opt(std::string name, Shape shape) { return ShapeField{std::move(name), std::move(shape), false}; }

// Derives lookup data from the object's fields and rules. It builds a fresh FieldOrder and swaps
// it in at the end, so a copied Shape that still shares the old one is not disturbed. For any
// other kind of node the index is cleared.
void Shape::index_fields() {
  const auto* node = std::get_if<ObjectShape>(&node_);
  if (node == nullptr) {
    field_order_.reset();
    return;
  }
  const std::vector<ShapeField>& fields = node->fields;
  auto order = std::make_shared<FieldOrder>();
  order->by_name.resize(fields.size());
  for (std::uint32_t i = 0; i < fields.size(); ++i) order->by_name[i] = i;
  // The sort must be stable so that fields with equal names stay in declaration order. For the
  // names b, a, b it gives by_name 1, 0, 2.
  std::stable_sort(order->by_name.begin(), order->by_name.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return fields[a].name < fields[b].name; });
  order->same_as_previous.assign(fields.size(), false);
  order->declared_again.assign(fields.size(), false);
  // Equal names are now neighbours. same_as_previous is indexed by sorted position, declared_again
  // by declaration index: for b, a, b the first is set at position 2 and the second at field 0,
  // the earlier b.
  for (std::size_t k = 1; k < fields.size(); ++k) {
    if (fields[order->by_name[k]].name == fields[order->by_name[k - 1]].name) {
      order->same_as_previous[k] = true;
      order->declared_again[order->by_name[k - 1]] = true;
      order->names_repeat = true;
    }
  }
  order->read_by_rules.assign(fields.size(), FieldOrder::kNotRead);
  const auto mark = [&](const std::vector<std::string>& names, std::uint8_t how) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (std::find(names.begin(), names.end(), fields[i].name) != names.end()) {
        // std::max keeps the stronger mark, so a field read by several rules ends up the same
        // whatever order the rules come in.
        order->read_by_rules[i] = std::max(order->read_by_rules[i], how);
      }
    }
  };
  for (const Rule& rule : node->rules) {
    if (const Rule::Reads* reads = rule.reads()) {
      mark(reads->presence, FieldOrder::kPresence);
      mark(reads->values, FieldOrder::kValue);
    } else {
      // One rule without a Reads is enough: from then on the marks cannot be taken as the full
      // list of fields that the rules read.
      order->rules_name_reads = false;
    }
  }
  // Written once here rather than for every value that has the field.
  order->json_keys.reserve(fields.size());
  for (const ShapeField& field : fields) {
    JsonOut key;
    key.text(field.name);
    key.put(':');
    order->json_keys.emplace_back(key.view());
  }
  field_order_ = std::move(order);
}

// This overload takes a finished Shape, so its index has to be rebuilt after the append. If the
// shape is not an object, the fields are dropped and the shape comes back unchanged.
Shape with_fields(Shape shape, std::vector<ShapeField> fields) {
  if (auto* node = std::get_if<ObjectShape>(&shape.node_)) {
    node->fields.insert(node->fields.end(), std::make_move_iterator(fields.begin()),
                        std::make_move_iterator(fields.end()));
    shape.index_fields();
  }
  return shape;
}

ObjectShape with_fields(ObjectShape shape, std::vector<ShapeField> fields) {
  shape.fields.insert(shape.fields.end(), std::make_move_iterator(fields.begin()),
                      std::make_move_iterator(fields.end()));
  return shape;
}

Shape with_rule(Shape shape, Rule rule) {
  if (auto* node = std::get_if<ObjectShape>(&shape.node_)) {
    node->rules.push_back(std::move(rule));
    shape.index_fields();
  }
  return shape;
}

Shape copy_shape(const Shape& shape) { return shape; }

// A map answers with its value shape for every name, without testing the key pattern. For an
// object the first field of that name wins, and null means no such field. The pointer leads into
// the given shape and is valid only while that shape lives unchanged.
const Shape* field_shape(const Shape& shape, std::string_view name) {
  if (const auto* node = shape.as<MapShape>()) return &*node->value;
  if (const auto* node = shape.as<ObjectShape>()) {
    for (const ShapeField& f : node->fields) {
      if (f.name == name) return &f.shape;
    }
  }
  return nullptr;
}

// Appends one escaped step to a JSON pointer: base "/a" and key "b/c~d" give "/a/b~1c~0d".
std::string child_pointer(std::string_view base, std::string_view key) {
  std::string pointer;
  pointer.reserve(base.size() + 1 + key.size());
  pointer.append(base);
  pointer.push_back('/');
  // Escaping both characters in one pass gives what "~" then "/" gives.
  for (char c : key) {
    if (c == '~') {
      pointer.append("~0");
    } else if (c == '/') {
      pointer.append("~1");
    } else {
      pointer.push_back(c);
    }
  }
  return pointer;
}

std::string child_pointer(std::string_view base, std::size_t index) {
  return fmt::format("{}/{}", base, index);
}

// Steps link from the innermost to the outermost parent, so they are collected first and then
// applied in reverse. Steps for weeks, then index 2, on an empty base give "/weeks/2". With no
// steps and an empty base the result is "/", not empty text.
std::string pointer_at(std::string_view base, const PointerStep* at) {
  std::vector<const PointerStep*> steps;
  for (const PointerStep* s = at; s != nullptr; s = s->parent) steps.push_back(s);
  std::string pointer(base);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    pointer = (*it)->is_index ? child_pointer(pointer, (*it)->index) : child_pointer(pointer, (*it)->key);
  }
  return pointer.empty() ? "/" : pointer;
}

std::size_t nesting_depth(const nlohmann::json& value) { return depth_of(value); }
std::size_t nesting_depth(const nlohmann::ordered_json& value) { return depth_of(value); }
void remove_field(nlohmann::json& value, std::string_view name) { remove_members(value, name); }
void remove_field(nlohmann::ordered_json& value, std::string_view name) { remove_members(value, name); }

}  // namespace tessary::sync::shape
