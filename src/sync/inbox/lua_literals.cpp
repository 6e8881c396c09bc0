/*
 * Writes strings, table keys, numbers and timestamps as the text that goes into Lua source, and
 * computes the length of the first three in advance. Writers and size functions rest on the same
 * byte tables, key test and number formatter, so a change to one of these must keep each size
 * equal to the bytes appended. Functions that take an output string add to its end and leave what
 * it already holds.
 */
#include "sync/inbox/lua_literals.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace tessary::sync::inbox_file {
namespace {

// Per byte, what it takes in a string literal: 1 as it is; \n, \r, \" and
// \\ 2; any other byte below 32, and 127, 4 (a backslash and three digits).
constexpr std::array<std::uint8_t, 256> kLiteralSize = [] {
  std::array<std::uint8_t, 256> size{};
  for (int c = 0; c < 256; ++c) size[c] = c < 32 || c == 127 ? 4 : 1;
  // Has to follow the loop, which gave line feed and carriage return 4. Bytes from 128 up keep 1,
  // so UTF-8 text passes unchanged.
  for (const char c : {'\n', '\r', '"', '\\'}) size[static_cast<unsigned char>(c)] = 2;
  return size;
}();

bool needs_escape(unsigned char c) { return kLiteralSize[c] != 1; }

// Per byte, as a bare key may hold it: a letter or "_", a digit, and a lower-case
// letter (the only letters reserved words are made of).
constexpr std::uint8_t kLetter = 1, kDigit = 2, kLower = 4;
// Bytes not set here stay 0, which is_bare_key takes as a refusal; that covers all bytes above
// 127.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 'a'; c <= 'z'; ++c) kinds[c] = kLetter | kLower;
  for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = kLetter;
  kinds['_'] = kLetter;
  for (int c = '0'; c <= '9'; ++c) kinds[c] = kDigit;
  return kinds;
}();

// Writes the number's text into `out` (at least 32 bytes) and answers its end.
char* format_number(double number, char* out) {
  // Lua has no literal for infinity or NaN, and this test also drops the sign of negative zero.
  if (number == 0 || !std::isfinite(number)) {
    *out = '0';
    return out + 1;
  }
  // The shortest round-trip digits, as d.ddde±x.
  char scientific[32];
  const char* end =
      std::to_chars(scientific, scientific + sizeof scientific, number, std::chars_format::scientific).ptr;
  const char* at = scientific;
  if (*at == '-') {
    *out++ = '-';
    ++at;
  }
  char digits[20];
  int k = 0;
  for (; at < end && *at != 'e'; ++at) {
    if (*at != '.') digits[k++] = *at;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(at + 1 + (at[1] == '+' ? 1 : 0), end, exponent);
  // n is how many digits stand before the decimal point. 1234.5 arrives as 1.2345e+03, so k is 5
  // and n is 4, which puts the point after 1234; for 0.00015 n is -3, meaning three zeros after
  // the point; 1.5e-07 has n -6 and takes the exponent form.
  const int n = exponent + 1;
  const auto copy = [&out](const char* from, int count) {
    for (int i = 0; i < count; ++i) *out++ = from[i];
  };
  if (k <= n && n <= 21) {
    copy(digits, k);
    for (int i = k; i < n; ++i) *out++ = '0';
  } else if (0 < n && n <= 21) {
    copy(digits, n);
    *out++ = '.';
    copy(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -n; ++i) *out++ = '0';
    copy(digits, k);
  } else {
    *out++ = digits[0];
    if (k > 1) {
      *out++ = '.';
      copy(digits + 1, k - 1);
    }
    *out++ = 'e';
    *out++ = n - 1 < 0 ? '-' : '+';
    out = std::to_chars(out, out + 8, std::abs(n - 1)).ptr;
  }
  return out;
}

// Rounds toward negative infinity where C++ division truncates toward zero: -1 over 86400 gives
// -1, not 0. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01, by Howard
// Hinnant's days-to-civil algorithm (any 64-bit day count).
CivilDate civil_from_days(std::int64_t days) {
  // Counting from 1 March of year 0 puts the leap day at the end of its shifted year. Day 0 gives
  // era 4, year_of_era 369, day_of_year 306 and shifted_month 10, hence 1 January 1970.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto day_of_era = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // January and February close the shifted year, so they belong to the next calendar year.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      default: {
        // All three digits are written because Lua reads up to three after the backslash: byte 1
        // before the character 2 becomes \0012, whereas \12 would read as byte 12.
        const char escaped[4] = {'\\', static_cast<char>('0' + c / 100), static_cast<char>('0' + c / 10 % 10),
                                 static_cast<char>('0' + c % 10)};
        out.append(escaped, 4);
      }
    }
  }
  out.append(text, run, text.size() - run);
  out.push_back('"');
}

