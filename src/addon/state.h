#pragma once
// What the addon manager knows while the program runs, shared by its thread,
// the addon commands, the folder views and the folder search. Nothing of it
// is stored: it starts empty at every start, and the next full round learns
// it again.
//
// The lock "the addon's state" is held only for short sections: copying or
// recording a field, and small file reads (the settings, a .toc, whether a
// folder exists). Never across a download, an extraction or an install.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "addon/downloads.h"
#include "addon/other_tools.h"
#include "core/io_error.h"
#include "game/folders.h"
#include "platform/disk.h"
#include "platform/lock.h"
#include "settings/channel.h"
#include "sync/state/engine.h"

namespace tessary::addon {

inline constexpr const char* kLogTarget = "tessary_lib::addon";
inline constexpr std::string_view kStateLockName = "the addon's state";

// What last happened to the addon in one folder. "updated" and "installed"
// are the restart notices: they hold only while the game's running state in
// the folder stays what it was when the install ended.
enum class NoticeKind {
  InstallFailed,
  UpdateFailed,
  ChecksumFailed,
  NotPutBack,
  TakeOverFailed,
  Offered,
  Updated,
  Installed
};

struct Notice {
  NoticeKind kind = NoticeKind::InstallFailed;
  // updateFailed: still installed; takeOverFailed: installed after the
  // failure, if anything; offered, updated, installed: the channel's version.
  std::optional<std::string> version;
  bool older = false;        // updated: the channel's version is older than the one replaced
  bool wow_running = false;  // updated: the game ran from the folder as it ended
  bool operator==(const Notice&) const = default;

  static Notice of(NoticeKind kind, std::optional<std::string> version = std::nullopt) {
    return Notice{.kind = kind, .version = std::move(version)};
  }
};

struct AddonRequest {
  std::filesystem::path folder;  // as the chosen Sempral folders hold it
  bool asked = false;            // the player asked; false for a retry the full check queued
  bool operator==(const AddonRequest&) const = default;
};

struct DownloadedRelease {
  std::string tag;
  Bytes archive;
};

// A release whose addon reads as another version than its tag once
// installed: that text stands for the tag in that folder, so the folder is
// not updated again and again to the same release.
struct MisreadRelease {
  std::string tag;
  std::string read;
  bool operator==(const MisreadRelease&) const = default;
};

// Every map and set is keyed by the folder's path key.
struct AddonState {
  std::vector<std::string> release_tags;
  std::optional<std::string> channel_release;
  std::optional<DownloadedRelease> downloaded_release;
  std::map<std::string, AddonRequest> install_requests;
  std::map<std::string, bool> remembered_holders;
  std::map<std::string, Notice> notices;
  std::set<std::string> checking;
  std::uint64_t generation = 0;
  std::map<std::string, MisreadRelease> misread;
};

// The addon manager's context: fixed at set-up, but the state.
class AddonWatcher {
 public:
  struct Parts {
    std::filesystem::path data_folder;
    std::shared_ptr<platform::disk::Disk> disk;
    std::shared_ptr<Downloads> downloads;
    std::shared_ptr<sync::ChosenFolders> folder_settings;
    game::ProcessList process_list;
    // Where other addon managers keep their files.
    ToolPlaces tool_places;
  };

  explicit AddonWatcher(Parts parts);
  AddonWatcher(const AddonWatcher&) = delete;
  AddonWatcher& operator=(const AddonWatcher&) = delete;

  const std::filesystem::path& config_path() const { return config_path_; }
  const std::filesystem::path& staging_root() const { return staging_root_; }
  const ToolPlaces& tool_places() const { return tool_places_; }
  platform::disk::Disk& disk() const { return *disk_; }
  Downloads& downloads() const { return *downloads_; }
  std::vector<std::filesystem::path> sempral_folders() const { return folder_settings_->sempral_folders(); }
  IoResult<std::vector<std::filesystem::path>> running_programs() const { return process_list_(); }

  platform::NamedLock<AddonState>::Guard lock() { return state_.lock(); }

 private:
  const std::filesystem::path config_path_;
  const std::filesystem::path staging_root_;
  const ToolPlaces tool_places_;
  const std::shared_ptr<platform::disk::Disk> disk_;
  const std::shared_ptr<Downloads> downloads_;
  const std::shared_ptr<sync::ChosenFolders> folder_settings_;
  const game::ProcessList process_list_;
  platform::NamedLock<AddonState> state_;
};

// "config.json" and "addon-update" joined to the data folder; an empty state.
std::shared_ptr<AddonWatcher> new_watcher(AddonWatcher::Parts parts);

// With the lock held: drops the folder's restart notice once the game's
// running state there is no longer the one it reported. Answers whether it
// was dropped.
bool settle_restart_notice(AddonState& state, const std::string& key, bool running);

// Whether any folder carries a restart notice.
bool has_pending_notice(AddonWatcher& watcher);

// The quick pass: settles every chosen folder's restart notice against the
// running programs. Lists nothing while no restart notice stands; a listing
// that fails changes nothing. Answers whether a notice was dropped.
bool note_running_games(AddonWatcher& watcher);

// Whether a chosen folder needs the player: it is missing, or an install into
// it failed. For the tray's mark.
bool follow_folders(AddonWatcher& watcher);

// Keeps the channel in the settings, then forgets the channel's release and
// turns every offer into a folder being checked, until the woken full round
// has decided it afresh.
IoStatus choose_channel(AddonWatcher& watcher, Channel channel);

// One round: the quick pass, or the full check. Answers whether the folders'
// notices may have changed (a full round always answers true).
bool round(AddonWatcher& watcher, bool quick);

}  // namespace tessary::addon
