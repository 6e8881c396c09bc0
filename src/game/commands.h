#pragma once
// The screens' game commands: find the World of Warcraft folders, pick one by
// hand in the folder dialog, choose the Sempral folders to sync, read that
// choice back, and read and answer the offers of folders that appeared later.
// Every one but game_chosen_folders runs on a worker inside the work gate (the
// dispatcher's table says so); the dialog of game_pick_folder is open while
// its job holds that round.
//
// The views, as the screens read them (keys in this order; paths as text):
//   SempralFolder {"name", "path", "product", "version", "executable": text or null}
//   WowFolder     {"path", "sempralFolders": [SempralFolder]}
//   FindView      {"wowFolders": [WowFolder]}
//   PickView      {"outcome": "cancelled"} | {"outcome": "notWow"}
//                 | {"outcome": "found", "wowFolder": path, "found": FindView}

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"
#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "game/folders.h"
#include "game/rescan.h"
#include "game/search.h"

namespace tessary::game {

// The records' JSON forms (found by argument-dependent lookup).
void to_json(nlohmann::ordered_json& json, const SempralFolder& folder);
void to_json(nlohmann::ordered_json& json, const WowFolder& folder);

}  // namespace tessary::game

namespace tessary::game::commands {

inline constexpr std::string_view kLogTarget = "tessary_lib::game::commands";
inline constexpr std::string_view kDialogTitle = "Choose the World of Warcraft folder";

// ---- Views ------------------------------------------------------------------

struct FindView {
  std::vector<WowFolder> wow_folders;
  bool operator==(const FindView&) const = default;
};

struct PickView {
  enum class Outcome { Cancelled, NotWow, Found };
  Outcome outcome = Outcome::Cancelled;
  std::filesystem::path wow_folder;  // Found only
  FindView found;                    // Found only
  bool operator==(const PickView&) const = default;
};

void to_json(nlohmann::ordered_json& json, const FindView& view);
void to_json(nlohmann::ordered_json& json, const PickView& view);

// ---- The folder dialog --------------------------------------------------------

// The native folder dialog. The toolkit's side (shell/folder_dialog.h) opens
// it on the event-loop thread; tests script it.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  // Blocks the calling worker until the player answers: the chosen item (a
  // path or a URL), none when the dialog was closed without one, or the
  // failure's text when it could not be shown.
  virtual Result<std::optional<std::string>, std::string> choose_folder(std::string_view title) = 0;
};

// The chosen item as a local path: a path as it is, a "file:" URL turned into
// its path. Anything else is an error whose message says why.
IoResult<std::filesystem::path> local_path(std::string_view item);

// ---- The commands -------------------------------------------------------------

// Where "config.json" is, or why it cannot be told.
using SettingsPath = std::function<Result<std::filesystem::path, std::string>()>;

// "config.json" in this user's data folder.
Result<std::filesystem::path, std::string> settings_path();

// What the commands need beside the search handle.
struct Parts {
  std::shared_ptr<FolderDialog> dialog;
  SettingsPath settings_path = &commands::settings_path;
};

// The jobs, each as its command runs it on the worker (the dispatcher has
// entered the work gate already).
FindView find_task(rescan::SearchState& state, const std::filesystem::path& settings_file);
IoResult<PickView> pick_folder_task(rescan::SearchState& state, const std::filesystem::path& settings_file,
                                    FolderDialog& dialog);
IoResult<bool> choose_folders_task(rescan::SearchState& state,
                                   const std::vector<std::filesystem::path>& folders);
std::vector<SempralFolder> offers_task(rescan::SearchState& state);
IoStatus answer_offer_task(rescan::SearchState& state, const std::filesystem::path& folder, bool sync);

// The pick check's settings step: keeps the folder in "wowFolders" and
// answers "wowFolders" as written.
IoResult<std::vector<std::filesystem::path>> keep_picked_wow_folder(
    platform::disk::Disk& disk, const std::filesystem::path& settings_file,
    const std::filesystem::path& folder);

// Registers game_find, game_pick_folder, game_choose_folders,
// game_chosen_folders, game_offers and game_answer_offer.
void add_commands(dispatch::commands::Registry& registry, Parts parts);

}  // namespace tessary::game::commands
