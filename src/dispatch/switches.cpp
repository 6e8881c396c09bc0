/*
 * Looks for exact switches among the program's arguments, skipping the first.
 */
#include "dispatch/switches.h"

#include <algorithm>

namespace tessary {

bool has_switch(std::span<const std::string> args, std::string_view name) {
  // Without this, begin() + 1 would step past the end of an empty list.
  if (args.empty()) return false;
  return std::any_of(args.begin() + 1, args.end(), [&](const std::string& arg) { return arg == name; });
}

bool started_with_autostart(std::span<const std::string> args) { return has_switch(args, kAutostart); }

}  // namespace tessary
