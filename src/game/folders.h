#pragma once
// World of Warcraft folders and the flavour folders inside them. A World of
// Warcraft folder holds a build table ".build.info"; each installed flavour
// has a folder named "_<something>_" holding ".flavor.info". A flavour folder
// whose build is the supported one is a Sempral folder.
//
// Every file access goes through the Disk; an unreadable file or listing
// counts as absent, without a message. Nothing here keeps state, so any
// thread may call it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "platform/disk.h"

namespace tessary::game {

// A flavour folder's build.
struct FlavorBuild {
  std::string product;  // from the folder's ".flavor.info"
  std::string version;  // that product's version in the parent's ".build.info", as written there
  bool operator==(const FlavorBuild&) const = default;
};

// A supported flavour folder.
struct SempralFolder {
  std::string name;                       // the folder's own name, as listed
  std::filesystem::path path;             // the World of Warcraft folder joined with `name`
  std::string product;                    // from ".flavor.info"
  std::string version;                    // from the World of Warcraft folder's ".build.info"
  std::optional<std::string> executable;  // the first ".exe" file listed in the folder
  bool operator==(const SempralFolder&) const = default;
};

// A World of Warcraft folder with its Sempral folders in listing order.
struct WowFolder {
  std::filesystem::path path;  // as the caller gave it
  std::vector<SempralFolder> sempral_folders;
  bool operator==(const WowFolder&) const = default;
};

// Whether a folder name has the form of a flavour folder: longer than two
// bytes, beginning and ending with "_".
bool is_flavor_folder_name(std::string_view name);

// The text of the folder's ".build.info" when it is a World of Warcraft build table.
std::optional<std::string> build_info_at(platform::disk::Disk& disk, const std::filesystem::path& folder);

// The flavour folder's build when it is the supported one. The build table is
// the one in the folder above (by the path, not the file system).
std::optional<FlavorBuild> read_flavor_build(platform::disk::Disk& disk,
                                             const std::filesystem::path& flavor_folder);

// The flavour folder's interface number, supported or not.
std::optional<std::uint32_t> read_build_info(platform::disk::Disk& disk,
                                             const std::filesystem::path& flavor_folder);

// The World of Warcraft folder that a folder the user picked stands for: the
// folder itself (tidied) or, for a flavour folder, the folder above it.
std::optional<std::filesystem::path> flavor_of_folder(platform::disk::Disk& disk,
                                                      const std::filesystem::path& picked);

// One listing entry of a World of Warcraft folder read as a Sempral folder,
// against the build table text already read from that folder.
std::optional<SempralFolder> read_sempral_folder(const std::filesystem::path& wow_folder,
                                                 std::string_view build_table, platform::disk::Disk& disk,
                                                 const platform::disk::DirEntry& entry);

// The folder with its Sempral folders, or none when it holds no World of
// Warcraft build table. A folder that cannot be listed has no Sempral folders.
std::optional<WowFolder> read_wow_folder(platform::disk::Disk& disk, const std::filesystem::path& path);

// Whether one of the programs is the game: one of its program names (any
// letter case), or any other ".exe" except "blizzarderror.exe" that lies in a
// flavour folder of a World of Warcraft folder.
bool is_wow_program_among(platform::disk::Disk& disk, const std::vector<std::filesystem::path>& programs);

// The running programs' full image paths, or the reason they cannot be listed.
using ProcessList = std::function<IoResult<std::vector<std::filesystem::path>>()>;

// Whether the game runs. When the programs cannot be listed it logs a warning
// and answers true: better to wait for a game that is not there than to write
// under one that is.
bool wow_running(const ProcessList& list, platform::disk::Disk& disk);

}  // namespace tessary::game
