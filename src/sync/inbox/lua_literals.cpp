#include "sync/inbox/lua_literals.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

namespace tessary::sync::inbox_file {
namespace {

constexpr std::array<std::string_view, 21> kReservedWords = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "if",    "in",
    "local", "nil",   "not", "or",   "repeat", "return", "then",  "true", "until",    "while",
};

bool needs_escape(unsigned char c) { return c < 32 || c == '"' || c == '\\' || c == 127; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto day_of_era = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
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
  if (name.empty() || !is_letter(name[0])) return false;
  for (char c : name) {
    if (!is_letter(c) && !is_digit(c)) return false;
  }
  for (std::string_view word : kReservedWords) {
    if (name == word) return false;
  }
  return true;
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
  if (number == 0 || !std::isfinite(number)) {
    out.push_back('0');
    return;
  }
  // The shortest round-trip digits, as d.ddde±x.
  char scientific[32];
  const char* end =
      std::to_chars(scientific, scientific + sizeof scientific, number, std::chars_format::scientific).ptr;
  const char* at = scientific;
  if (*at == '-') {
    out.push_back('-');
    ++at;
  }
  char digits[20];
  int k = 0;
  for (; at < end && *at != 'e'; ++at) {
    if (*at != '.') digits[k++] = *at;
  }
  int exponent = 0;
  std::from_chars(at + 1 + (at[1] == '+' ? 1 : 0), end, exponent);
  const int n = exponent + 1;
  const std::string_view d(digits, static_cast<std::size_t>(k));
  if (k <= n && n <= 21) {
    out.append(d);
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(d.substr(0, static_cast<std::size_t>(n)));
    out.push_back('.');
    out.append(d.substr(static_cast<std::size_t>(n)));
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(d);
  } else {
    out.push_back(d[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(d.substr(1));
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    append_integer(std::abs(n - 1), out);
  }
}

std::string write_number(double number) {
  std::string out;
  append_number(number, out);
  return out;
}

std::string iso_time(std::int64_t unix_seconds) {
  // Written so that no step overflows, whatever the instant.
  const std::int64_t days = floor_div(unix_seconds, 86400);
  const std::int64_t second_of_day = unix_seconds % 86400 + (unix_seconds % 86400 < 0 ? 86400 : 0);
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace tessary::sync::inbox_file
