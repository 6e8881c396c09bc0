/*
 * Tests one leaf value against the limits of its shape and answers null or a fixed message. A
 * string is trimmed first if its shape asks for it, then measured, matched and looked up among its
 * values, and the first failure ends the test. The integer tests take an optional whole number,
 * which whole_number can make from a float.
 */
#include "sync/shape/scalar.h"

#include <algorithm>
#include <cmath>

#include "core/white_space.h"

namespace tessary::sync::shape::scalar {
namespace {

// 2^53 - 1: beyond it a double no longer tells each whole number from its neighbours.
constexpr double kMaxSafeWhole = 9007199254740991.0;

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  // Most texts begin and end with a visible ASCII character.
  const auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
  // Bytes of 0x80 and up fail this test whether char is signed or not, so texts with non-ASCII at
  // either end take the full trim.
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  return tessary::trim_white_space(s);
}

// Unicode scalar values: every byte that does not continue a sequence.
std::size_t count_characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::optional<std::int64_t> whole_number(double n) {
  // NaN and the infinities fail the comparison, and the bound comes before the cast, which is
  // undefined for a float out of range.
  if (std::fabs(n) <= kMaxSafeWhole && std::trunc(n) == n) return static_cast<std::int64_t>(n);
  return std::nullopt;
}

const char* string_breach(const StringShape& s, std::string_view text, bool enforce_values) {
  const std::string_view tested = s.trimmed ? trim_white_space(text) : text;
  if (s.min_length != 0 || s.max_length != 0) {
    const std::size_t length = count_characters(tested);
    // A max_length of 0 means no upper bound.
    if (length < s.min_length || (s.max_length != 0 && length > s.max_length))
      return "a string outside its bound";
  }
  if (s.pattern && !s.pattern->matches(tested)) return "a string that does not match its pattern";
  // With enforce_values false an unlisted text passes, though length and pattern still hold.
  if (enforce_values && !s.values.empty() &&
      std::find(s.values.begin(), s.values.end(), tested) == s.values.end()) {
    return "a string that is not one of its values";
  }
  return nullptr;
}

const char* integer_breach(const IntegerShape& s, std::optional<std::int64_t> n) {
  if (!n) return "not an integer";
  if (*n < s.minimum || *n > s.maximum) return "an integer outside its bound";
  return nullptr;
}

const char* integer_values_breach(const IntegerValuesShape& s, std::optional<std::int64_t> n,
                                  bool enforce_values) {
  if (!n) return "not an integer";
  if (enforce_values && std::find(s.values.begin(), s.values.end(), *n) == s.values.end()) {
    return "an integer that is not one of its values";
  }
  return nullptr;
}

const char* instant_breach(std::optional<std::int64_t> n) {
  if (!n || *n < kFirstInstant || *n > kLastInstant) return "not an instant in epoch seconds";
  return nullptr;
}

const char* number_breach(const NumberShape& s, double n) {
  // Written so that a NaN, which compares false, is out of bounds.
  const bool above_minimum = s.minimum_exclusive ? n > s.minimum : n >= s.minimum;
  if (!above_minimum || !(n <= s.maximum)) return "a number outside its bound";
  return nullptr;
}

}  // namespace tessary::sync::shape::scalar
