/*
 * Turns JSON text into shape values and back, and lets GoogleTest print values and breaches as
 * readable text when an expectation fails. json_text calls itself for what lists and objects hold.
 */
#include "support/shape_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/shape/json.h"

namespace tessary::sync::shape {

ShapeValue json_value(std::string_view text) {
  std::optional<ShapeValue> value = value_of_json(text);
  if (!value) {
    // A bad text is recorded as a failure and yields a default value, so the test runs on.
    ADD_FAILURE() << "not JSON, or JSON holding a null: " << text;
    return ShapeValue();
  }
  return std::move(*value);
}

std::string json_text(const ShapeValue& value) {
  switch (value.kind()) {
    case ShapeValue::Kind::text:
      return nlohmann::json(*value.if_text()).dump();
    case ShapeValue::Kind::integer:
      return std::to_string(*value.if_integer());
    case ShapeValue::Kind::number:
      return nlohmann::json(*value.if_number()).dump();
    case ShapeValue::Kind::boolean:
      return *value.if_boolean() ? "true" : "false";
    case ShapeValue::Kind::list: {
      std::string out = "[";
      // More than the opening bracket in `out` means an item came before, so a comma is due:
      // [1,2], and [] for none.
      for (const ShapeValue& item : *value.if_list()) out += (out.size() > 1 ? "," : "") + json_text(item);
      return out + "]";
    }
    case ShapeValue::Kind::object: {
      std::string out = "{";
      for (const ShapeMember& m : *value.if_object()) {
        out += (out.size() > 1 ? "," : "") + nlohmann::json(m.key).dump() + ":" + json_text(m.value);
      }
      return out + "}";
    }
  }
  return "?";
}

void PrintTo(const ShapeValue& value, std::ostream* out) { *out << json_text(value); }

void PrintTo(const Breach& breach, std::ostream* out) {
  *out << "Breach{" << breach.pointer << ", \"" << breach.message << "\"}";
}

}  // namespace tessary::sync::shape
