#pragma once
// Shapes: the allowlist that every record of the saved data and every dataset
// of the guild's inbox passes before it is uploaded or written into the game.
// A shape is a tree of nodes of twelve kinds; `check` walks a value against it
// and answers the value as the shape lets it through (every field the shape
// does not name dropped) or the first breach, as a JSON Pointer and a message.
//
// Shapes are written as tables, one line per field:
//
//   object({
//       field("guid", pattern_string("^Player-[0-9]+-[0-9A-F]+$", 64)),
//       field("name", string(1, 48)),
//       opt("faction", string().one_of({"Alliance", "Horde", "Neutral"})),
//       opt("level", integer(1, 100)),
//       opt("bags", array(object({field("bag", integer(-10, 30))})).max(30)),
//       opt("names", map(string(1, 256), "^(m[1-9][0-9]*|other)$").max_key(260)),
//   }).rule(some_rule)
//
// `field` is a required field and `opt` an optional one. Strings are trimmed
// unless `.untrimmed()` is asked for. A maximum of 0 means no maximum.
//
// Shapes are built once, while the process-wide tables are made, and then only
// read, from any thread. Copying a shape copies its nodes and shares its
// compiled patterns and rules.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "sync/shape/regex.h"
#include "sync/shape/value.h"

namespace tessary::sync::shape {

// 2^53 - 1: the largest integer that every reader of the uploads holds exactly.
inline constexpr std::int64_t kMaxSafeInteger = 9007199254740991;
// The bounds of an instant, in epoch seconds (2100-01-01T00:00:00Z at the top).
inline constexpr std::int64_t kFirstInstant = 1000000000;
inline constexpr std::int64_t kLastInstant = 4102444800;

// The first failure of a check: where (a JSON Pointer, "/" for the root) and what.
struct Breach {
  std::string pointer;
  std::string message;
  bool operator==(const Breach&) const = default;
};

// A cross-field rule of an object shape: given the answer object (the declared
// fields as the walk let them through) it answers nothing when the object keeps
// the rule, or the message of the breach. Copies share one rule.
class Rule {
 public:
  using Test = std::function<std::optional<std::string>(const ShapeObject& answer)>;

  // The name says which rule this is (and with which parameters) to whoever
  // inspects a shape; the walk uses only the test. A rule made without a list
  // of members may read anything of the answer object.
  Rule(std::string name, Test test);
  // What a rule reads of the answer object: the values of some members, and
  // only whether others are there.
  struct Reads {
    std::vector<std::string> values;
    std::vector<std::string> presence;
  };
  // A rule that reads only the members it names: it gives the same verdict on
  // an object of those members alone, the values of those it reads only for
  // their presence changed at will.
  Rule(std::string name, Test test, Reads reads);

  const std::string& name() const { return impl_->name; }
  // What the rule reads, or null when it may read anything.
  const Reads* reads() const { return impl_->reads ? &*impl_->reads : nullptr; }
  std::optional<std::string> operator()(const ShapeObject& answer) const { return impl_->test(answer); }

