/*
 * Carries out each settings change as a small lambda that edits the record in memory while
 * settings::change runs it, so a failure inside that call comes back to the caller unchanged. The
 * folder steps share three helpers: one merges lists entry by entry through game::add_path, the
 * other two compare by game::path_key. Several steps edit two lists in one lambda, so that both
 * edits land in the same write.
 */
#include "settings/changes.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/path_key.h"

namespace tessary::settings {

namespace fs = std::filesystem;

namespace {

void add_all(std::vector<fs::path>& list, const std::vector<fs::path>& paths) {
  // Adding one at a time also folds together entries within `paths` that share a key.
  for (const fs::path& path : paths) game::add_path(list, path);
}

// Every entry that names the same folder as `folder`, by path key.
void remove_same_folder(std::vector<fs::path>& list, const fs::path& folder) {
  const std::string key = game::path_key(folder);
  std::erase_if(list, [&](const fs::path& entry) { return game::path_key(entry) == key; });
}

bool holds_same_folder(const std::vector<fs::path>& list, const fs::path& folder) {
  const std::string key = game::path_key(folder);
  return std::any_of(list.begin(), list.end(),
                     [&](const fs::path& entry) { return game::path_key(entry) == key; });
}

}  // namespace

IoResult<Settings> keep_picked_wow_folder(Disk& disk, const fs::path& path, const fs::path& folder) {
  return change(disk, path, [&](Settings& s) { game::add_path(s.wow_folders, folder); });
}

IoResult<Settings> keep_update_automatically(Disk& disk, const fs::path& path, bool on) {
  return change(disk, path, [&](Settings& s) { s.update_automatically = on; });
}

IoResult<Settings> keep_seen_sempral_folders(Disk& disk, const fs::path& path) {
  return change(disk, path, [&](Settings& s) {
    if (s.seen_sempral_folders) return;
    // The list now exists even if nothing is added to it, so a later call stops at the check
    // above.
    auto& seen = s.seen_sempral_folders.emplace();
    if (s.sempral_folders) add_all(seen, *s.sempral_folders);
  });
}

IoResult<Settings> keep_offer_answer(Disk& disk, const fs::path& path, const fs::path& folder, bool sync) {
  return change(disk, path, [&](Settings& s) {
    if (s.seen_sempral_folders) game::add_path(*s.seen_sempral_folders, folder);
    if (sync && s.sempral_folders) game::add_path(*s.sempral_folders, folder);
  });
}

IoResult<ChosenFoldersKept> keep_chosen_folders(Disk& disk, const fs::path& path,
                                                const std::vector<fs::path>& found,
                                                const std::vector<fs::path>& chosen) {
  // Lives outside the lambda because change hands back only the record.
  bool first_choice = false;
  auto kept = change(disk, path, [&](Settings& s) {
    // Both flags must be taken before the lines below, which leave both lists set.
    first_choice = !s.sempral_folders.has_value();
    const bool nothing_seen = first_choice && !s.seen_sempral_folders.has_value();
    // The old list is kept for the merge. With sempral [A, B], seen [A] and chosen [B, C], sempral
    // becomes [B, C] and seen becomes [A, B, C], so the dropped A still counts as seen.
    std::optional<std::vector<fs::path>> previous = std::exchange(s.sempral_folders, chosen);
    auto& seen = s.seen_sempral_folders ? *s.seen_sempral_folders : s.seen_sempral_folders.emplace();
    if (previous) add_all(seen, *previous);
    add_all(seen, chosen);
    // With both lists unset, found [A, B] and chosen [A], seen becomes [A, B]. In other cases a
    // found folder that was not chosen is not added here.
    if (nothing_seen) add_all(seen, found);
  });
  if (!kept) return fail(std::move(kept.error()));
  return ChosenFoldersKept{std::move(*kept), first_choice};
}

IoResult<Settings> keep_chat_log_trimmed(Disk& disk, const fs::path& path, std::string_view wow_folder_key) {
  return change(disk, path, [&](Settings& s) {
    // The key is matched exactly, so it must be what game::path_key gives, as
    // keep_chat_log_not_now stores it. An absent key leaves the map as it is.
    if (auto entry = s.chat_log_not_now.find(std::string(wow_folder_key)); entry != s.chat_log_not_now.end())
      s.chat_log_not_now.erase(entry);
  });
}

IoResult<Settings> keep_chat_log_not_now(Disk& disk, const fs::path& path, const fs::path& wow_folder,
                                         std::uint64_t size) {
  return change(disk, path,
                [&](Settings& s) { s.chat_log_not_now.insert_or_assign(game::path_key(wow_folder), size); });
}

IoResult<Settings> keep_addon_channel(Disk& disk, const fs::path& path, addon::Channel channel) {
  return change(disk, path, [&](Settings& s) { s.addon_channel = channel; });
}

IoResult<Settings> keep_ask_before_updating(Disk& disk, const fs::path& path, bool ask) {
  return change(disk, path, [&](Settings& s) { s.ask_before_updating_addon = ask; });
}

IoResult<Settings> keep_addon_folder(Disk& disk, const fs::path& path, const fs::path& folder) {
  return change(disk, path, [&](Settings& s) {
    s.addon_folders.push_back(folder);
    remove_same_folder(s.other_tool_folders, folder);
  });
}

IoResult<Settings> keep_other_tool_folder(Disk& disk, const fs::path& path, const fs::path& folder) {
  return change(disk, path, [&](Settings& s) {
    remove_same_folder(s.addon_folders, folder);
    // An entry already there keeps its spelling and its place in the list.
    if (!holds_same_folder(s.other_tool_folders, folder)) s.other_tool_folders.push_back(folder);
  });
}

IoResult<Settings> keep_live_path(Disk& disk, const fs::path& path, std::string_view install_id,
                                  const fs::path& live) {
  return change(disk, path,
                [&](Settings& s) { s.live_paths.insert_or_assign(std::string(install_id), live); });
}

IoResult<Settings> keep_synced_paths(Disk& disk, const fs::path& path,
                                     const std::map<std::string, fs::path>& paths) {
  return change(disk, path, [&](Settings& s) {
    for (const auto& [install_id, synced] : paths) s.synced_paths.insert_or_assign(install_id, synced);
  });
}

IoResult<Settings> keep_accounts_read(Disk& disk, const fs::path& path) {
  return change(disk, path, [](Settings& s) { s.accounts_read = true; });
}

IoResult<Settings> keep_upload_answer(Disk& disk, const fs::path& path, std::string_view member_id,
                                      std::string_view install_id, bool answer) {
  return change(disk, path, [&](Settings& s) {
    // Indexing creates an empty map for a member without answers. Given m1 with i1 true, answering
    // false for i2 keeps i1 and adds i2; answering again for i1 replaces its value.
    s.upload_answers[std::string(member_id)].insert_or_assign(std::string(install_id), answer);
  });
}

}  // namespace tessary::settings
