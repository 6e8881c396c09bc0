#pragma once
// The rules by which the folder search turns candidate paths into World of
// Warcraft folders and lists a folder's Sempral folders, and tells the folders
// a game runs from.

#include <filesystem>
#include <string_view>
#include <vector>

#include "game/folders.h"
#include "platform/disk.h"

namespace tessary::game::rescan {

// What a World of Warcraft folder's Sempral folders are read against.
struct SempralContext {
  platform::disk::Disk& disk;
  const std::filesystem::path& wow_folder;
  std::string_view build_table;  // the folder's ".build.info", already read
};

// The Sempral folders among a World of Warcraft folder's entries (as the Disk
// lists them), in listing order: folders (not links) with a flavour folder's
// name that read as Sempral folders.
std::vector<SempralFolder> sempral_folders_in(const std::vector<platform::disk::DirEntry>& entries,
                                              const SempralContext& context);

// The candidates that are World of Warcraft folders, read, in the candidates' order.
std::vector<WowFolder> read_wow_folders(platform::disk::Disk& disk,
                                        const std::vector<std::filesystem::path>& candidates);

// Copies of the folders, in order, from which one of the programs runs.
std::vector<std::filesystem::path> folders_with_running_wow(
    const std::vector<std::filesystem::path>& folders, const std::vector<std::filesystem::path>& programs);

}  // namespace tessary::game::rescan
