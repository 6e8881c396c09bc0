#pragma once
// The inbox's JSON values in tests: read from text, and written back as compact
// JSON that keeps every entry and tells floats from integers.

#include <ostream>
#include <string>
#include <string_view>

#include "sync/inbox/json.h"

namespace tessary::sync::inbox {

// The value of a JSON text, all levels kept; a text that is not JSON fails the
// test that asked for it and answers null.
JsonValue inbox_json(std::string_view text);

// Compact JSON: every entry in order, a float always with a "." or an exponent
// (-0.0 keeps its sign), texts escaped as JSON escapes them, a deep value as <deep>.
std::string json_text(const JsonValue& value);

void PrintTo(const JsonValue& value, std::ostream* out);

}  // namespace tessary::sync::inbox
