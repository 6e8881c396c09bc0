/*
 * Connects the page's game commands to the folder search and the settings file, and turns the
 * results into JSON. add_commands registers the handlers; most of them call a task function on the
 * SearchState behind their SearchHandle, which is the state they share. Finding and picking both
 * record their folders there through remember_found. Errors from the tasks pass through reported,
 * which logs them and reduces them to text. Commands that change a choice or an answer emit
 * "game-changed" once that has succeeded.
 */
#include "game/commands.h"

#include <fmt/format.h>

#include <utility>

#include "core/path_key.h"
#include "game/wow_folders.h"
#include "platform/file_uri.h"
#include "platform/log.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::game {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Paths travel as their text.
ordered_json text_of(const fs::path& path) { return path_text(path); }

}  // namespace

// The JSON library finds these overloads by argument type, which is what lets a folder be pushed
// straight into a list further down.
void to_json(ordered_json& json, const SempralFolder& folder) {
  json = ordered_json::object();
  json["name"] = folder.name;
  json["path"] = text_of(folder.path);
  json["product"] = folder.product;
  json["version"] = folder.version;
  // The key is always sent, with null for no executable. Both arms are wrapped because the
  // conditional needs one common type.
  json["executable"] = folder.executable ? ordered_json(*folder.executable) : ordered_json(nullptr);
}

void to_json(ordered_json& json, const WowFolder& folder) {
  json = ordered_json::object();
  json["path"] = text_of(folder.path);
  // Set before the loop so that a folder with no entries sends [] instead of leaving the key out.
  json["sempralFolders"] = ordered_json::array();
  for (const SempralFolder& sempral : folder.sempral_folders) json["sempralFolders"].push_back(sempral);
}

}  // namespace tessary::game

