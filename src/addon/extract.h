#pragma once
// Unpacking a release's archive into the staging folder. The archive comes
// from outside: its names may point anywhere, its entries may claim to be
// links, and its sizes may lie, so every name is rebuilt as a relative path,
// only regular files under the addon's two folders are written, and the data
// is counted as it inflates.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/disk.h"

namespace tessary::addon::install {

struct ArchiveLimits {
  std::size_t entries = 10'000;                          // entries of any kind
  std::uint64_t entry_bytes = std::uint64_t{64} << 20;   // one entry's data, inflated
  std::uint64_t total_bytes = std::uint64_t{256} << 20;  // all written entries' data, inflated
};

// The relative path an entry's name stands for, its parts joined by "/"; none
// when the name is refused. "/" and "\" both separate; a drive ("C:") or root
// at the start is ignored, "." and empty parts are dropped, ".." removes the
// part before it. Refused: a name holding a NUL, and a ".." with nothing
// before it.
std::optional<std::string> entry_path(std::string_view name);

// The staging root: "addon-update" in the data folder.
std::filesystem::path staging_root(const std::filesystem::path& data_folder);

// The staging folder of the extracted release: "new" in the staging root.
std::filesystem::path staging_folder(const std::filesystem::path& staging_root);

// Removes the staging folder with all it holds; a missing one is done.
IoStatus empty_staging(platform::disk::Disk& disk, const std::filesystem::path& staging_root);

// Writes every regular file of the archive under "TessaryKeepmark/" or
// "TessaryKeepmark_ChatLog/" (case counts) into `staging` (the staging root's
// "new", made private to the user first), in the archive's order. Folder
// entries, refused names, other entries and entries marked as links or any
// other kind of file are skipped. An unreadable archive or entry, damaged
// data, a failed CRC check, a failed write or a limit passed stops the
// extraction with an error; what was written before stays.
IoStatus extract_release(platform::disk::Disk& disk, std::span<const std::uint8_t> archive,
                         const std::filesystem::path& staging, const ArchiveLimits& limits = {});

}  // namespace tessary::addon::install
