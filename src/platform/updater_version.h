#pragma once
// Release versions as self-update reads them: strict semantic versions
// ("MAJOR.MINOR.PATCH", an optional "-" pre-release and "+" build part),
// ordered by their precedence. A version from a manifest is outside input,
// so it is parsed whole before it names a folder or a download.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::platform::updater {

// Longer version texts are refused: they would only ever come from a broken
// or hostile manifest, and they end up in folder names and URLs.
inline constexpr std::size_t kLongestVersion = 64;

struct Version {
  // Decimal digits without leading zeros, kept as text so that no number is
  // too large to compare.
  std::string major;
  std::string minor;
  std::string patch;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::string build;                     // after "+"; no part of the precedence
};

// The whole text as a version, or none: any stray character, an empty or
// leading-zero number, an empty identifier or a text longer than
// kLongestVersion refuses it.
std::optional<Version> parse_version(std::string_view text);

// Precedence: the three numbers, then a version without a pre-release above
// one with it, then the pre-release identifiers one by one (numbers by value,
// below words; words by their ASCII bytes; more identifiers above fewer).
// The build part is ignored, so 1.0.0+a and 1.0.0+b are equivalent.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace tessary::platform::updater
