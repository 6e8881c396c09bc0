#pragma once
// Sync now, from the tray's menu and from the screens. It sits with set-up
// because what it wakes (the addon manager's check, self-update's look for a
// new version, an upload round) belongs to subsystems that only set-up holds
// together.

#include "dispatch/app.h"
#include "dispatch/commands.h"

namespace tessary::shell {

// Logs "Sync now" and wakes each of those whose subsystem is registered on
// the application (none is yet: they join here as they arrive).
void sync_now(dispatch::app::App& app);

// Registers the command sync_now. Without the uploads' handle there is no
// round to wait for, so it answers null as soon as it has asked.
void add_sync_now_command(dispatch::commands::Registry& commands);

}  // namespace tessary::shell
