#pragma once
// Which other addon manager, if any, keeps the addon in a game folder: WowUp
// (files in "WowUp" or "WowUp-CF") or the CurseForge app. Their own files are
// read as they lie and never written.
//
// On this system a manager keeps its files in one of several application-data
// folders: $APPDATA when set; the AppData\Roaming of each Wine system, since
// the Windows builds run there; and $XDG_CONFIG_HOME, where native builds
// keep theirs. A Wine system's files name Windows paths, so the game folder
// is compared in that system's Windows form ("X:\..." through each drive that
// holds it); paths in the host's own files are compared as written.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/wine.h"

namespace tessary::addon {

enum class ToolHolder { None, WowUp, CurseForge };

// "WowUp", "CurseForge"; empty for none.
std::string_view tool_name(ToolHolder holder);

// One application-data folder, with the texts the game folder is written as
// in the files under it.
struct ToolFolder {
  std::filesystem::path folder;
  std::vector<std::string> game_forms;
  bool operator==(const ToolFolder&) const = default;
};

// Where to look, fixed at set-up.
struct ToolPlaces {
  std::optional<std::filesystem::path> app_data = std::nullopt;       // $APPDATA
  std::function<std::vector<platform::wine::System>()> systems = {};  // the Wine systems, looked up afresh
  std::optional<std::filesystem::path> config_home = std::nullopt;    // $XDG_CONFIG_HOME or ~/.config
};

// The folders to ask for game folder G, in order: $APPDATA; each Wine
// system's AppData\Roaming, those whose drives hold G first; the host's
// configuration folder.
std::vector<ToolFolder> tool_folders(const ToolPlaces& places, const std::filesystem::path& game);

// "X:\..." for each drive of the system whose folder holds G, in drive order.
std::vector<std::string> windows_forms(const platform::wine::System& system,
                                       const std::filesystem::path& game);

// The same places with the Wine systems looked up now, once: asking about
// many game folders then walks no prefix and reads no drive map again.
ToolPlaces frozen(const ToolPlaces& places);

// The managers' files, each read and parsed at most once however many game
// folders are asked about: one view list reads a large CurseForge file once,
// not once per folder. A file that changes meanwhile is not seen until the
// next ToolFiles, so keep one only for one picture.
class ToolFiles {
 public:
  explicit ToolFiles(platform::disk::Disk& disk);
  ~ToolFiles();
  ToolFiles(const ToolFiles&) = delete;
  ToolFiles& operator=(const ToolFiles&) = delete;

  // WowUp is asked in every folder before CurseForge in any. Never fails: an
  // unreadable file or record only removes candidates.
  ToolHolder holder(const std::vector<ToolFolder>& folders);

  struct Folder;

 private:
  Folder& folder(const std::filesystem::path& path);

  platform::disk::Disk& disk_;
  std::map<std::filesystem::path, std::unique_ptr<Folder>> folders_;
};

// One question, every file read afresh.
ToolHolder other_tool_holder(platform::disk::Disk& disk, const std::vector<ToolFolder>& folders);

}  // namespace tessary::addon
