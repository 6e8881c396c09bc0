#include "game/rescan.h"

namespace tessary::game::rescan {

namespace fs = std::filesystem;
using platform::disk::Disk;

std::vector<SempralFolder> sempral_folders_in(const std::vector<platform::disk::DirEntry>& entries,
                                              const SempralContext& context) {
  std::vector<SempralFolder> folders;
  for (const auto& entry : entries) {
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

}  // namespace tessary::game::rescan
