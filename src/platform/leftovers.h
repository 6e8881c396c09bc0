#pragma once
// Leftovers of whole-file writes that were cut off (Quit, a crash, a power
// cut): the temporary siblings that disk::temp_name names. Only one instance
// runs per user, so at start every such file of another process is one that
// no write will ever rename.
//
//   sweep_leftovers(disk, data_folder, Depth::tree);
//   sweep_leftovers(disk, logs_folder, Depth::folder, {"WoWChatLog.txt"});

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace tessary::platform::disk {

struct TempNameParts {
  std::string file;  // the name of the file it was to become
  std::uint32_t pid = 0;
  bool operator==(const TempNameParts&) const = default;
};

// The parts of a name that temp_name makes ("." + file + "." + pid + "-" +
// number + ".tmp"); none for any other name.
std::optional<TempNameParts> temp_name_parts(std::string_view name);

enum class Depth { folder, tree };

// Removes from `folder` (with Depth::tree also from the folders under it,
// never through a link) the regular files that temp_name made in another
// process than this one; with `of` not empty only those meant to become one
// of these names, for a folder that is the player's rather than ours. A
// folder that cannot be listed is passed over; a file that cannot be removed
// is a warning. Answers how many were removed.
std::size_t sweep_leftovers(Disk& disk, const std::filesystem::path& folder, Depth depth,
                            const std::vector<std::string>& of = {});

}  // namespace tessary::platform::disk