 private:
  struct Impl {
    std::string name;
    Test test;
    std::optional<Reads> reads;
  };
  std::shared_ptr<const Impl> impl_;
};

// An owned child shape: copied deeply with its parent.
template <typename T>
class Boxed {
 public:
  Boxed(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Boxed(const Boxed& other) : p_(std::make_unique<T>(*other.p_)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    p_ = std::make_unique<T>(*other.p_);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;

  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

class Shape;
struct ShapeField;

enum class ShapeKind : std::uint8_t {
  string,
  integer,
  integer_values,
  instant,
  number,
  boolean,
  flag,
  one_of,
  any,
  object,
  array,
  map,
};

// A text, its length counted in characters (Unicode scalar values).
struct StringShape {
  bool trimmed = true;  // tested with Unicode white space removed at both ends
  std::size_t min_length = 0;
  std::size_t max_length = 0;
  std::shared_ptr<const Regex> pattern;  // may be null
  std::vector<std::string> values;       // binding only when values are enforced

  StringShape untrimmed() &&;
  StringShape min(std::size_t length) &&;
  StringShape max(std::size_t length) &&;
  // Fatal "an allowlist pattern" when the pattern does not compile.
  StringShape matching(std::string_view pattern) &&;
  StringShape one_of(std::vector<std::string> texts) &&;
};

// A whole number from minimum to maximum, both inclusive.
struct IntegerShape {
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
};

// A whole number; one of the values only when values are enforced.
struct IntegerValuesShape {
  std::vector<std::int64_t> values;
};

// Whole epoch seconds from kFirstInstant to kLastInstant.
struct InstantShape {};

// A number held as a floating-point value; the maximum is inclusive.
struct NumberShape {
  bool minimum_exclusive = false;
  double minimum = 0;
  double maximum = 0;
};

struct BooleanShape {};

// true, and nothing else.
struct FlagShape {};

// Whatever the first fitting alternative accepts.
struct OneOfShape {
  std::vector<Shape> alternatives;
};

// Every value, unchecked. As an object's field it is never tested nor answered.
struct AnyShape {};

struct ObjectShape {
  std::size_t min_known_fields = 0;
  std::vector<ShapeField> fields;
  std::vector<Rule> rules;

  ObjectShape min_known(std::size_t count) &&;
  ObjectShape rule(Rule rule) &&;
};

struct ArrayShape {
  bool distinct_items = false;
  std::size_t min_items = 0;
  std::size_t max_items = 0;
  Boxed<Shape> element;

  ArrayShape distinct() &&;
  ArrayShape min(std::size_t items) &&;
  ArrayShape max(std::size_t items) &&;
  ArrayShape items(std::size_t min_items, std::size_t max_items) &&;
};

// An object with free keys, each matching the key pattern.
struct MapShape {
  std::size_t max_key_length = 0;  // in characters
  std::size_t max_entries = 0;
  std::shared_ptr<const Regex> key_pattern;
  Boxed<Shape> value;

  MapShape max(std::size_t entries) &&;
  MapShape max_key(std::size_t length) &&;
};

template <typename Node, typename... Kinds>
concept OneOfKinds = (std::same_as<Node, Kinds> || ...);

template <typename Node>
concept ShapeNode =
    OneOfKinds<Node, StringShape, IntegerShape, IntegerValuesShape, InstantShape, NumberShape, BooleanShape,
               FlagShape, OneOfShape, AnyShape, ObjectShape, ArrayShape, MapShape>;

// An object shape's fields in ascending byte order of their names, the order in
// which a value's members come: the walk meets both in one pass.
struct FieldOrder {
  std::vector<std::uint32_t> by_name;  // field indices; equal names in declaration order
  std::vector<bool> same_as_previous;  // by_name[k] has the name of by_name[k - 1]
  std::vector<bool> declared_again;    // per field index: a later field has the same name
  bool names_repeat = false;           // some name is declared twice
  bool rules_name_reads = true;        // every rule names the members it reads
  // Per field index: what a rule reads of the member (kNotRead, kPresence or kValue).
  std::vector<std::uint8_t> read_by_rules;
  static constexpr std::uint8_t kNotRead = 0, kPresence = 1, kValue = 2;
  std::vector<std::string> json_keys;  // per field index: the name as a JSON member's key and ":"
};

// One node of the shape model. A shape does not change once made; the builders
// that add to an object answer a new shape.
class Shape {
 public:
  template <typename Node>
  requires ShapeNode<std::remove_cvref_t<Node>> Shape(Node&& node) : node_(std::forward<Node>(node)) {
    index_fields();
  }

  ShapeKind kind() const { return static_cast<ShapeKind>(node_.index()); }

  // The node's parameters when it is of that kind, else null.
  template <typename Node>
  const Node* as() const {
    return std::get_if<Node>(&node_);
  }

  // Null unless the shape is an object.
  const FieldOrder* field_order() const { return field_order_.get(); }

 private:
  friend Shape with_fields(Shape shape, std::vector<ShapeField> fields);
  friend Shape with_rule(Shape shape, Rule rule);

  void index_fields();

  std::variant<StringShape, IntegerShape, IntegerValuesShape, InstantShape, NumberShape, BooleanShape,
               FlagShape, OneOfShape, AnyShape, ObjectShape, ArrayShape, MapShape>
      node_;
  std::shared_ptr<const FieldOrder> field_order_;
};

struct ShapeField {
  std::string name;
  Shape shape;
  bool required = false;
};

// --- Builders, used only while shapes are built -------------------------------

// A trimmed string of min_length to max_length characters.
StringShape string(std::size_t min_length = 0, std::size_t max_length = 0);
// A trimmed string of at most max_length characters matching the pattern; fatal
// "an allowlist pattern" when the pattern does not compile.
StringShape pattern_string(std::string_view pattern, std::size_t max_length = 0);
IntegerShape integer(std::int64_t minimum, std::int64_t maximum);
IntegerValuesShape integer_values(std::vector<std::int64_t> values);
InstantShape instant();
// [minimum, maximum]
NumberShape number(double minimum, double maximum);
// (minimum, maximum]
NumberShape number_above(double minimum, double maximum);
// [minimum, infinity)
NumberShape number_at_least(double minimum);
BooleanShape boolean();
FlagShape flag();
OneOfShape one_of(std::vector<Shape> alternatives);
AnyShape any();
ObjectShape object(std::vector<ShapeField> fields = {});
ArrayShape array(Shape element, std::size_t min_items = 0, std::size_t max_items = 0);
// A map whose keys match the key pattern; fatal "an allowlist key pattern" when
// it does not compile.
MapShape map(Shape value, std::string_view key_pattern);
MapShape pattern_map(std::string_view key_pattern, std::size_t max_key_length, Shape value,
                     std::size_t max_entries);

// A required field.
ShapeField field(std::string name, Shape shape);
// An optional field.
ShapeField opt(std::string name, Shape shape);

// Appends the fields, in order, to an object shape; any other shape is answered
// unchanged and the fields are dropped.
Shape with_fields(Shape shape, std::vector<ShapeField> fields);
// The same for an object still being built, which can take `.rule(...)` after.
ObjectShape with_fields(ObjectShape shape, std::vector<ShapeField> fields);
// Adds the rule after an object shape's rules; any other shape is answered
// unchanged and the rule is dropped.
Shape with_rule(Shape shape, Rule rule);
// A deep copy of the nodes, sharing compiled patterns and rules.
Shape copy_shape(const Shape& shape);

// The shape of a member: a map's value shape, or the shape of an object's first
// field of that name; null otherwise.
const Shape* field_shape(const Shape& shape, std::string_view name);

// --- Walking ------------------------------------------------------------------

// Tests the value against the shape. `pointer` is the value's JSON Pointer in
// the caller's document (empty for its root); every breach is reported at a
// pointer built from it. `enforce_values` makes the value lists of strings and
// integers binding. The tested value is left as it was.
Result<ShapeValue, Breach> check(const ShapeValue& value, const Shape& shape, std::string_view pointer,
                                 bool enforce_values);
// The same, moving what the answer keeps out of a value the caller gives up.
Result<ShapeValue, Breach> check(ShapeValue&& value, const Shape& shape, std::string_view pointer,
                                 bool enforce_values);

// base + "/" + key, with "~" written "~0" and then "/" written "~1".
std::string child_pointer(std::string_view base, std::string_view key);
// base + "/" + the index in decimal.
std::string child_pointer(std::string_view base, std::size_t index);

// --- The inbox's JSON values ----------------------------------------------------

// 0 for a value that is neither a list nor an object, 1 for an empty one,
// otherwise 1 + the greatest depth among its items or member values.
std::size_t nesting_depth(const nlohmann::json& value);
std::size_t nesting_depth(const nlohmann::ordered_json& value);
// Removes every member of that name from an object, keeping the others in
// their order; any other value is left alone.
void remove_field(nlohmann::json& value, std::string_view name);
void remove_field(nlohmann::ordered_json& value, std::string_view name);

}  // namespace tessary::sync::shape
