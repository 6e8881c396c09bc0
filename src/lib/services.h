#pragma once
// Small objects through which the background subsystems ask the core and the
// game discovery about the game on this PC, without reaching into them. Each
// holds nothing that changes, so any thread may call it.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/app.h"
#include "game/folders.h"
#include "game/rescan_thread.h"
#include "platform/disk.h"
#include "platform/work.h"
#include "sync/chat/chatlog_watch.h"
#include "sync/inbox/inbox.h"
#include "sync/state/engine.h"
#include "update/state.h"

namespace tessary::lib::services {

// For the chat-log watch and the sim requests: where and whether the game runs.
class RunningGames final : public sync::chatlog_watch::RunningGames {
 public:
  RunningGames(game::ProcessList list, std::shared_ptr<platform::disk::Disk> disk);

  // The folders, in the given order, from which a game program runs; none
  // when the programs cannot be listed.
  std::vector<std::filesystem::path> running_wow_folders(
      const std::vector<std::filesystem::path>& folders) override;
  // Whether any game program runs; true, with a warning, when the programs
  // cannot be listed.
  bool is_wow_running() override;
  // Both from one list of the programs.
  Look look(const std::vector<std::filesystem::path>& folders) override;

 private:
  game::ProcessList list_;
  std::shared_ptr<platform::disk::Disk> disk_;
};

// For the addon manager and the sync engine: the chosen Sempral folders and a
// folder's build.
class FolderSettings final : public sync::ChosenFolders {
 public:
  FolderSettings(std::filesystem::path settings_file, std::shared_ptr<platform::disk::Disk> disk);

  // "sempralFolders", read afresh without the settings lock; empty while unset.
  std::vector<std::filesystem::path> sempral_folders() override;
  // From `loaded` when it was read from this object's own file; else afresh.
  std::vector<std::filesystem::path> sempral_folders_from(const std::filesystem::path& file,
                                                          const settings::Settings& loaded) override;
  // The folder's build when it is the supported one.
  std::optional<game::FlavorBuild> folder_build_info(const std::filesystem::path& folder);

 private:
  std::filesystem::path settings_file_;
  std::shared_ptr<platform::disk::Disk> disk_;
};

// For the writer of the data addon: the game folder's side of what it asks.
class GameProbe final : public sync::inbox::GameProbe {
 public:
  GameProbe(game::ProcessList list, std::shared_ptr<platform::disk::Disk> disk);

  // The interface line the data addon's table of contents begins with. None
  // when the addon's own .toc cannot be read (the addon is not installed);
  // else that .toc's interface line, unchanged; else build_interface_line.
  std::optional<std::string> interface_line(const std::filesystem::path& folder) override;
  // "## Interface: " and the folder's build number, none without one.
  std::optional<std::string> build_interface_line(const std::filesystem::path& folder);
  // Whether a game program runs directly from the folder; false when the
  // programs cannot be listed.
  bool wow_running_in(const std::filesystem::path& folder) override;
  // The same for several folders, from one list of the programs.
  bool wow_running_in_any(const std::vector<std::filesystem::path>& folders) override;

 private:
  game::ProcessList list_;
  std::shared_ptr<platform::disk::Disk> disk_;
};

// The uploads' part of a change of the game folders: the data addon is
// written into the current folders again. The addon thread and the folder
// search ask through this hook; the uploads register their refresh here once
// they run. Until then nothing is registered and a refresh asks nothing.
class InboxRefreshHook final : public game::rescan::InboxRefresh {
 public:
  void set(std::function<void()> refresh);
  // Answers whether a refresh was registered to ask.
  bool ask();
  void refresh_inbox() override { ask(); }

 private:
  std::mutex lock_;
  std::function<void()> refresh_;  // guarded by lock_
};

// For self-update: whether it may install a new version by itself now.
class UpdateHost final : public settings::update::UpdateHost {
 public:
  UpdateHost(dispatch::app::App& app, std::shared_ptr<RunningGames> games,
             platform::work::WorkGate& gate = platform::work::WorkGate::global());

  // The window "main" asked on the event loop's thread; false while there is
  // no window, true when the question fails.
  bool is_main_window_shown() override;
  // True when the programs cannot be listed: an install must never start
  // beside a game that may be running.
  bool is_wow_running() override;
  std::optional<platform::work::HoldGuard> try_hold_work() override;

 private:
  dispatch::app::App& app_;
  std::shared_ptr<RunningGames> games_;
  platform::work::WorkGate& gate_;
};

}  // namespace tessary::lib::services
