#pragma once
// Captured log lines as "[LEVEL][target] message" texts, so that tests compare
// (and GoogleTest prints) them as plain strings.

#include <string>
#include <vector>

#include "platform/log.h"

namespace tessary::test {

inline std::vector<std::string> logged_lines(const log::Capture& capture) {
  std::vector<std::string> lines;
  for (const log::Capture::Entry& entry : capture.entries()) {
    lines.push_back("[" + std::string(log::level_name(entry.level)) + "][" + entry.target + "] " +
                    entry.message);
  }
  return lines;
}

}  // namespace tessary::test
