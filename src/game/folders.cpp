/*
 * Works out which folders belong to the game from the text of ".build.info" and ".flavor.info",
 * read anew through the caller's Disk on each call. build_in_table is the shared core: it takes
 * the product code from a flavour folder and looks that product up in a build table.
 * read_sempral_folder is handed the table's text, so one read can serve a whole listing, while
 * read_flavor_build and read_build_info start from a flavour folder and fetch the table above it.
 * wow_running applies the same folder tests to the paths of running programs.
 */
#include "game/folders.h"

#include <algorithm>
#include <array>

#include "core/lower_case.h"
#include "core/path_key.h"
#include "game/build_info.h"
#include "game/files.h"
#include "game/wow_folders.h"
#include "platform/log.h"

namespace tessary::game {
namespace {

namespace fs = std::filesystem;
using platform::disk::Disk;

constexpr std::string_view kBuildInfo = ".build.info";
constexpr std::string_view kFlavorInfo = ".flavor.info";
constexpr std::string_view kCrashReporter = "blizzarderror.exe";

// The game's programs, lower-cased.
constexpr std::array<std::string_view, 7> kGamePrograms = {
    "wow.exe", "wow-64.exe", "wowclassic.exe", "wowb.exe", "wowt.exe", "wowclassicb.exe", "wowclassict.exe",
};

// Whether a lower-cased file name is a program that may be the game's.
bool is_other_program(std::string_view lowered) {
  return lowered.ends_with(".exe") && lowered != kCrashReporter;
}

// Whether the folder has a flavour folder's name and ".flavor.info", and the
// folder above it holds a World of Warcraft build table. The flavour file is
// only looked for, not read.
bool is_flavor_folder_of_wow(Disk& disk, const fs::path& folder) {
  const fs::path parent = folder.parent_path();
  // The tests run from cheapest to dearest: the name needs no disk access, and the build table is
  // read only once ".flavor.info" is known to exist.
  return is_flavor_folder_name(path_text(folder.filename())) && !parent.empty() &&
         disk.exists(folder / kFlavorInfo) && build_info_at(disk, parent).has_value();
}

// The flavour folder's product code and that product's version in the build table.
std::optional<FlavorBuild> build_in_table(Disk& disk, const fs::path& flavor_folder, std::string_view table) {
  const auto flavor = read_text(disk, flavor_folder / kFlavorInfo);
  if (!flavor) return std::nullopt;
  // The product code is the key into the table, so a flavour file without one ends the search
  // before the table is looked at.
  auto product = flavor_product(*flavor);
  if (!product) return std::nullopt;
  auto version = build_version(table, *product);
  if (!version) return std::nullopt;
  return FlavorBuild{std::move(*product), std::move(*version)};
}

// The same against the build table in the folder above.
std::optional<FlavorBuild> flavor_and_version(Disk& disk, const fs::path& flavor_folder) {
  const fs::path parent = flavor_folder.parent_path();
  // A bare name such as "_x_" has an empty parent, and joining that with ".build.info" would look
  // in the process's current directory instead.
  if (parent.empty()) return std::nullopt;
  const auto table = read_text(disk, parent / kBuildInfo);
  if (!table) return std::nullopt;
  return build_in_table(disk, flavor_folder, *table);
}

// A version that yields no interface number counts as unsupported.
bool is_supported(const FlavorBuild& build) {
  const auto number = interface_number(build.version);
  return number && is_supported_interface(*number);
}

// The first file listed in the folder whose name ends in ".exe", other than
// the crash reporter.
std::optional<std::string> program_in(Disk& disk, const fs::path& folder) {
  const auto entries = disk.read_dir(folder);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    // Only the comparison uses lower case; the answer keeps the listed spelling. A listing of
    // "BlizzardError.exe", "Wow.exe" gives "Wow.exe".
    if (!entry.is_dir && is_other_program(lower_case(entry.name))) return entry.name;
  }
  return std::nullopt;
}

}  // namespace

bool is_flavor_folder_name(std::string_view name) {
  // The length test rules out "_" and "__": a lone "_" both starts and ends with the same
  // character. "_a_" is the shortest name that passes.
  return name.size() > 2 && name.starts_with('_') && name.ends_with('_');
}

std::optional<std::string> build_info_at(Disk& disk, const fs::path& folder) {
  auto text = read_text(disk, folder / kBuildInfo);
  if (!text || !is_wow_build_table(*text)) return std::nullopt;
  return text;
}

std::optional<FlavorBuild> read_flavor_build(Disk& disk, const fs::path& flavor_folder) {
  auto build = flavor_and_version(disk, flavor_folder);
  if (!build || !is_supported(*build)) return std::nullopt;
  return build;
}

std::optional<std::uint32_t> read_build_info(Disk& disk, const fs::path& flavor_folder) {
  const auto build = flavor_and_version(disk, flavor_folder);
  if (!build) return std::nullopt;
  return interface_number(build->version);
}

std::optional<fs::path> flavor_of_folder(Disk& disk, const fs::path& picked) {
  const fs::path folder = tidy_path(picked);
  // The folder's own build table is tried first, so a folder that holds one stands for itself even
  // when its name looks like a flavour folder's. Otherwise "D:/Games/_x_" can answer "D:/Games".
  if (build_info_at(disk, folder)) return folder;
  if (is_flavor_folder_of_wow(disk, folder)) return folder.parent_path();
  return std::nullopt;
}

std::optional<SempralFolder> read_sempral_folder(const fs::path& wow_folder, std::string_view build_table,
                                                 Disk& disk, const platform::disk::DirEntry& entry) {
  const fs::path path = wow_folder / entry.name;
  // The entry's kind is not tested here: a plain file has no ".flavor.info" beneath it, so the
  // read fails and the entry drops out.
  auto build = build_in_table(disk, path, build_table);
  if (!build || !is_supported(*build)) return std::nullopt;
  // A missing program does not disqualify the folder; its executable is then simply none.
  return SempralFolder{entry.name, path, std::move(build->product), std::move(build->version),
                       program_in(disk, path)};
}

std::optional<WowFolder> read_wow_folder(Disk& disk, const fs::path& path) {
  const auto table = build_info_at(disk, path);
  if (!table) return std::nullopt;
  const auto entries = disk.read_dir(path);
  if (!entries) return WowFolder{path, {}};
  return WowFolder{path, rescan::sempral_folders_in(*entries, {disk, path, *table})};
}

bool is_wow_program_among(Disk& disk, const std::vector<fs::path>& programs) {
  for (const fs::path& program : programs) {
    // An empty path, or one ending in a separator, names no program.
    if (!program.has_filename()) continue;
    const std::string lowered = lower_case(path_text(program.filename()));
    if (std::find(kGamePrograms.begin(), kGamePrograms.end(), lowered) != kGamePrograms.end()) return true;
    // Reached only by names outside kGamePrograms, so the disk is touched only for other ".exe"
    // files. The folder test keeps unrelated programs from counting as the game.
    if (is_other_program(lowered) && is_flavor_folder_of_wow(disk, program.parent_path())) return true;
  }
  return false;
}

bool wow_running(const ProcessList& list, Disk& disk) {
  const auto programs = list();
  if (!programs) {
    log::warn("tessary_lib::game", "the running programs could not be listed: {}", programs.error().message);
    return true;
  }
  return is_wow_program_among(disk, *programs);
}

}  // namespace tessary::game
