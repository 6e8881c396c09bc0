#pragma once
// The program each version holds in the kill test of installs: large enough
// that a kill often lands while it is written, and different for each version.

#include <string>
#include <string_view>

namespace tessary::test {

inline std::string release_content(std::string_view version) {
  std::string content = "release " + std::string(version) + "\n";
  while (content.size() < (2u << 20)) content += content.substr(0, 4096) + std::string(version);
  return content;
}

}  // namespace tessary::test
