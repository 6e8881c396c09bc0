#pragma once
// Shape values as compact JSON text, and back. The saved data keeps its stream
// records in this form, the form in which they are uploaded: a record's text
// takes a fraction of the memory of its value tree, and files hold tens of
// thousands of records.
//
// The text keeps every kind apart: an integer is written as its digits and a
// number always with a fraction or an exponent (5.0, not 5), so reading the
// text back answers the same value. Members come in the byte order of their
// keys, as objects hold them.

#include <optional>
#include <string>
#include <string_view>

#include "sync/shape_value.h"

namespace tessary::sync::shape {

// Appends the value's compact JSON text.
void write_json(std::string& out, const ShapeValue& value);
std::string json_of(const ShapeValue& value);

// The value of a JSON text as write_json writes it; nothing for a text that is
// not JSON or holds a null.
std::optional<ShapeValue> value_of_json(std::string_view text);

}  // namespace tessary::sync::shape
