#pragma once
// The settings changes, one step for each kind. Each is a whole
// read-change-write under the process-wide settings lock (settings::change):
// it rereads the file, so changes made at the same time from different
// threads never undo each other; it writes the whole record even when the
// change left it as it was; and it answers the record as written, or the
// error of the read, the writer (invalid-data kind) or the write. Apart from
// the warnings of a file that does not parse, the steps log nothing: each
// caller reports a failure in its own words.
//
// Folder lists compare entries by game::folder_key ("wowFolders",
// "sempralFolders", "seenSempralFolders"); the addon lists and the keys of
// "chatLogNotNow" by game::path_key.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "platform/disk.h"
#include "settings/channel.h"
#include "settings/settings.h"

namespace tessary::settings {

using platform::disk::Disk;

// Appends `folder` to "wowFolders" unless an entry has its folder key.
IoResult<Settings> keep_picked_wow_folder(Disk& disk, const std::filesystem::path& path,
                                          const std::filesystem::path& folder);

// Sets "updateAutomatically".
IoResult<Settings> keep_update_automatically(Disk& disk, const std::filesystem::path& path, bool on);

// While "seenSempralFolders" is unset: sets it to the entries of
// "sempralFolders" (none when that is unset too), each added by folder key.
// Once it is set, even to an empty list: no change.
IoResult<Settings> keep_seen_sempral_folders(Disk& disk, const std::filesystem::path& path);

// The answer to the offer of a newly found folder. Adds `folder` (by folder
// key) to "seenSempralFolders" when that is set, then, when `sync` is true,
// to "sempralFolders" when that is set. An unset list stays unset.
IoResult<Settings> keep_offer_answer(Disk& disk, const std::filesystem::path& path,
                                     const std::filesystem::path& folder, bool sync);

struct ChosenFoldersKept {
  Settings settings;  // as written
  bool first_choice = false;
};

// The user's choice of folders to sync. `first_choice` is true exactly when
// "sempralFolders" was unset before. "sempralFolders" becomes `chosen` as
// given. "seenSempralFolders" (made an empty list when unset) gets, each by
// folder key: the previous "sempralFolders", then `chosen`, then, only when
// both lists were unset before, `found` (the folders of the last search).
IoResult<ChosenFoldersKept> keep_chosen_folders(Disk& disk, const std::filesystem::path& path,
                                                const std::vector<std::filesystem::path>& found,
                                                const std::vector<std::filesystem::path>& chosen);

// Removes the entry `wow_folder_key` (a path key) from "chatLogNotNow".
IoResult<Settings> keep_chat_log_trimmed(Disk& disk, const std::filesystem::path& path,
                                         std::string_view wow_folder_key);

// Sets the entry of "chatLogNotNow" under the folder's path key to `size`.
IoResult<Settings> keep_chat_log_not_now(Disk& disk, const std::filesystem::path& path,
                                         const std::filesystem::path& wow_folder, std::uint64_t size);

// Sets "addonChannel".
IoResult<Settings> keep_addon_channel(Disk& disk, const std::filesystem::path& path, addon::Channel channel);

// Sets "askBeforeUpdatingAddon".
IoResult<Settings> keep_ask_before_updating(Disk& disk, const std::filesystem::path& path, bool ask);

// Appends `folder` to "addonFolders" (unchecked: callers only pass a folder not
// listed there yet) and removes every entry naming the same folder from
// "otherToolFolders".
IoResult<Settings> keep_addon_folder(Disk& disk, const std::filesystem::path& path,
                                     const std::filesystem::path& folder);

// Removes every entry naming `folder` from "addonFolders", then appends it to
// "otherToolFolders" unless an entry there names it.
IoResult<Settings> keep_other_tool_folder(Disk& disk, const std::filesystem::path& path,
                                          const std::filesystem::path& folder);

// Sets the entry of "livePaths" under `install_id`.
IoResult<Settings> keep_live_path(Disk& disk, const std::filesystem::path& path, std::string_view install_id,
                                  const std::filesystem::path& live);

// Puts every entry of `paths` into "syncedPaths", replacing those under the
// same install id; the others stay.
IoResult<Settings> keep_synced_paths(Disk& disk, const std::filesystem::path& path,
                                     const std::map<std::string, std::filesystem::path>& paths);

// Sets "accountsRead" to true.
IoResult<Settings> keep_accounts_read(Disk& disk, const std::filesystem::path& path);

// Sets the answer under the member and the install in "uploadAnswers".
IoResult<Settings> keep_upload_answer(Disk& disk, const std::filesystem::path& path,
                                      std::string_view member_id, std::string_view install_id, bool answer);

}  // namespace tessary::settings
