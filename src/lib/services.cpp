#include "lib/services.h"

#include <algorithm>
#include <utility>

#include "addon/toc.h"
#include "game/running.h"
#include "game/wow_folders.h"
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

FolderSettings::FolderSettings(fs::path settings_file, std::shared_ptr<platform::disk::Disk> disk)
    : settings_file_(std::move(settings_file)), disk_(std::move(disk)) {}

std::vector<fs::path> FolderSettings::sempral_folders() {
  return settings::load(*disk_, settings_file_).sempral_folders.value_or(std::vector<fs::path>{});
}

std::optional<game::FlavorBuild> FolderSettings::folder_build_info(const fs::path& folder) {
  return game::read_flavor_build(*disk_, folder);
}

GameProbe::GameProbe(game::ProcessList list, std::shared_ptr<platform::disk::Disk> disk)
    : list_(std::move(list)), disk_(std::move(disk)) {}

std::optional<std::string> GameProbe::interface_line(const fs::path& folder) {
  const std::optional<std::string> toc = addon::read_toc(*disk_, folder);
  if (!toc) return std::nullopt;
  if (auto line = addon::toc_interface(*toc)) return line;
  return build_interface_line(folder);
}

std::optional<std::string> GameProbe::build_interface_line(const fs::path& folder) {
  auto build = game::read_build_info(*disk_, folder);
  if (!build) return std::nullopt;
  return "## Interface: " + std::to_string(*build);
}

bool GameProbe::wow_running_in(const fs::path& folder) {
  auto programs = list_();
  return programs && addon::wow_runs_in(*programs, folder);
}

MissingChosenFolders::MissingChosenFolders(std::shared_ptr<FolderSettings> settings,
                                           std::shared_ptr<platform::disk::Disk> disk)
    : settings_(std::move(settings)), disk_(std::move(disk)) {}

bool MissingChosenFolders::follow_folders() {
  const std::vector<fs::path> chosen = settings_->sempral_folders();
  return std::any_of(chosen.begin(), chosen.end(),
                     [this](const fs::path& folder) { return !disk_->exists(folder); });
}

}  // namespace tessary::lib::services
