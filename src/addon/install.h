#pragma once
// Installing a staged release into a game folder without ever leaving the
// player's addon half old and half new.
//
// The staged folders are first copied into a hidden work folder beside the
// targets ("Interface\AddOns\.tessary-update", on the same file system, so
// that moving a folder is one rename). A journal naming every copy by its
// identity is flushed to the disk; then each addon folder is swapped with
// its new copy in one step (renameat2's exchange; two renames where one side
// is missing or the file system cannot swap), the old copies landing in the
// work folder. Once every swap is made the journal is marked done, and the
// work folder and the journal are removed. A failure swaps the old copies
// back; a crash leaves the journal, and recovery at the next start (or before
// the next install into that folder) finishes it one way or the other.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace tessary::addon {

// The path as text, every "/" turned into "\", every trailing "\" removed,
// lower-cased: equal for two spellings of one folder.
std::string normalise_path(const std::filesystem::path& path);

}  // namespace tessary::addon

namespace tessary::addon::install {

enum class Outcome {
  Installed,       // both addon folders hold the staged copies (a folder the release lacks is gone)
  NothingChanged,  // the addon folders are as they were
  Kept,            // a failed install could not be undone: the old copies wait in the work folder
};

struct InstallAnswer {
  Outcome outcome = Outcome::Installed;
  std::optional<IoError> error;  // what stopped the install, unless installed
};

// The name of the hidden work folder in the game's AddOns folder.
inline constexpr std::string_view kWorkFolderName = ".tessary-update";
std::filesystem::path work_folder(platform::disk::Disk& disk, const std::filesystem::path& game_folder);

// The first 16 hexadecimal digits of the SHA-256 of the normalised path.
std::string folder_key(const std::filesystem::path& game_folder);
// staging root\previous\key: where the install journal of the game folder lies.
std::filesystem::path previous_path(const std::filesystem::path& staging_root,
                                    const std::filesystem::path& game_folder);

// Installs the release staged in staging root\new (`tag` names it in the
// journal). A release without TessaryKeepmark\TessaryKeepmark.toc is refused
// before the game folder is touched. An unfinished earlier install of the
// folder is recovered first; when that fails the answer is kept.
InstallAnswer install(platform::disk::Disk& disk, const std::filesystem::path& game_folder,
                      const std::filesystem::path& staging_root, std::string_view tag);

// Recovers every unfinished install the staging root holds a journal of:
// old copies are put back where the install was not done, the work folder
// and the journal removed. Then removes the work folder an install that died
// before writing its journal left in any of `game_folders`. Called at start;
// failures are logged.
void recover_all(platform::disk::Disk& disk, const std::filesystem::path& staging_root,
                 const std::vector<std::filesystem::path>& game_folders);

// Copies the files of `source` into `target`, folders included. Folders come
// into being only as parents of files; a link (or any other special file) is
// never followed nor copied. The first failure is answered; what was copied
// stays.
IoStatus copy_tree(platform::disk::Disk& disk, const std::filesystem::path& source,
                   const std::filesystem::path& target);

}  // namespace tessary::addon::install
