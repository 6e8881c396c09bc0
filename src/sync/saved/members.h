#pragma once
// Members of a checked answer as the read takes them: an integer, a text or an
// object, or what stands in for one that is absent or of another kind.

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/shape/value.h"

namespace tessary::sync::saved {

using shape::ShapeObject;
using shape::ShapeValue;

// A member as an integer: 0 when absent or of another kind.
inline std::int64_t integer_of(const ShapeObject& object, std::string_view name) {
  const ShapeValue* value = object.find(name);
  const std::int64_t* integer = value == nullptr ? nullptr : value->if_integer();
  return integer == nullptr ? 0 : *integer;
}

// A member as a text, or null.
inline const std::string* text_of(const ShapeObject& object, std::string_view name) {
  const ShapeValue* value = object.find(name);
  return value == nullptr ? nullptr : value->if_text();
}

inline const ShapeObject& object_of(const ShapeValue& value) {
  static const ShapeObject empty;
  const ShapeObject* object = value.if_object();
  return object == nullptr ? empty : *object;
}

// What a check answers is an object, or counts as an empty one.
inline ShapeValue as_object(ShapeValue value) {
  if (value.if_object() == nullptr) return ShapeValue();
  return value;
}

}  // namespace tessary::sync::saved
