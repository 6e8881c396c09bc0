// One recursive pass over the Lua value that builds the answer as it goes.
// Pointers and messages are made only when a breach is reported: saved data
// runs to tens of megabytes, and what converts should pay for its answer alone.

#include "sync/shape/lua.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync/shape/pointer.h"

namespace tessary::sync::shape {
namespace {

using lua::LuaMap;
using lua::LuaTable;
using lua::LuaText;
using lua::LuaValue;

bool is_whole(double key) { return std::isfinite(key) && std::trunc(key) == key; }

// A whole key as a signed 64-bit integer; beyond that range, its nearest end.
std::int64_t clamp_to_int64(double whole) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (whole >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (whole <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

std::string decimal(std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return std::string(digits, end);
}

class Converter {
 public:
  explicit Converter(std::string_view base) : base_(base) {}

  Breach& breach() { return breach_; }

  std::optional<ShapeValue> convert(const LuaValue& value, const Shape* guide, const PointerStep* at) {
    if (value.is_text()) return ShapeValue(value.text());
    if (value.is_boolean()) return ShapeValue(value.boolean());
    if (value.is_number()) {
      const double n = value.number();
      if (!std::isfinite(n)) return fail(at, "a number that is not finite");
      return ShapeValue(n == 0 ? 0.0 : n);
    }
    return convert_table(value.table(), guide, at);
  }

 private:
  std::optional<ShapeValue> convert_table(const LuaTable& table, const Shape* guide, const PointerStep* at) {
    // The keys rule before any guide: a guide never makes such a table convertible.
    if (!table.booleans.empty()) return fail(at, "a table with a key that is not a string or number");
    const bool texts = !table.strings.empty();
    const bool numbers = !table.numbers.empty();
    if (texts && numbers) return fail(at, "a table that mixes string and number keys");

    switch (guide == nullptr ? ShapeKind::any : guide->kind()) {
      case ShapeKind::array:
        if (texts) return fail(at, "an array expected, and a table with string keys found");
        return list(table.numbers, &*guide->as<ArrayShape>()->element, at);
      case ShapeKind::object:
        if (numbers) {
          return fail(at, "an object with named fields expected, and a table with number keys found");
        }
        return declared_members(table.strings, *guide, at);
      case ShapeKind::map: {
        const Shape* value_shape = &*guide->as<MapShape>()->value;
        if (numbers) return integer_keyed(table.numbers, value_shape, at);
        return members(table.strings, value_shape, at);
      }
      default:
        if (numbers) return list(table.numbers, nullptr, at);
        return members(table.strings, nullptr, at);
    }
  }

  // Items from the keys 1..n; every key is tested before any value is converted.
  std::optional<ShapeValue> list(const LuaMap<double>& numbers, const Shape* element, const PointerStep* at) {
    const std::size_t n = numbers.size();
    bool sparse = false;
    double expected = 1;
    for (const auto& entry : numbers) {
      if (!is_whole(entry.first)) return fail(at, "a number key that is not an array index");
      sparse = sparse || entry.first != expected;
      expected += 1;
    }
    if (sparse) return fail(at, fmt::format("a sparse array: its keys are not 1..{}", n));

    ShapeValue::List items;
    items.reserve(n);
    for (const auto& entry : numbers) {
      const PointerStep step{at, {}, items.size(), true};
      std::optional<ShapeValue> item = convert(entry.second, element, &step);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    }
    return ShapeValue(std::move(items));
  }

  // Every member, in byte order of the keys, each guided by `value_shape`.
  std::optional<ShapeValue> members(const LuaMap<LuaText>& strings, const Shape* value_shape,
                                    const PointerStep* at) {
    std::vector<ShapeMember> answer;
    answer.reserve(strings.size());
    for (const auto& [key, value] : strings) {
      const std::string_view name = key.view();
      const PointerStep step{at, name, 0, false};
      std::optional<ShapeValue> converted = convert(value, value_shape, &step);
      if (!converted) return std::nullopt;
      answer.push_back(ShapeMember{std::string(name), std::move(*converted)});
    }
    return ShapeValue(ShapeObject::from_members(std::move(answer)));
  }

  // Only the members that the object shape names with a shape other than any;
  // the others are never looked at, so what they hold cannot fail. The fields
  // are visited in name order, which is the members' order, and of fields that
  // share a name the first declared is the one that guides.
  std::optional<ShapeValue> declared_members(const LuaMap<LuaText>& strings, const Shape& shape,
                                             const PointerStep* at) {
    const ObjectShape& object = *shape.as<ObjectShape>();
    const FieldOrder& order = *shape.field_order();
    std::vector<ShapeMember> answer;
    answer.reserve(std::min(strings.size(), object.fields.size()));
    // Both are in byte order of their names: one pass over the two.
    auto entry = strings.begin();
    for (std::size_t k = 0; k < order.by_name.size() && entry != strings.end(); ++k) {
      if (order.same_as_previous[k]) continue;
      const ShapeField& field = object.fields[order.by_name[k]];
      int c = 1;
      while (entry != strings.end() && (c = compare_keys(entry->first.view(), field.name)) < 0) ++entry;
      if (c != 0 || field.shape.kind() == ShapeKind::any) continue;
      const LuaValue* value = &entry->second;
      const PointerStep step{at, field.name, 0, false};
      std::optional<ShapeValue> converted = convert(*value, &field.shape, &step);
      if (!converted) return std::nullopt;
      answer.push_back(ShapeMember{field.name, std::move(*converted)});
    }
    return ShapeValue(ShapeObject::from_members(std::move(answer)));
  }

  // Members named by the keys' integer texts, in ascending order of the keys;
  // of two keys that give one text the later is kept.
  std::optional<ShapeValue> integer_keyed(const LuaMap<double>& numbers, const Shape* value_shape,
                                          const PointerStep* at) {
    std::vector<ShapeMember> answer;
    answer.reserve(numbers.size());
    for (const auto& [key, value] : numbers) {
      if (!is_whole(key)) return fail(at, "a map key that is not an integer");
      std::string name = decimal(clamp_to_int64(key));
      const PointerStep step{at, name, 0, false};
      std::optional<ShapeValue> converted = convert(value, value_shape, &step);
      if (!converted) return std::nullopt;
      answer.push_back(ShapeMember{std::move(name), std::move(*converted)});
    }
    // Decimal texts sort otherwise than their numbers ("10" before "9"); the
    // object puts them in byte order and keeps the later of equal keys.
    return ShapeValue(ShapeObject::from_members(std::move(answer)));
  }

  template <typename Message>
  std::nullopt_t fail(const PointerStep* at, Message&& message) {
    breach_.pointer = pointer_at(base_, at);
    breach_.message = std::forward<Message>(message);
    return std::nullopt;
  }

  std::string_view base_;
  Breach breach_;
};

}  // namespace

Result<ShapeValue, Breach> from_lua(const lua::LuaValue& value, const Shape* guide,
                                    std::string_view pointer) {
  Converter converter(pointer);
  std::optional<ShapeValue> answer = converter.convert(value, guide, nullptr);
  if (!answer) return tessary::fail(std::move(converter.breach()));
  return std::move(*answer);
}

}  // namespace tessary::sync::shape
