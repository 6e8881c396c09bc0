#pragma once
// The program's two switches. The entry reads them, and so does the window
// toolbox: a later start's hand-over keeps the window hidden under
// "--autostart".

#include <span>
#include <string>
#include <string_view>

namespace tessary {

inline constexpr std::string_view kUninstallCleanup = "--uninstall-cleanup";
inline constexpr std::string_view kAutostart = "--autostart";

// Whether an argument after the first (the program's path) is exactly the
// switch, byte for byte: no other case, no value attached, nothing around it.
bool has_switch(std::span<const std::string> args, std::string_view name);

bool started_with_autostart(std::span<const std::string> args);

}  // namespace tessary
