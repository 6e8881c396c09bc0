#pragma once
// The screens' seven addon commands, and the two whose bodies change who
// keeps a folder's addon. Both write the settings first and the addon's state
// second, and leave the download and the install to the addon thread.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "addon/thread.h"
#include "core/result.h"
#include "dispatch/commands.h"
#include "settings/channel.h"

namespace tessary::addon {

inline constexpr std::string_view kChangedEvent = "addon-changed";

// "stable" or "beta", nothing else.
void from_json(const nlohmann::json& json, Channel& channel);

// Install, update or take over the addon in the chosen folder that `folder`
// names: the folder joins "addonFolders" (leaving "otherToolFolders"), its
// notice goes and an install is asked of the next full round. A take-over
// remembers whether the player had left the addon to the other tool.
Status<std::string> install_folder(AddonWatcher& watcher, const std::filesystem::path& folder);

// Leave the chosen folder's addon to another addon manager: the folder moves
// to "otherToolFolders" and its request, remembered holder and notice go.
Status<std::string> keep_tool(AddonWatcher& watcher, const std::filesystem::path& folder);

// Registers addon_folders, addon_install, addon_keep_tool, addon_channel,
// addon_choose_channel, addon_asks_before_updating and
// addon_choose_ask_before_updating over the registered AddonHandle.
void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::addon
