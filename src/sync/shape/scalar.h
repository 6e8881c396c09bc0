#pragma once
// The tests of a shape's leaves on plain values: a text against a string
// shape, a whole number against the integer shapes and instants, a float
// against a number shape. Both walks over values use them, the walk over shape
// values and the direct check of Lua values, so a leaf means one thing to both.
// Each answers null when the value passes, or the breach's message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sync/shape/shape.h"

namespace tessary::sync::shape::scalar {

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);
// Unicode scalar values: every byte that does not continue a sequence.
std::size_t count_characters(std::string_view s);
// The float as an integer when it is whole and within ±(2^53 − 1).
std::optional<std::int64_t> whole_number(double n);

const char* string_breach(const StringShape& s, std::string_view text, bool enforce_values);
// `n` is the value as a whole number, or none when it is not one.
const char* integer_breach(const IntegerShape& s, std::optional<std::int64_t> n);
const char* integer_values_breach(const IntegerValuesShape& s, std::optional<std::int64_t> n,
                                  bool enforce_values);
const char* instant_breach(std::optional<std::int64_t> n);
const char* number_breach(const NumberShape& s, double n);

}  // namespace tessary::sync::shape::scalar
