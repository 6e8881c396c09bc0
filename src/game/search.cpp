/*
 * Gathers paths where the game may be installed and reduces them to one entry per folder. Paths
 * read from a system's files are Windows paths and go through wine::to_host before they join the
 * candidates. Whether a candidate really holds the game is not tested in find_wow_folders;
 * check_picked_folder leaves that to read_wow_folders, and itself runs in a fixed order: recognise
 * the pick, keep it, then search.
 */
#include "game/search.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/path_key.h"
#include "game/files.h"
#include "game/product_db.h"
#include "game/wow_folders.h"

namespace tessary::game {
namespace {

namespace fs = std::filesystem;
using platform::disk::Disk;
using platform::disk::FileType;
namespace wine = platform::wine;

void append_product_db_paths(Disk& disk, const wine::System& system, std::vector<fs::path>& candidates) {
  if (!system.program_data) return;
  const auto bytes =
      read_capped(disk, wine::join_windows(disk, *system.program_data, kProductDb), kDataFileLimit);
  if (!bytes) return;
  for (const std::string& path : product_db_install_paths(*bytes)) {
    // A path that to_host cannot place on this machine is skipped, and the remaining ones still
    // count.
    if (auto host = wine::to_host(disk, system, path)) candidates.push_back(std::move(*host));
  }
}

void append_battle_net_folder(Disk& disk, const wine::System& system, std::vector<fs::path>& candidates) {
  if (!system.app_data) return;
  const auto bytes =
      read_capped(disk, wine::join_windows(disk, *system.app_data, kBattleNetConfig), kInfoFileLimit);
  if (!bytes) return;
  const auto install = battle_net_default_install_path(*bytes);
  if (!install) return;
  const auto folder = battle_net_wow_folder(*install);
  if (!folder) return;
  if (auto host = wine::to_host(disk, system, *folder)) candidates.push_back(std::move(*host));
}

}  // namespace

DataFolders data_folders(const std::vector<fs::path>& known, wine::Systems& systems) {
  return DataFolders{known, systems.list()};
}

DataFolders data_folders(const std::vector<fs::path>& known) {
  return data_folders(known, wine::host_systems());
}

std::vector<fs::path> find_wow_folders(Disk& disk, const DataFolders& bases) {
  std::vector<fs::path> candidates = bases.known;
  // Two separate loops keep the order of sources across systems: the database paths of every
  // system come before the first path from a client configuration.
  for (const wine::System& system : bases.systems) append_product_db_paths(disk, system, candidates);
  for (const wine::System& system : bases.systems) append_battle_net_folder(disk, system, candidates);
  for (const wine::System& system : bases.systems) {
    for (const wine::Drive& drive : system.drives) {
      if (!drive.fixed) continue;
      for (std::string_view usual : kUsualInstallFolders) {
        candidates.push_back(wine::join_windows(disk, drive.root, usual));
      }
    }
  }

  // One folder reached through a link and directly (~/.steam/steam is a link
  // to ~/.local/share/Steam) has two keys: it counts once, by where it leads.
  std::vector<fs::path> merged;
  std::unordered_set<std::string> keys;
  std::set<std::pair<std::uint64_t, std::uint64_t>> folders;
  for (const fs::path& candidate : candidates) {
    fs::path tidied = tidy_path(candidate);
    // The key test comes first, so a repeated path costs no disk access.
    if (!keys.insert(folder_key(tidied)).second) continue;
    // The "." makes the last component resolve too, should it be a link.
    if (const auto identity = disk.identity(tidied / ".");
        identity && identity->type == FileType::Directory) {
      // A second path to the same device and inode is dropped and the earlier one stays. A
      // candidate without a directory identity skips this test and is kept, judged by its key
      // alone.
      if (!folders.insert({identity->device, identity->inode}).second) continue;
    }
    merged.push_back(std::move(tidied));
  }
  return merged;
}

std::optional<std::string> battle_net_default_install_path(std::span<const std::uint8_t> bytes) {
  const auto config = parse_json(bytes);
  if (!config) return std::nullopt;
  static const nlohmann::json::json_pointer kPointer("/Client/Install/DefaultInstallPath");
  // Tested first because at() throws when the pointer leads nowhere; likewise is_string() must
  // come before get_ref(), which throws on another type.
  if (!config->contains(kPointer)) return std::nullopt;
  const nlohmann::json& value = config->at(kPointer);
  if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> battle_net_wow_folder(std::string_view default_install_path) {
  std::string folder(default_install_path);
  std::replace(folder.begin(), folder.end(), '/', '\\');
  // With nothing but separators, or an empty text, the search gives npos, and npos + 1 wraps to 0,
  // so the whole text is erased.
  folder.erase(folder.find_last_not_of('\\') + 1);
  // "D:/" has become "D:" by now and gets its root back as "D:\", since a drive letter alone would
  // mean that drive's current folder.
  if (folder.size() == 2 && folder[1] == ':') folder.push_back('\\');
  // The same test as the database's paths: a relative or odd path would be
  // joined to some folder of ours instead.
  if (!is_drive_path(folder)) return std::nullopt;
  // A root already ends in a separator and gets no second one: "D:\" gives "D:\World of Warcraft",
  // and "D:\Games" gives "D:\Games\World of Warcraft".
  if (!folder.ends_with('\\')) folder.push_back('\\');
  return folder + "World of Warcraft";
}

fs::path curseforge_instances_path(const fs::path& base) {
  return base / "CurseForge" / "agent" / "GameInstances" / "AddonGameInstance.json";
}

Result<PickAnswer, IoError> check_picked_folder(Disk& disk, const fs::path& settings_file,
                                                const fs::path& picked, const KeepPickedWowFolder& keep,
                                                const BasesFunction& bases) {
  const auto wow_folder = flavor_of_folder(disk, picked);
  if (!wow_folder) return PickAnswer{NotWowFolder{}};
  // Kept before the search, whose bases are built from the list as written, so the new folder is
  // among the candidates.
  const auto known = keep(disk, settings_file, *wow_folder);
  if (!known) return fail(known.error());
  const auto candidates = find_wow_folders(disk, bases(*known));
  return PickAnswer{PickedWowFolder{*wow_folder, rescan::read_wow_folders(disk, candidates)}};
}

}  // namespace tessary::game
