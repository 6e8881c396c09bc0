/*
 * Filters lists of paths and directory entries down to the folders that matter, keeping their
 * order. Entries that do not qualify are left out without an error, so an empty result can mean
 * either no input or no match.
 */
#include "game/wow_folders.h"

#include <algorithm>
#include <iterator>

#include "game/running.h"

namespace tessary::game::rescan {

namespace fs = std::filesystem;
using platform::disk::Disk;

std::vector<SempralFolder> sempral_folders_in(const std::vector<platform::disk::DirEntry>& entries,
                                              const SempralContext& context) {
  std::vector<SempralFolder> folders;
  for (const auto& entry : entries) {
    // The listing's own facts are tested first, so read_sempral_folder runs only for folders with
    // a fitting name; it can still turn one down.
    if (!entry.is_dir || !is_flavor_folder_name(entry.name)) continue;
    if (auto folder = read_sempral_folder(context.wow_folder, context.build_table, context.disk, entry)) {
      folders.push_back(std::move(*folder));
    }
  }
  return folders;
}

std::vector<WowFolder> read_wow_folders(Disk& disk, const std::vector<fs::path>& candidates) {
  std::vector<WowFolder> folders;
  for (const fs::path& candidate : candidates) {
    if (auto folder = read_wow_folder(disk, candidate)) folders.push_back(std::move(*folder));
  }
  return folders;
}

std::vector<fs::path> folders_with_running_wow(const std::vector<fs::path>& folders,
                                               const std::vector<fs::path>& programs) {
  std::vector<fs::path> running;
  // With no programs, wow_runs_in is false for each folder and the result is empty.
  std::copy_if(folders.begin(), folders.end(), std::back_inserter(running),
               [&programs](const fs::path& folder) { return addon::wow_runs_in(programs, folder); });
  return running;
}

}  // namespace tessary::game::rescan
