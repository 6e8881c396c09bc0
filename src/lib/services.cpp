/*
 * Adapters that answer other subsystems' questions from a process list, the settings file or a
 * game folder, keeping no answers themselves. When the programs cannot be listed, questions about
 * folders yield nothing or false, while look() reports a game as running. InboxRefreshHook differs
 * in holding changeable state: set() replaces its callback under a lock and ask() calls a copy of
 * it.
 */
#include "lib/services.h"

#include <algorithm>
#include <utility>

#include "addon/toc.h"
#include "dispatch/window.h"
#include "game/running.h"
#include "game/wow_folders.h"
#include "platform/log.h"
#include "settings/settings.h"

namespace tessary::lib::services {

namespace fs = std::filesystem;

RunningGames::RunningGames(game::ProcessList list, std::shared_ptr<platform::disk::Disk> disk)
    : list_(std::move(list)), disk_(std::move(disk)) {}

std::vector<fs::path> RunningGames::running_wow_folders(const std::vector<fs::path>& folders) {
  auto programs = list_();
  if (!programs) return {};
  return game::rescan::folders_with_running_wow(folders, *programs);
}

bool RunningGames::is_wow_running() { return game::wow_running(list_, *disk_); }

RunningGames::Look RunningGames::look(const std::vector<fs::path>& folders) {
  auto programs = list_();
  if (!programs) {
    log::warn("tessary_lib::game", "the running programs could not be listed: {}", programs.error().message);
    // The folders stay empty but the flag is true, so the caller learns that a game may be running
    // somewhere unknown.
    return Look{{}, true};
  }
  // Both answers come from the same list, so a game starting in between cannot make them disagree.
  return Look{game::rescan::folders_with_running_wow(folders, *programs),
              game::is_wow_program_among(*disk_, *programs)};
}

FolderSettings::FolderSettings(fs::path settings_file, std::shared_ptr<platform::disk::Disk> disk)
    : settings_file_(std::move(settings_file)), disk_(std::move(disk)) {}

std::vector<fs::path> FolderSettings::sempral_folders() {
  return settings::load(*disk_, settings_file_).sempral_folders.value_or(std::vector<fs::path>{});
}

std::vector<fs::path> FolderSettings::sempral_folders_from(const fs::path& file,
                                                           const settings::Settings& loaded) {
  // Paths compare by their text, without asking the disk: another spelling of the same file only
  // costs a fresh read.
  if (file != settings_file_) return sempral_folders();
  return loaded.sempral_folders.value_or(std::vector<fs::path>{});
}

std::optional<game::FlavorBuild> FolderSettings::folder_build_info(const fs::path& folder) {
  return game::read_flavor_build(*disk_, folder);
}

GameProbe::GameProbe(game::ProcessList list, std::shared_ptr<platform::disk::Disk> disk)
    : list_(std::move(list)), disk_(std::move(disk)) {}

std::optional<std::string> GameProbe::interface_line(const fs::path& folder) {
  const std::optional<std::string> toc = addon::read_toc(*disk_, folder);
  // An unreadable .toc ends here and never falls back to the build number; only a .toc without an
  // interface line does.
  if (!toc) return std::nullopt;
  if (auto line = addon::toc_interface(*toc)) return line;
  return build_interface_line(folder);
}

std::optional<std::string> GameProbe::build_interface_line(const fs::path& folder) {
  auto build = game::read_build_info(*disk_, folder);
  if (!build) return std::nullopt;
  // A build number of 110207 gives "## Interface: 110207".
  return "## Interface: " + std::to_string(*build);
}

bool GameProbe::wow_running_in(const fs::path& folder) { return wow_running_in_any({folder}); }

bool GameProbe::wow_running_in_any(const std::vector<fs::path>& folders) {
  // Answers before the programs are listed, as no folder could match.
  if (folders.empty()) return false;
  auto programs = list_();
  return programs && std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
           return addon::wow_runs_in(*programs, folder);
         });
}

void InboxRefreshHook::set(std::function<void()> refresh) {
  std::lock_guard hold(lock_);
  refresh_ = std::move(refresh);
}

bool InboxRefreshHook::ask() {
  std::function<void()> refresh;
  {
    // Only the copy is made under the lock. The callback runs after its release, so it may call
    // set() or ask() itself without deadlock; a callback replaced meanwhile can still run once
    // more.
    std::lock_guard hold(lock_);
    refresh = refresh_;
  }
  if (!refresh) return false;
  refresh();
  return true;
}

UpdateHost::UpdateHost(dispatch::app::App& app, std::shared_ptr<RunningGames> games,
                       platform::work::WorkGate& gate)
    : app_(app), games_(std::move(games)), gate_(gate) {}

bool UpdateHost::is_main_window_shown() {
  // The local shared pointer keeps the handle alive during the question, even if the app drops its
  // own.
  std::shared_ptr<shell::AppHandle> windows = app_.windows();
  return windows != nullptr && shell::is_main_window_shown(*windows);
}

bool UpdateHost::is_wow_running() { return games_->is_wow_running(); }

std::optional<platform::work::HoldGuard> UpdateHost::try_hold_work() { return gate_.try_hold(); }

}  // namespace tessary::lib::services
