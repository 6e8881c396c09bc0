#pragma once
// The game's per-account folders under a Sempral folder: "WTF\Account\<account>"
// holds "SavedVariables" (where the addon writes "TessaryKeepmark.lua") and
// one folder per realm, each holding one folder per character. Also the rules
// by which the sync side tells which recorded copy of an install's saved data
// is the one it follows. Nothing here writes or fails: a listing that cannot
// be read counts as empty. A link in a listing that leads to a folder counts
// as that folder, and a folder reached twice counts once. Its log lines warn
// of an account folder whose name is not UTF-8 and of a link that leads
// nowhere, each left out.

#include <concepts>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/path_key.h"
#include "platform/disk.h"
#include "sync/saved/saved.h"

namespace tessary::game {

inline constexpr std::string_view kSavedVariablesFile = "TessaryKeepmark.lua";
inline constexpr std::string_view kCharacterMarker = "tts-cache-character.txt";

// One account's saved-data file, which need not exist.
struct AccountFile {
  std::filesystem::path folder;  // the Sempral folder, as the caller gave it
  std::string account;           // the account folder's name, as listed
  std::filesystem::path file;    // folder/WTF/Account/account/SavedVariables/TessaryKeepmark.lua
  bool operator==(const AccountFile&) const = default;
};

// Lower-cased character folder names, in byte order.
using AccountCharacters = std::set<std::string>;

// The account files of every Sempral folder, folder by folder, each folder's
// accounts in listing order. An account folder whose name is not UTF-8 is left
// out, with a warning naming it once per process.
std::vector<AccountFile> saved_variables_path(platform::disk::Disk& disk,
                                              const std::vector<std::filesystem::path>& sempral_folders);

// The account's characters: every character folder, under any realm, that
// holds the marker file (only its metadata is asked for).
AccountCharacters read_accounts(platform::disk::Disk& disk, const AccountFile& account);

// The saved data restricted to the account's characters. A saved character
// is foreign when its record's "name" is not a text, or is a text whose dashed
// form (spaces as "-", lower-cased) is not one of the characters. Without a
// foreign character the same shared data is answered; otherwise a new one
// without them and without the units left out at or under their pointers, the
// given data left as it is for its other holders.
std::shared_ptr<const sync::saved::SavedData> merge_accounts(
    std::shared_ptr<const sync::saved::SavedData> data, const AccountCharacters& characters);

// ---- Recorded paths of an install's copies ---------------------------------

using PathByKey = std::map<std::string, std::filesystem::path>;
using PathsByKey = std::map<std::string, std::vector<std::filesystem::path>>;

// recorded[key] unless it is absent or the same path as one of `listed`.
std::optional<std::filesystem::path> recorded_path_unless_listed(
    const std::string& key, const std::vector<std::filesystem::path>& listed, const PathByKey& recorded);

// Whether `path` is the copy followed for `key`: the chosen copy when there
// is one; else true for an install without copies; else the path synced
// before, while that is still one of the install's copies.
bool path_recorded(const std::string& key, const std::filesystem::path& path, const PathsByKey& copies,
                   const PathByKey& chosen, const PathByKey& synced);

namespace detail {
std::optional<std::pair<std::string, std::filesystem::path>> drop_recorded_same_path(
    const PathByKey& synced, const std::vector<std::filesystem::path>& watched,
    const std::pair<std::string, std::vector<std::filesystem::path>>& entry);
}

// The entry's single path with its key, unless the entry holds no path or
// several, or the path synced before for the key is the same path as it or
// as one of the watched files.
template <typename File>
requires requires(const File& file) {
  { file.path } -> std::convertible_to<const std::filesystem::path&>;
}
std::optional<std::pair<std::string, std::filesystem::path>> drop_recorded_same_path(
    const PathByKey& synced, const std::vector<File>& watched,
    const std::pair<std::string, std::vector<std::filesystem::path>>& entry) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(watched.size());
  for (const File& file : watched) paths.push_back(file.path);
  return detail::drop_recorded_same_path(synced, paths, entry);
}

}  // namespace tessary::game
