#pragma once
// The screens' settings commands whose bodies the settings own.

#include "dispatch/commands.h"

namespace tessary::settings {

// Registers settings_start_with_windows and
// settings_choose_start_with_windows, each finding its places on this
// machine afresh.
void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::settings
