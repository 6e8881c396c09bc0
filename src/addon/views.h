#pragma once
// What the screens show of the addon in every chosen Sempral folder: who
// keeps it there, which version lies there, what last happened and whether
// work on it is under way. Computed afresh on every request; nothing here
// changes a file or the state.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "addon/other_tools.h"
#include "addon/state.h"
#include "game/folders.h"
#include "settings/settings.h"

namespace tessary::addon {

struct AddonHolder {
  enum class Kind { NotInstalled, Tessary, OtherTool };
  Kind kind = Kind::NotInstalled;
  ToolHolder tool = ToolHolder::None;  // otherTool: the manager that claims the folder
  bool kept = false;                   // otherTool: the player left the addon to it
  bool operator==(const AddonHolder&) const = default;
};

struct AddonFolderView {
  std::filesystem::path path;          // as the chosen Sempral folders hold it
  std::optional<std::string> version;  // none: no readable .toc; "": no version line
  AddonHolder holder;
  std::optional<Notice> notice;
  bool busy = false;
  bool checking = false;
  bool gone = false;
  std::optional<game::FlavorBuild> game;
  bool operator==(const AddonFolderView&) const = default;
};

// What one picture is made of besides the folder itself: the settings read
// once, the state behind its lock, and the other managers' files and the
// Wine systems read at most once for all folders.
struct ViewSources {
  platform::disk::Disk& disk;
  const settings::Settings& settings;
  const AddonState& state;
  const ToolPlaces& places;  // frozen: the Wine systems already looked up
  ToolFiles& tools;
};

// One folder's view. While a take-over is under way or after it failed, the
// holder remembered at the request stands, although the settings already
// name this application.
AddonFolderView holder_of(const std::filesystem::path& folder, const ViewSources& sources);

// Every chosen Sempral folder's view, in the settings' order, as one
// consistent picture: the state's lock is held across every folder's reads.
std::vector<AddonFolderView> folder_views(AddonWatcher& watcher);

// Whether the views call for the tray's attention: a gone folder, or an
// install that failed.
bool needs_attention(const std::vector<AddonFolderView>& views);

void to_json(nlohmann::ordered_json& json, const AddonHolder& holder);
void to_json(nlohmann::ordered_json& json, const Notice& notice);
void to_json(nlohmann::ordered_json& json, const AddonFolderView& view);

}  // namespace tessary::addon
