#pragma once
// The window shell's warnings, under the target "tessary_lib::shell".

#include <string>

#include "platform/log.h"

namespace tessary::shell {

inline void log_warning(const std::string& line) { log::warn("tessary_lib::shell", line); }

}  // namespace tessary::shell
