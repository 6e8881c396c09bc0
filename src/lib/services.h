#pragma once
// Small objects through which the background subsystems ask the core and the
// game discovery about the game on this PC, without reaching into them. Each
// holds nothing that changes, so any thread may call it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/folders.h"
#include "game/rescan_thread.h"
#include "platform/disk.h"
#include "sync/state/engine.h"

namespace tessary::lib::services {

// For the chat-log watch and the sim requests: where and whether the game runs.
class RunningGames {
 public:
  RunningGames(game::ProcessList list, std::shared_ptr<platform::disk::Disk> disk);

  // The folders, in the given order, from which a game program runs; none
  // when the programs cannot be listed.
  std::vector<std::filesystem::path> running_wow_folders(const std::vector<std::filesystem::path>& folders);
  // Whether any game program runs; true, with a warning, when the programs
  // cannot be listed.
  bool is_wow_running();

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
  // The folder's build when it is the supported one.
  std::optional<game::FlavorBuild> folder_build_info(const std::filesystem::path& folder);

 private:
  std::filesystem::path settings_file_;
  std::shared_ptr<platform::disk::Disk> disk_;
};

// For the writer of the data addon: the game folder's side of what it asks.
class GameProbe {
 public:
  GameProbe(game::ProcessList list, std::shared_ptr<platform::disk::Disk> disk);

  // The interface line the data addon's table of contents begins with. None
  // when the addon's own .toc cannot be read (the addon is not installed);
  // else that .toc's interface line, unchanged; else build_interface_line.
  std::optional<std::string> interface_line(const std::filesystem::path& folder);
  // "## Interface: " and the folder's build number, none without one.
  std::optional<std::string> build_interface_line(const std::filesystem::path& folder);
  // Whether a game program runs directly from the folder; false when the
  // programs cannot be listed.
  bool wow_running_in(const std::filesystem::path& folder);

 private:
  game::ProcessList list_;
  std::shared_ptr<platform::disk::Disk> disk_;
};

// The folder search's question to the addon manager until that runs: a
// chosen folder needs the player exactly when it is missing on disk, the
// half of the addon manager's answer that needs no state of its own.
class MissingChosenFolders final : public game::rescan::AddonFolders {
 public:
  MissingChosenFolders(std::shared_ptr<FolderSettings> settings, std::shared_ptr<platform::disk::Disk> disk);
  bool follow_folders() override;

 private:
  std::shared_ptr<FolderSettings> settings_;
  std::shared_ptr<platform::disk::Disk> disk_;
};

}  // namespace tessary::lib::services
