#pragma once
// Comparisons of protocol and file-format words, where only ASCII letters
// have a case: header names, host names, the keys of an addon's table of
// contents.

#include <cstddef>
#include <string_view>

namespace tessary {

// Equal texts when "A" to "Z" count as "a" to "z"; every other byte as it is.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace tessary
