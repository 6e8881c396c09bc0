#pragma once
// Sync now, from the tray's menu and from the screens. It sits with set-up
// because what it wakes (the addon manager's check, self-update's look for a
// new version, the sync thread's look at the saved files, an upload round)
// belongs to subsystems that only set-up holds together.
//
// A press first has the sync thread look at the saved files at once and read
// what changed, and only then asks for the round, so that the round uploads
// what the game has just saved. Both waits hold no thread: eight presses
// while a round cannot start leave every worker to the other commands.

#include <asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "platform/runtime.h"
#include "sync/upload/state.h"

namespace tessary::shell {

// Logs "Sync now" and wakes those whose subsystem is registered on the
// application: the addon manager wakes and self-update looks for a new
// version now. Their locks may be held across a file's write, so the window's
// thread never calls it.
void wake_for_sync_now(dispatch::app::App& app);

// The answer of the command: {"round":"done"}, {"round":"failed","cause":
// "unreachable"|"unreadable"}, or {"round":"notEnded"} when the wait ran out.
nlohmann::ordered_json sync_now_answer(const std::optional<sync::upload::RoundVerdict>& verdict);

// The whole press: wakes the others on a worker, awaits the sync thread's
// look, asks for a round and awaits its end, all within `wait`. Null without
// the uploads.
asio::awaitable<nlohmann::ordered_json> sync_now(dispatch::app::App& app, platform::runtime::Runtime& runtime,
                                                 std::chrono::nanoseconds wait);

// The tray's Sync now: the same press started on the runtime; the window's
// thread takes no lock of it and waits for nothing.
void start_sync_now(dispatch::app::App& app, platform::runtime::Runtime& runtime,
                    std::chrono::nanoseconds wait = sync::upload::kSyncNowWait);

// Registers the command sync_now, a task whose wait is `wait` (300 s in the
// program).
void add_sync_now_command(dispatch::commands::Registry& commands,
                          platform::runtime::Runtime& runtime = platform::runtime::global(),
                          std::chrono::nanoseconds wait = sync::upload::kSyncNowWait);

}  // namespace tessary::shell
