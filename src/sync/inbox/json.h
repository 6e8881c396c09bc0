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

#include "core/result.h"
#include "sync/lua/value.h"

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

  JsonValue() noexcept;
  JsonValue(std::nullptr_t) noexcept;
  JsonValue(bool boolean) noexcept;
  JsonValue(std::int64_t integer) noexcept;
  JsonValue(int integer) noexcept;
  JsonValue(double number) noexcept;
  JsonValue(JsonText text) noexcept;
  JsonValue(std::string_view text);
  JsonValue(const char* text);
  JsonValue(JsonList list) noexcept;
  JsonValue(JsonObject object) noexcept;
  static JsonValue deep() noexcept;

  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::null; }
  bool is_container() const noexcept { return kind() == Kind::list || kind() == Kind::object; }

  const bool* if_boolean() const noexcept;
  const std::int64_t* if_integer() const noexcept;
  const double* if_number() const noexcept;
  const JsonText* if_string() const noexcept;
  const JsonList* if_list() const noexcept;
  JsonList* if_list() noexcept;
  const JsonObject* if_object() const noexcept;
  JsonObject* if_object() noexcept;

 private:
  struct Deep {};
  explicit JsonValue(Deep deep) noexcept;

  // In the order of Kind.
  std::variant<std::nullptr_t, bool, std::int64_t, double, JsonText, JsonList, JsonObject, Deep> v_;
};

struct JsonEntry {
  JsonText name;
  JsonValue value;
};

// Bodies that need a complete JsonEntry (clang instantiates the vector's
// members where they are written).
inline JsonValue::JsonValue() noexcept : v_(nullptr) {}
inline JsonValue::JsonValue(std::nullptr_t) noexcept : v_(nullptr) {}
inline JsonValue::JsonValue(bool boolean) noexcept : v_(boolean) {}
inline JsonValue::JsonValue(std::int64_t integer) noexcept : v_(integer) {}
inline JsonValue::JsonValue(int integer) noexcept : v_(std::int64_t{integer}) {}
inline JsonValue::JsonValue(double number) noexcept : v_(number) {}
inline JsonValue::JsonValue(JsonText text) noexcept : v_(std::move(text)) {}
inline JsonValue::JsonValue(std::string_view text) : v_(JsonText(text)) {}
inline JsonValue::JsonValue(const char* text) : v_(JsonText(text)) {}
inline JsonValue::JsonValue(JsonList list) noexcept : v_(std::move(list)) {}
inline JsonValue::JsonValue(JsonObject object) noexcept : v_(std::move(object)) {}
inline JsonValue::JsonValue(Deep deep) noexcept : v_(deep) {}
inline JsonValue JsonValue::deep() noexcept { return JsonValue(Deep{}); }
inline JsonValue::Kind JsonValue::kind() const noexcept { return static_cast<Kind>(v_.index()); }
inline const bool* JsonValue::if_boolean() const noexcept { return std::get_if<bool>(&v_); }
inline const std::int64_t* JsonValue::if_integer() const noexcept { return std::get_if<std::int64_t>(&v_); }
inline const double* JsonValue::if_number() const noexcept { return std::get_if<double>(&v_); }
inline const JsonText* JsonValue::if_string() const noexcept { return std::get_if<JsonText>(&v_); }
inline const JsonList* JsonValue::if_list() const noexcept { return std::get_if<JsonList>(&v_); }
inline JsonList* JsonValue::if_list() noexcept { return std::get_if<JsonList>(&v_); }
inline const JsonObject* JsonValue::if_object() const noexcept { return std::get_if<JsonObject>(&v_); }
inline JsonObject* JsonValue::if_object() noexcept { return std::get_if<JsonObject>(&v_); }

// The first entry of that name, or null.
const JsonValue* first_entry(const JsonObject& object, std::string_view name);
JsonValue* first_entry(JsonObject& object, std::string_view name);

// The value of a JSON text (RFC 8259, UTF-8, nothing but white space after the
// value), or nothing when the text is not JSON. Lists and objects nested more
// than `kept_levels` deep (the outermost one is level 1) are read through,
// without recursion, and stand as a `deep` value at the first level not kept.
std::optional<JsonValue> parse_json(std::string_view text, std::size_t kept_levels);

// The same, refusing a text that holds more than `max_values` values (each
// scalar, list and object kept counts, the top one included) as soon as it
// has read one more: the tree is bounded, not only the text.
enum class JsonRefusal { not_json, too_many_values };
Result<JsonValue, JsonRefusal> parse_json(std::string_view text, std::size_t kept_levels,
                                          std::size_t max_values);

// Counted by nesting_depth for a deep value: more than any kept value has.
inline constexpr std::size_t kDeepLevels = std::size_t{1} << 32;

// 0 for a scalar, 1 for an empty list or object, otherwise 1 + the deepest of
// its items or entries' values; a deep value counts kDeepLevels.
std::size_t nesting_depth(const JsonValue& value);

// Removes every entry of that name from an object, keeping the others in their
// order; any other value is left alone.
void remove_field(JsonValue& value, std::string_view name);

}  // namespace tessary::sync::inbox
