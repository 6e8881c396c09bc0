#pragma once
// The data behind lower_case(), generated from Node's String.prototype.toLowerCase
// by tools/gen_lower_case_table.mjs (see there for how to regenerate and check it).

#include <cstdint>
#include <span>
#include <string_view>

namespace tessary::lower_case_table {

// Code points first..last (every `stride`-th from first) lower-case to
// code point + delta. Runs are sorted and do not overlap.
struct Run {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

// A code point whose lower case is more than one code point (UTF-8).
struct Expansion {
  char32_t code_point;
  std::string_view lower;
};

// An inclusive range of code points, sorted and disjoint within a table.
struct Range {
  char32_t first;
  char32_t last;
};

extern const std::span<const Run> kRuns;
extern const std::span<const Expansion> kExpansions;
// Characters skipped when looking for the cased letter before or after a
// capital sigma; a character in both tables counts as case-ignorable.
extern const std::span<const Range> kCaseIgnorable;
extern const std::span<const Range> kCased;

}  // namespace tessary::lower_case_table
