/*
 * Turns version texts into checked parts and orders them. parse_version cuts the text from its
 * end, first the build part, then the pre-release, then the three numbers, and gives up at the
 * first part that breaks the rules. compare relies on that form: its number comparison is right
 * only for digits without leading zeros, so both versions should come from parse_version.
 */
#include "platform/updater_version.h"

namespace tessary::platform::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty text as well, so is_number and identifiers test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric field: digits only, no leading zero unless it is "0".
bool is_number(std::string_view text) {
  return !text.empty() && all_digits(text) && (text.size() == 1 || text.front() != '0');
}

// Dot-separated non-empty identifiers; numeric ones of a pre-release carry no
// leading zero.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numbers_strict) {
  std::vector<std::string> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // Catches a dot at either end as well as two in a row: after "a." the remaining text is empty.
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (!is_identifier_char(c)) return std::nullopt;
    // So "1.0.0-01" is refused, while "1.0.0-01a" and "1.0.0+01" pass.
    if (numbers_strict && all_digits(part) && !is_number(part)) return std::nullopt;
    parts.emplace_back(part);
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Two numbers without leading zeros compare by length, then digit by digit.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Puts "9" below "10", which a plain text comparison would reverse.
  if (a.size() != b.size()) return a.size() <=> b.size();
  const int c = a.compare(b);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) return compare_numbers(a, b);
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  const int c = a.compare(b);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.empty() || text.size() > kLongestVersion) return std::nullopt;
  Version version;
  std::string_view rest = text;
  // The "+" is looked for first because a build part may hold a "-": "1.0.0+a-b" has the build
  // "a-b" and no pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(rest.substr(plus + 1), /*numbers_strict=*/false);
    if (!build) return std::nullopt;
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(rest.substr(dash + 1), /*numbers_strict=*/true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::string* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    const std::string_view field = rest.substr(0, dot);
    if (!is_number(field)) return std::nullopt;
    *fields[i] = std::string(field);
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{&a.major, &b.major}, {&a.minor, &b.minor}, {&a.patch, &b.patch}}) {
    if (auto c = compare_numbers(*x, *y); c != 0) return c;
  }
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // Compares two truth values, true above false: 1.0.0 against 1.0.0-rc is true against false,
    // hence greater. Two versions without a pre-release come out equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // Reached when all shared identifiers are equal: "alpha" has one and "alpha.1" two, so the first
  // is less.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tessary::platform::updater
