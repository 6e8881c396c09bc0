#pragma once
// The commands of the chat log's trim offers: the list, "Trim it" and
// "Not now". The two answers run on a worker inside the work gate (the
// command table says so) and tell the screens "chat-log-changed" only when
// they took effect.

#include <nlohmann/json.hpp>

#include "dispatch/commands.h"
#include "sync/chat/chatlog_watch.h"

namespace tessary::sync::chatlog_watch {

// {"folder", "megabytes"}, in that order.
nlohmann::ordered_json to_json(const ChatLogOffer& offer);

void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::sync::chatlog_watch
