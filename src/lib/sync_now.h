#pragma once
// Sync now, from the tray's menu and from the screens. It sits with set-up
// because what it wakes (the addon manager's check, self-update's look for a
// new version, an upload round) belongs to subsystems that only set-up holds
// together.

#include <cstdint>
#include <memory>
#include <optional>

#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "sync/upload/state.h"

namespace tessary::shell {

// The round a Sync now asked for.
struct SyncNowTicket {
  std::shared_ptr<sync::upload::UploadsState> uploads;
  std::uint64_t number = 0;
};

// Logs "Sync now" and wakes each of those whose subsystem is registered on
// the application: the addon manager wakes, self-update looks for a new
// version now, and the uploads are asked for a round, whose ticket it
// answers (none without the uploads).
std::optional<SyncNowTicket> sync_now(dispatch::app::App& app);

// Registers the command sync_now: it asks, then waits on its worker for the
// asked round to end, 300 s at most, and answers null either way.
void add_sync_now_command(dispatch::commands::Registry& commands);

}  // namespace tessary::shell
