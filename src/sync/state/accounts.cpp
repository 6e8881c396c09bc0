#include "sync/state/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>

#include "core/lower_case.h"
#include "platform/log.h"
#include "sync/saved/pointers.h"

namespace tessary::game {
namespace {

namespace fs = std::filesystem;
using platform::disk::Disk;

bool is_saved_variables(std::string_view name) {
  constexpr std::string_view kName = "savedvariables";
  return name.size() == kName.size() &&
         std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Warns once per process of each path: the listings are made every few
// minutes, and one line says all there is to say.
void warn_once(const fs::path& path, const std::string& line) {
  static std::mutex lock;
  static std::set<std::string> warned;
  {
    std::lock_guard hold(lock);
    if (!warned.insert(path.string()).second) return;
  }
  log::warn("tessary_lib::game::accounts", "{}", line);
}

// The folders listed in `folder`, in listing order: the real ones, and the
// links that lead to a folder (players link account folders in from
// elsewhere). A folder reached twice counts once, by where it lies: a real
// folder before a link to it, else the first link. A link that leads nowhere
// is left out with a warning.
std::vector<platform::disk::DirEntry> folder_entries(Disk& disk, const fs::path& folder) {
  using platform::disk::FileType;
  struct Candidate {
    platform::disk::DirEntry entry;
    bool link = false;
  };
  std::vector<Candidate> candidates;
  const auto entries = disk.read_dir(folder);
  if (!entries) return {};
  bool any_link = false;
  for (const auto& entry : *entries) {
    if (entry.is_dir || entry.name_replaced) {
      if (entry.is_dir) candidates.push_back({entry, false});
      continue;
    }
    const fs::path path = folder / entry.name;
    const auto own = disk.identity(path);
    if (!own || own->type != FileType::Symlink) continue;
    const auto target = disk.target_identity(path);
    if (!target) {
      warn_once(path, fmt::format("the folder {} is left out: it is a link that leads nowhere ({})",
                                  path.string(), target.error().message));
      continue;
    }
    if (target->type != FileType::Directory) continue;
    platform::disk::DirEntry as_folder = entry;
    as_folder.is_dir = true;
    candidates.push_back({std::move(as_folder), true});
    any_link = true;
  }
  // Without a link no folder can be listed twice.
  std::vector<bool> kept(candidates.size(), true);
  if (any_link) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    for (const bool links : {false, true}) {
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].link != links) continue;
        const auto target = disk.target_identity(folder / candidates[i].entry.name);
        if (target && !seen.insert({target->device, target->inode}).second) kept[i] = false;
      }
    }
  }
  std::vector<platform::disk::DirEntry> out;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (kept[i]) out.push_back(std::move(candidates[i].entry));
  }
  return out;
}

// The folders listed in `folder` other than SavedVariables (any ASCII case).
std::vector<std::string> folders_in(Disk& disk, const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : folder_entries(disk, folder)) {
    if (!is_saved_variables(entry.name)) names.push_back(entry.name);
  }
  return names;
}

// Warns of an account folder whose name is not UTF-8.
void warn_unreadable_name(const fs::path& folder) {
  warn_once(folder, fmt::format("the account folder {} is left out: its name is not UTF-8, so its saved data "
                                "cannot be read",
                                folder.string()));
}

// The account folders listed in `folder`. One whose name is not UTF-8 is left
// out: its text names no folder, and every account path handed on must be real.
std::vector<std::string> account_folders_in(Disk& disk, const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : folder_entries(disk, folder)) {
    if (is_saved_variables(entry.name)) continue;
    if (entry.name_replaced) {
      warn_unreadable_name(folder / entry.name);
    } else {
      names.push_back(entry.name);
    }
  }
  return names;
}

fs::path accounts_folder(const fs::path& sempral_folder) { return sempral_folder / "WTF" / "Account"; }

bool any_same_path(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return same_path(p, path); });
}

}  // namespace

std::vector<AccountFile> saved_variables_path(Disk& disk, const std::vector<fs::path>& sempral_folders) {
  std::vector<AccountFile> files;
  for (const fs::path& folder : sempral_folders) {
    for (std::string& account : account_folders_in(disk, accounts_folder(folder))) {
      fs::path file = accounts_folder(folder) / account / "SavedVariables" / kSavedVariablesFile;
      files.push_back({folder, std::move(account), std::move(file)});
    }
  }
  return files;
}

AccountCharacters read_accounts(Disk& disk, const AccountFile& account) {
  AccountCharacters characters;
  const fs::path account_folder = accounts_folder(account.folder) / account.account;
  for (const std::string& realm : folders_in(disk, account_folder)) {
    for (const auto& entry : folder_entries(disk, account_folder / realm)) {
      if (disk.metadata(account_folder / realm / entry.name / kCharacterMarker)) {
        characters.insert(lower_case(entry.name));
      }
    }
  }
  return characters;
}

std::shared_ptr<const sync::saved::SavedData> merge_accounts(
    std::shared_ptr<const sync::saved::SavedData> data, const AccountCharacters& characters) {
  std::vector<std::string> foreign;
  for (const auto& [key, owner] : data->characters) {
    const sync::shape::ShapeObject* record = owner.record.if_object();
    const sync::shape::ShapeValue* name = record == nullptr ? nullptr : record->find("name");
    const std::string* text = name == nullptr ? nullptr : name->if_text();
    if (text == nullptr || !characters.contains(dashed(*text))) foreign.push_back(key);
  }
  if (foreign.empty()) return data;
  auto merged = std::make_shared<sync::saved::SavedData>(*data);
  for (const std::string& key : foreign) merged->characters.erase(key);
  sync::drop_under_pointers(merged->left_out, sync::character_pointers(foreign));
  return merged;
}

std::optional<fs::path> recorded_path_unless_listed(const std::string& key,
                                                    const std::vector<fs::path>& listed,
                                                    const PathByKey& recorded) {
  const auto found = recorded.find(key);
  if (found == recorded.end() || any_same_path(listed, found->second)) return std::nullopt;
  return found->second;
}

bool path_recorded(const std::string& key, const fs::path& path, const PathsByKey& copies,
                   const PathByKey& chosen, const PathByKey& synced) {
  if (const auto live = chosen.find(key); live != chosen.end()) return same_path(live->second, path);
  const auto listed = copies.find(key);
  if (listed == copies.end()) return true;
  const auto before = synced.find(key);
  if (before == synced.end()) return false;
  return any_same_path(listed->second, before->second) && same_path(before->second, path);
}

namespace detail {

std::optional<std::pair<std::string, fs::path>> drop_recorded_same_path(
    const PathByKey& synced, const std::vector<fs::path>& watched,
    const std::pair<std::string, std::vector<fs::path>>& entry) {
  const auto& [key, paths] = entry;
  if (paths.size() != 1) return std::nullopt;
  const fs::path& path = paths.front();
  const auto before = synced.find(key);
  if (before == synced.end()) return std::pair{key, path};
  if (same_path(before->second, path) || any_same_path(watched, before->second)) return std::nullopt;
  return std::pair{key, path};
}

}  // namespace detail
}  // namespace tessary::game
