#pragma once
// The screens' settings commands whose bodies the settings own.

#include <string_view>

#include "dispatch/commands.h"

namespace tessary::settings {

// settings_choose_start_with_windows' failure before set-up has handed the
// application the program to start.
inline constexpr std::string_view kProgramNotKnown = "the program's own path is not known yet";

// Registers settings_start_with_windows, which reads the settings file found
// afresh, and settings_choose_start_with_windows, which also finds the
// autostart file afresh and starts the program that set-up put on the
// application handle.
void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::settings