namespace tessary::game::commands {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using platform::disk::Disk;

namespace {

ordered_json paths_json(const std::vector<fs::path>& paths) {
  ordered_json list = ordered_json::array();
  for (const fs::path& path : paths) list.push_back(path_text(path));
  return list;
}

}  // namespace

// ---- Views ------------------------------------------------------------------

void to_json(ordered_json& json, const FindView& view) {
  json = ordered_json::object();
  json["wowFolders"] = ordered_json::array();
  for (const WowFolder& folder : view.wow_folders) json["wowFolders"].push_back(folder);
}

void to_json(ordered_json& json, const PickView& view) {
  json = ordered_json::object();
  // Only Found carries data: "wowFolder" is the folder's path, and "found" is a nested object with
  // its own "wowFolders" list, the same shape game_find answers. The other two send the outcome
  // alone.
  switch (view.outcome) {
    case PickView::Outcome::Cancelled:
      json["outcome"] = "cancelled";
      break;
    case PickView::Outcome::NotWow:
      json["outcome"] = "notWow";
      break;
    case PickView::Outcome::Found:
      json["outcome"] = "found";
      json["wowFolder"] = path_text(view.wow_folder);
      json["found"] = view.found;
      break;
  }
}

// ---- The folder dialog --------------------------------------------------------

IoResult<fs::path> local_path(std::string_view item) {
  const std::string text(item);
  // An absolute path is taken literally, without URI decoding, so "/a%20b" keeps its percent sign.
  // Anything else has to be readable as a file URI.
  if (text.starts_with('/')) return fs::path(text);
  auto uri = platform::file_uri::read(text);
  if (!uri) {
    // An empty error text is replaced, so that the log and the screens have something to show.
    std::string message = uri.error().empty() ? "the picked item is not a local folder" : uri.error();
    return fail(IoError::invalid_input(std::move(message)));
  }
  // A file URL with a host names a file on that machine.
  const bool elsewhere = uri->host && *uri->host != "localhost";
  if (elsewhere) return fail(IoError::invalid_input(fmt::format("The URI '{}' names another machine", text)));
  return std::move(uri->path);
}

// ---- The commands -------------------------------------------------------------

Result<fs::path, std::string> settings_path() {
  auto path = settings::path();
  if (!path) return fail(path.error().message);
  return *path;
}

IoResult<std::vector<fs::path>> keep_picked_wow_folder(Disk& disk, const fs::path& settings_file,
                                                       const fs::path& folder) {
  // Reduces the saved settings to their folder list. The signature matters: pick_folder_task
  // passes this function by pointer to check_picked_folder.
  auto kept = settings::keep_picked_wow_folder(disk, settings_file, folder);
  if (!kept) return fail(std::move(kept.error()));
  return std::move(kept->wow_folders);
}

FindView find_task(rescan::SearchState& state, const fs::path& settings_file) {
  // The folders already in the settings help to choose where the search starts. The candidates it
  // finds are then read into full descriptions, and those are what is remembered and answered.
  const std::vector<fs::path> known = settings::load(state.disk(), settings_file).wow_folders;
  const std::vector<fs::path> candidates = find_wow_folders(state.disk(), state.bases(known));
  FindView view{rescan::read_wow_folders(state.disk(), candidates)};
  rescan::remember_found(state, view.wow_folders);
  return view;
}

IoResult<PickView> pick_folder_task(rescan::SearchState& state, const fs::path& settings_file,
                                    FolderDialog& dialog) {
  auto chosen = dialog.choose_folder(kDialogTitle);
  // Two layers are unpacked: an outer failure means the dialog itself failed, while an empty inner
  // value means nothing was chosen, which is a successful answer of Cancelled.
  if (!chosen) return fail(IoError{IoErrorKind::Other, std::move(chosen.error()), {}});
  if (!*chosen) return PickView{PickView::Outcome::Cancelled, {}, {}};
  auto picked = local_path(**chosen);
  if (!picked) return fail(std::move(picked.error()));

  // Holds `state` by reference, so it must not be kept beyond this call.
  BasesFunction bases = [&state](const std::vector<fs::path>& known) { return state.bases(known); };
  auto checked = check_picked_folder(state.disk(), settings_file, *picked, &keep_picked_wow_folder, bases);
  if (!checked) return fail(std::move(checked.error()));
  auto* found = std::get_if<PickedWowFolder>(&*checked);
  // A folder that is not the game's is an ordinary outcome, not an error, and nothing is
  // remembered for it.
  if (found == nullptr) return PickView{PickView::Outcome::NotWow, {}, {}};
  // Must come before the return, which moves the folders out of `found` and would leave nothing to
  // remember.
  rescan::remember_found(state, found->folders);
  return PickView{PickView::Outcome::Found, std::move(found->wow_folder),
                  FindView{std::move(found->folders)}};
}

IoResult<bool> choose_folders_task(rescan::SearchState& state, const std::vector<fs::path>& folders) {
  return rescan::choose_folders(state, folders);
}

std::vector<SempralFolder> offers_task(rescan::SearchState& state) { return rescan::offers(state); }

IoStatus answer_offer_task(rescan::SearchState& state, const fs::path& folder, bool sync) {
  // The settings handed back are not needed; only success or the error goes on.
  auto kept = settings::keep_offer_answer(state.disk(), state.config_path(), folder, sync);
  if (!kept) return fail(std::move(kept.error()));
  return ok_unit;
}

namespace {

using dispatch::app::App;
using rescan::SearchHandle;
using Text = std::string;

// A job's input/output error reaches the log and, as its text, the screens.
template <typename T>
Result<T, Text> reported(IoResult<T> result) {
  if (result) return std::move(result.value());
  log::warn(kLogTarget, "finding the game failed: {}", result.error().message);
  return fail(std::move(result.error().message));
}

}  // namespace

void add_commands(dispatch::commands::Registry& registry, Parts parts) {
  // Shared so that the handlers use one resolver that outlives `parts`. They call it at each
  // command, so a failure to find the settings path is answered there rather than at registration.
  // That failure is already text and does not pass through reported.
  auto resolve = std::make_shared<const SettingsPath>(std::move(parts.settings_path));
  std::shared_ptr<FolderDialog> dialog = std::move(parts.dialog);

  registry.add("game_find", [resolve](App&, SearchHandle& handle) -> Result<ordered_json, Text> {
    auto file = (*resolve)();
    if (!file) return fail(std::move(file.error()));
    return ordered_json(find_task(handle.state(), *file));
  });

  registry.add("game_pick_folder",
               [resolve, dialog](App&, SearchHandle& handle) -> Result<ordered_json, Text> {
                 auto file = (*resolve)();
                 if (!file) return fail(std::move(file.error()));
                 // The command is registered even without a dialog, and then answers this error
                 // instead of dereferencing null.
                 if (!dialog)
                   return reported<ordered_json>(fail(IoError{IoErrorKind::Other, "no folder dialog", {}}));
                 auto view = reported(pick_folder_task(handle.state(), *file, *dialog));
                 if (!view) return fail(std::move(view.error()));
                 return ordered_json(*view);
               });

  registry.add("game_choose_folders",
               [](App& app, SearchHandle& handle, std::vector<fs::path> folders) -> Status<Text> {
                 auto first = reported(choose_folders_task(handle.state(), folders));
                 if (!first) return fail(std::move(first.error()));
                 // The search is woken only when choose_folders answered true, but the event goes
                 // out after every successful choice. A failure returns above and does neither.
                 if (*first) rescan::wake(handle);
                 app.emit("game-changed");
                 return ok_unit;
               });

  registry.add("game_chosen_folders", [resolve](App&) -> Result<ordered_json, Text> {
    auto file = (*resolve)();
    if (!file) return fail(std::move(file.error()));
    // This handler takes no SearchHandle, so it reads the settings through a disk object of its
    // own.
    platform::disk::SystemDisk disk;
    const settings::Settings loaded = settings::load(disk, *file);
    // null means that the settings hold no list at all, [] that they hold an empty one; the page
    // can tell the two apart.
    if (!loaded.sempral_folders) return ordered_json(nullptr);
    return paths_json(*loaded.sempral_folders);
  });

  registry.add("game_offers", [](SearchHandle& handle) {
    ordered_json list = ordered_json::array();
    for (const SempralFolder& folder : offers_task(handle.state())) list.push_back(folder);
    return list;
  });

  registry.add("game_answer_offer",
               [](App& app, SearchHandle& handle, fs::path folder, bool sync) -> Status<Text> {
                 auto answered = reported(answer_offer_task(handle.state(), folder, sync));
                 if (!answered) return fail(std::move(answered.error()));
                 // Sent only after the answer has been kept, so a screen that asks again on the
                 // event does not run ahead of the write.
                 app.emit("game-changed");
                 return ok_unit;
               });
}

}  // namespace tessary::game::commands
