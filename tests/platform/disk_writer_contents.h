#pragma once
// The contents the writer child writes, known to the test that checks them.
// Each is large (a write takes a while, so kills land inside it) and differs
// from the others in every block and in length, so any mix of two shows.

#include <cstddef>
#include <string>

namespace tessary::test {

inline std::string writer_content(int which) {
  const std::size_t size = (std::size_t{1} << 20) + static_cast<std::size_t>(which) * 4099;
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + which * 13) % 26);
  return content;
}

}  // namespace tessary::test
