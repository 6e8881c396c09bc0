#pragma once
// The data addon "TessaryKeepmark_Data" in a game folder: its table of
// contents and "Data.lua", written whole so that the game reads the old or the
// new file, never a part, and left untouched when it already holds the same
// data.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.h"
#include "platform/disk.h"
#include "sync/inbox/inbox.h"

namespace tessary::sync::inbox {

inline constexpr std::string_view kDataAddonName = "TessaryKeepmark_Data";
inline constexpr std::string_view kTocName = "TessaryKeepmark_Data.toc";
inline constexpr std::string_view kDataName = "Data.lua";

// G/Interface/AddOns/TessaryKeepmark_Data, each component matched as Wine
// matches it, so an existing "interface/addons" is written into rather than
// doubled by a second tree the game may not load.
std::filesystem::path data_addon_path(platform::disk::Disk& disk, const std::filesystem::path& folder);

// The table of contents under the main addon's interface line.
std::string toc_text(std::string_view interface_line);

// The trouble a write error stands for; none when it is none of them.
std::optional<InboxTrouble> classify_write_error(const IoError& error);

// Writes the listed target folders, in list order, and records each
// folder's outcome in the inbox's state. `now` is the pass's.
void write_data_addon(Inbox& inbox, const std::vector<TargetFolder>& targets,
                      const std::vector<std::size_t>& listed, Instant now);

}  // namespace tessary::sync::inbox
