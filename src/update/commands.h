#pragma once
// The screens' five self-update commands: the view, the player's "Update"
// and "Restart", and the automatic-update switch.

#include "dispatch/commands.h"

namespace tessary::settings::update {

// Registers settings_update, settings_download_update,
// settings_restart_to_update, settings_update_automatically and
// settings_choose_update_automatically over the registered UpdateState.
void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::settings::update
