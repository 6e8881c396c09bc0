#pragma once
// The search for World of Warcraft folders. Candidates come from four places,
// always in this order: the folders the settings keep, the Battle.net agent's
// product database, the Battle.net client's configuration, and the usual
// install folders on every drive. The places of the last three are those of
// each Windows system on this machine (on Linux, each Wine prefix: see
// platform/wine.h); a Windows path read from a system's files means a host
// path only through that system's drive map.
//
// Nothing is cached and nothing fails: a file that cannot be read adds nothing.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"
#include "game/folders.h"
#include "platform/disk.h"
#include "platform/wine.h"

namespace tessary::game {

// The bases of one search.
struct DataFolders {
  std::vector<std::filesystem::path> known;  // the settings' "wowFolders", as stored
  // The Windows systems: their drives stand for the fixed drives, and each has
  // its own ProgramData and APPDATA.
  std::vector<platform::wine::System> systems;
};

// Gives a search its bases from the known folders.
using BasesFunction = std::function<DataFolders(const std::vector<std::filesystem::path>& known)>;

// Where the Battle.net files lie, under ProgramData and APPDATA.
inline constexpr std::string_view kProductDb = "Battle.net\\Agent\\product.db";
inline constexpr std::string_view kBattleNetConfig = "Battle.net\\Battle.net.config";

// The usual install folders under a drive's root, in search order.
inline constexpr std::array<std::string_view, 5> kUsualInstallFolders = {
    "Program Files (x86)\\World of Warcraft",
    "Program Files\\World of Warcraft",
    "World of Warcraft",
    "Games\\World of Warcraft",
    "Blizzard\\World of Warcraft",
};

DataFolders data_folders(const std::vector<std::filesystem::path>& known, platform::wine::Systems& systems);
// Over the systems of this machine.
DataFolders data_folders(const std::vector<std::filesystem::path>& known);

// The candidate folders, tidied, each folder key once and each existing
// folder once however it is reached (its first form wins), in search order.
// Only removable drives' usual folders are left out.
std::vector<std::filesystem::path> find_wow_folders(platform::disk::Disk& disk, const DataFolders& bases);

// The text at "/Client/Install/DefaultInstallPath" of Battle.net.config's
// bytes, when it is a non-empty text.
std::optional<std::string> battle_net_default_install_path(std::span<const std::uint8_t> bytes);

// The World of Warcraft folder under a default install path, as a Windows
// path: the path tidied ("/" turned into "\", trailing separators removed, a
// bare drive given its root) joined with "World of Warcraft". None unless the
// tidied path is a drive path as the product database writes them.
std::optional<std::string> battle_net_wow_folder(std::string_view default_install_path);

// base/CurseForge/agent/GameInstances/AddonGameInstance.json
std::filesystem::path curseforge_instances_path(const std::filesystem::path& base);

// One of WowUp's game installations, as the addon manager reads it.
struct WowUpInstallation {
  std::string id;
  std::string location;  // a file directly inside the installation's game folder
  bool operator==(const WowUpInstallation&) const = default;
};

// ---- The check of a folder the user picked ---------------------------------

// Keeps the World of Warcraft folder in the settings' "wowFolders" (unless a
// folder with its folder key is there) and answers "wowFolders" as written.
using KeepPickedWowFolder = std::function<IoResult<std::vector<std::filesystem::path>>(
    platform::disk::Disk& disk, const std::filesystem::path& settings_file,
    const std::filesystem::path& folder)>;

struct NotWowFolder {
  bool operator==(const NotWowFolder&) const = default;
};
struct PickedWowFolder {
  std::filesystem::path wow_folder;  // what the pick stands for
  std::vector<WowFolder> folders;    // a new search from the updated settings
  bool operator==(const PickedWowFolder&) const = default;
};
using PickAnswer = std::variant<NotWowFolder, PickedWowFolder>;

// The pick may be a World of Warcraft folder or one of its flavour folders.
// A pick that is neither leaves the settings untouched; a failed settings
// update is answered as it is.
Result<PickAnswer, IoError> check_picked_folder(platform::disk::Disk& disk,
                                                const std::filesystem::path& settings_file,
                                                const std::filesystem::path& picked,
                                                const KeepPickedWowFolder& keep, const BasesFunction& bases);

}  // namespace tessary::game
