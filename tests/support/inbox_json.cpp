/*
 * Turns text into inbox values through the project's own parser, and values back into text through
 * a recursive writer. Tests compare json_text results, and PrintTo uses the same text for failure
 * messages.
 */
#include "support/inbox_json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <nlohmann/json.hpp>

namespace tessary::sync::inbox {
namespace {

void write(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      out += "null";
      return;
    case JsonValue::Kind::boolean:
      out += *value.if_boolean() ? "true" : "false";
      return;
    case JsonValue::Kind::integer:
      out += std::to_string(*value.if_integer());
      return;
    case JsonValue::Kind::number: {
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, *value.if_number()).ptr;
      std::string text(digits, end);
      // to_chars writes the shortest exact form, so 3.0 comes out as "3" and needs ".0" to differ
      // from the integer 3. 1e+30 already has an "e", and the "n" leaves inf and nan alone.
      if (text.find_first_of(".en") == std::string::npos) text += ".0";
      out += text;
      return;
    }
    case JsonValue::Kind::string:
      out += nlohmann::json(value.if_string()->str()).dump();
      return;
    case JsonValue::Kind::list: {
      out += '[';
      bool first = true;
      for (const JsonValue& item : *value.if_list()) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::object: {
      out += '{';
      bool first = true;
      // Entries are written one by one, not gathered in a map, so repeated names and their order
      // stay visible.
      for (const JsonEntry& entry : *value.if_object()) {
        if (!first) out += ',';
        first = false;
        out += nlohmann::json(entry.name.str()).dump();
        out += ':';
        write(out, entry.value);
      }
      out += '}';
      return;
    }
    case JsonValue::Kind::deep:
      // Unquoted, so it cannot be mistaken for a string with the same text.
      out += "<deep>";
      return;
  }
}

}  // namespace

JsonValue inbox_json(std::string_view text) {
  auto value = parse_json(text, std::size_t{1} << 20);
  EXPECT_TRUE(value) << "not JSON: " << text;
  return value ? std::move(*value) : JsonValue();
}

std::string json_text(const JsonValue& value) {
  std::string out;
  write(out, value);
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in JsonValue's namespace.
void PrintTo(const JsonValue& value, std::ostream* out) { *out << json_text(value); }

}  // namespace tessary::sync::inbox
