#pragma once
// The guild's data as the service sends it. An object is its entries in the
// order of the text, a name possibly more than once, because what the game
// gets depends on which of two entries comes last. Whole numbers that fit in
// 64 signed bits stay integers, apart from floats; a larger one is a float.
//
// Texts are the Lua reader's compact texts: an inbox runs to tens of megabytes
// and stays in memory between fetches, most of its names fit inline, and a
// copy for a shared folder shares the longer ones.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sync/lua.h"

namespace tessary::sync::inbox {

using JsonText = lua::LuaText;
class JsonValue;
struct JsonEntry;
using JsonList = std::vector<JsonValue>;
using JsonObject = std::vector<JsonEntry>;

class JsonValue {
 public:
  // `deep` stands for a list or object nested deeper than the reader keeps
  // (see parse_json); its content was read, found well-formed and dropped.
  enum class Kind : std::uint8_t { null, boolean, integer, number, string, list, object, deep };

  JsonValue() noexcept : v_(nullptr) {}
  JsonValue(std::nullptr_t) noexcept : v_(nullptr) {}
  JsonValue(bool boolean) noexcept : v_(boolean) {}
  JsonValue(std::int64_t integer) noexcept : v_(integer) {}
  JsonValue(int integer) noexcept : v_(std::int64_t{integer}) {}
  JsonValue(double number) noexcept : v_(number) {}
  JsonValue(JsonText text) noexcept : v_(std::move(text)) {}
  JsonValue(std::string_view text) : v_(JsonText(text)) {}
  JsonValue(const char* text) : v_(JsonText(text)) {}
  JsonValue(JsonList list) noexcept : v_(std::move(list)) {}
  JsonValue(JsonObject object) noexcept : v_(std::move(object)) {}
  static JsonValue deep() noexcept { return JsonValue(Deep{}); }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_container() const noexcept { return kind() == Kind::list || kind() == Kind::object; }

  const bool* if_boolean() const noexcept { return std::get_if<bool>(&v_); }
  const std::int64_t* if_integer() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* if_number() const noexcept { return std::get_if<double>(&v_); }
  const JsonText* if_string() const noexcept { return std::get_if<JsonText>(&v_); }
  const JsonList* if_list() const noexcept { return std::get_if<JsonList>(&v_); }
  JsonList* if_list() noexcept { return std::get_if<JsonList>(&v_); }
  const JsonObject* if_object() const noexcept { return std::get_if<JsonObject>(&v_); }
  JsonObject* if_object() noexcept { return std::get_if<JsonObject>(&v_); }

 private:
  struct Deep {};
  explicit JsonValue(Deep deep) noexcept : v_(deep) {}

  // In the order of Kind.
  std::variant<std::nullptr_t, bool, std::int64_t, double, JsonText, JsonList, JsonObject, Deep> v_;
};

struct JsonEntry {
  JsonText name;
  JsonValue value;
};

// The first entry of that name, or null.
const JsonValue* first_entry(const JsonObject& object, std::string_view name);
JsonValue* first_entry(JsonObject& object, std::string_view name);

// The value of a JSON text (RFC 8259, UTF-8, nothing but white space after the
// value), or nothing when the text is not JSON. Lists and objects nested more
// than `kept_levels` deep (the outermost one is level 1) are read through,
// without recursion, and stand as a `deep` value at the first level not kept.
std::optional<JsonValue> parse_json(std::string_view text, std::size_t kept_levels);

// Counted by nesting_depth for a deep value: more than any kept value has.
inline constexpr std::size_t kDeepLevels = std::size_t{1} << 32;

// 0 for a scalar, 1 for an empty list or object, otherwise 1 + the deepest of
// its items or entries' values; a deep value counts kDeepLevels.
std::size_t nesting_depth(const JsonValue& value);

// Removes every entry of that name from an object, keeping the others in their
// order; any other value is left alone.
void remove_field(JsonValue& value, std::string_view name);

}  // namespace tessary::sync::inbox
