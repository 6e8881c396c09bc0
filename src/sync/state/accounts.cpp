#include "sync/state/accounts.h"

#include <algorithm>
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

// The folders listed in `folder` other than SavedVariables (any ASCII case).
std::vector<std::string> folders_in(Disk& disk, const fs::path& folder) {
  std::vector<std::string> names;
  const auto entries = disk.read_dir(folder);
  if (!entries) return names;
  for (const auto& entry : *entries) {
    if (entry.is_dir && !is_saved_variables(entry.name)) names.push_back(entry.name);
  }
  return names;
}

// Warns of an account folder whose name is not UTF-8, once per process for
// each: the listing is made every few seconds.
void warn_unreadable_name(const fs::path& folder) {
  static std::mutex lock;
  static std::set<std::string> warned;
  {
    std::lock_guard hold(lock);
    if (!warned.insert(folder.string()).second) return;
  }
  log::warn("tessary_lib::game::accounts",
            "the account folder {} is left out: its name is not UTF-8, so its saved data cannot be read",
            folder.string());
}

// The account folders listed in `folder`. One whose name is not UTF-8 is left
// out: its text names no folder, and every account path handed on must be real.
std::vector<std::string> account_folders_in(Disk& disk, const fs::path& folder) {
  std::vector<std::string> names;
  const auto entries = disk.read_dir(folder);
  if (!entries) return names;
  for (const auto& entry : *entries) {
    if (!entry.is_dir || is_saved_variables(entry.name)) continue;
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
    const auto entries = disk.read_dir(account_folder / realm);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.is_dir && disk.metadata(account_folder / realm / entry.name / kCharacterMarker)) {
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
