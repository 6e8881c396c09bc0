#pragma once
// The screens' settings commands whose bodies the settings own.

#include <string_view>

#include "dispatch/commands.h"

namespace tessary::settings {

// settings_choose_start_with_windows' failure before set-up has handed the
// application the program to start.
inline constexpr std::string_view kProgramNotKnown = "the program's own path is not known yet";

// settings_choose_start_with_windows' failure in a copy that runs from its
// build folder, which never writes an entry into the session's autostart.
inline constexpr std::string_view kFromBuildFolder = "this copy runs from its build folder";

// Registers settings_start_with_windows, which reads the settings file found
// afresh, and settings_choose_start_with_windows, which also finds the
// autostart file afresh and starts the program that set-up put on the
// application handle. settings_this_copy answers what the screens show of
// this copy: {"fromBuildFolder": bool, "home": the player's home folder, or
// null}, so the Settings rows can say why neither switch applies and paths
// under the home can be shown short.
void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::settings
