#pragma once
// Values of the shape walker written as JSON text, for tables of test cases.

#include <ostream>
#include <string>
#include <string_view>

#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// The value of a JSON text; "5" is an integer and "5.0" a number. A null or a
// text that does not parse fails the test that asked for it.
ShapeValue json_value(std::string_view text);

// Compact JSON text of a value (numbers keep a ".0" when whole).
std::string json_text(const ShapeValue& value);

void PrintTo(const ShapeValue& value, std::ostream* out);
void PrintTo(const Breach& breach, std::ostream* out);

}  // namespace tessary::sync::shape
