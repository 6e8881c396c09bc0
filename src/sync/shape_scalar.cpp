#include "sync/shape_scalar.h"

#include <algorithm>
#include <cmath>

namespace tessary::sync::shape::scalar {
namespace {

constexpr double kMaxSafeWhole = 9007199254740991.0;

// The length in bytes of the Unicode White_Space character that the text starts
// with, or 0. Every such character is at most three bytes of UTF-8.
std::size_t leading_white_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (s.size() < 3) return 0;
  const unsigned c1 = b(1), c2 = b(2);
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;  // U+3000
  if (c != 0xE2) return 0;
  if (c1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
  }
  return c1 == 0x81 && c2 == 0x9F ? 3 : 0;  // U+205F
}

// The same for the character that the text ends with. In UTF-8 a lead byte
// never repeats as a continuation byte, so a matching tail is a whole character.
std::size_t trailing_white_space(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (leading_white_space(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  // Most texts begin and end with a visible ASCII character.
  const auto visible = [](char c) { return c > 0x20 && c < 0x7F; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  while (std::size_t n = leading_white_space(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_white_space(s)) s.remove_suffix(n);
  return s;
}

// Unicode scalar values: every byte that does not continue a sequence.
std::size_t count_characters(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::optional<std::int64_t> whole_number(double n) {
  if (std::fabs(n) <= kMaxSafeWhole && std::trunc(n) == n) return static_cast<std::int64_t>(n);
  return std::nullopt;
}

const char* string_breach(const StringShape& s, std::string_view text, bool enforce_values) {
  const std::string_view tested = s.trimmed ? trim_white_space(text) : text;
  if (s.min_length != 0 || s.max_length != 0) {
    const std::size_t length = count_characters(tested);
    if (length < s.min_length || (s.max_length != 0 && length > s.max_length))
      return "a string outside its bound";
  }
  if (s.pattern && !s.pattern->matches(tested)) return "a string that does not match its pattern";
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
