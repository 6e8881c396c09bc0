#pragma once
// The window shell's warnings, under the target "tessary_lib::shell".
// TODO(merge): tessary::log::warn("tessary_lib::shell", "{}", line) once the
// log is in; until then they go to standard error.

#include <cstdio>
#include <string>

namespace tessary::shell {

inline void log_warning(const std::string& line) {
  std::fprintf(stderr, "WARN tessary_lib::shell %s\n", line.c_str());
}

}  // namespace tessary::shell
