#pragma once
// The Sync now request of the tray's menu. It sits with set-up because what
// it wakes (the addon manager's check, self-update's look for a new version,
// an upload round) belongs to subsystems that only set-up holds together.

namespace tessary::shell {

// Logs "Sync now" and wakes each of those whose subsystem runs (none does
// yet: they join here as they arrive).
void sync_now();

}  // namespace tessary::shell
