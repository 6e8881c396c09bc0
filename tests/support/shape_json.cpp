#include "support/shape_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessary::sync::shape {
namespace {

ShapeValue from_json(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      return ShapeValue(j.get<std::string>());
    case nlohmann::json::value_t::number_integer:
      return ShapeValue(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return ShapeValue(static_cast<std::int64_t>(j.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
      return ShapeValue(j.get<double>());
    case nlohmann::json::value_t::boolean:
      return ShapeValue(j.get<bool>());
    case nlohmann::json::value_t::array: {
      ShapeValue::List list;
      for (const auto& item : j) list.push_back(from_json(item));
      return ShapeValue(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      ShapeObject object;
      for (const auto& [key, item] : j.items()) object.insert_or_assign(key, from_json(item));
      return ShapeValue(std::move(object));
    }
    default:
      ADD_FAILURE() << "a test value holds " << j.dump();
      return ShapeValue();
  }
}

}  // namespace

ShapeValue json_value(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << text;
    return ShapeValue();
  }
  return from_json(parsed);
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