bool is_bare_key(std::string_view name) {
  if (name.empty() || (kNameBytes[static_cast<unsigned char>(name[0])] & kLetter) == 0) return false;
  std::uint8_t all = kLetter | kDigit | kLower;  // what every byte is
  for (const char c : name) {
    const std::uint8_t kind = kNameBytes[static_cast<unsigned char>(c)];
    if (kind == 0) return false;
    // One byte that is not a lower-case letter clears kLower for good, so Name or end1 skips the
    // word search.
    all &= kind;
  }
  // Lua's reserved words run from two letters (do) to eight (function).
  if ((all & kLower) == 0 || name.size() < 2 || name.size() > 8) return true;
  // Keys are written by the million: the first letter picks the words to try.
  const auto none_of = [name](std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), name) == words.end();
  };
  switch (name[0]) {
    case 'a':
      return none_of({"and"});
    case 'b':
      return none_of({"break"});
    case 'd':
      return none_of({"do"});
    case 'e':
      return none_of({"else", "elseif", "end"});
    case 'f':
      return none_of({"false", "for", "function"});
    case 'i':
      return none_of({"if", "in"});
    case 'l':
      return none_of({"local"});
    case 'n':
      return none_of({"nil", "not"});
    case 'o':
      return none_of({"or"});
    case 'r':
      return none_of({"repeat", "return"});
    case 't':
      return none_of({"then", "true"});
    case 'u':
      return none_of({"until"});
    case 'w':
      return none_of({"while"});
    default:
      return true;
  }
}

void write_key(std::string_view name, std::string& out) {
  if (is_bare_key(name)) {
    out.append(name);
    return;
  }
  out.push_back('[');
  write_string(name, out);
  out.push_back(']');
}

void append_integer(std::int64_t integer, std::string& out) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, integer).ptr);
}

std::string write_integer(std::int64_t integer) {
  std::string out;
  append_integer(integer, out);
  return out;
}

void append_number(double number, std::string& out) {
  char text[40];
  out.append(text, format_number(number, text));
}

std::string write_number(double number) {
  std::string out;
  append_number(number, out);
  return out;
}

std::size_t string_size(std::string_view text) {
  // Starts with the two quotes; a"b then adds 1, 2 and 1 for a size of 6.
  std::size_t size = 2;
  for (const char c : text) size += kLiteralSize[static_cast<unsigned char>(c)];
  return size;
}

std::size_t key_size(std::string_view name) {
  // The 2 counts the brackets: the reserved word end is written ["end"], 7 bytes, 2 for them and 5
  // for the literal.
  return is_bare_key(name) ? name.size() : 2 + string_size(name);
}

std::size_t integer_size(std::int64_t integer) {
  char digits[24];
  return static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, integer).ptr - digits);
}

std::size_t number_size(double number) {
  char text[40];
  return static_cast<std::size_t>(format_number(number, text) - text);
}

std::string iso_time(std::int64_t unix_seconds) {
  // Written so that no step overflows, whatever the instant.
  const std::int64_t days = floor_div(unix_seconds, 86400);
  // The remainder takes the sign of the dividend, so a negative one is moved up a day to match
  // floor_div: -1 gives day -1 and second 86399, written 1969-12-31T23:59:59.000Z.
  const std::int64_t second_of_day = unix_seconds % 86400 + (unix_seconds % 86400 < 0 ? 86400 : 0);
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace tessary::sync::inbox_file
