/*
 * Finds out whether another addon manager already looks after the addon in a game folder, going by
 * the data files those managers keep. tool_folders lists the application-data folders to search,
 * each paired with the spellings of the game folder's path that its files may use.
 * ToolFiles::holder then compares these with what the files say, asking about WowUp in every
 * folder before CurseForge in any. Files are read when first needed and their contents kept for
 * the life of the ToolFiles, so one object can answer for many game folders. A file that is
 * missing or unreadable counts as no claim.
 */
#include "addon/other_tools.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "addon/folders.h"
#include "core/path_key.h"
#include "game/files.h"

namespace tessary::addon {

namespace fs = std::filesystem;
using nlohmann::json;

std::string_view tool_name(ToolHolder holder) {
  switch (holder) {
    case ToolHolder::WowUp:
      return "WowUp";
    case ToolHolder::CurseForge:
      return "CurseForge";
    case ToolHolder::None:
      break;
  }
  return "";
}

namespace {

// Thrown out of the parser's callback to abandon the parse at once; answering false there would
// only drop the one value and read on. It is no json::exception, so it needs a catch of its own.
struct TooDeep {};

// A manager's JSON parsed whole. An object that names a key twice cannot be
// read as a record: it becomes a value no record accepts.
std::optional<json> parse_strict(std::span<const std::uint8_t> bytes) {
  using Event = json::parse_event_t;
  // Both are stacks with one entry for each open object. Arrays push nothing, so the back is the
  // innermost open object, the one a key event belongs to.
  std::vector<std::set<std::string>> keys;
  std::vector<bool> repeated;
  auto callback = [&](int depth, Event event, json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // The outermost value starts at depth 0, so the limit is the number of levels allowed:
        // with a limit of 2, "[[1]]" passes and "[[[1]]]" throws at depth 2.
        if (depth >= game::kJsonDepthLimit) throw TooDeep{};
        if (event == Event::object_start) {
          keys.emplace_back();
          repeated.push_back(false);
        }
        break;
      case Event::key:
        // For {"a":1,"a":2} the second insert finds "a" present and marks the object; left to
        // itself the parser would quietly keep a single value.
        if (!keys.back().insert(parsed.get<std::string>()).second) repeated.back() = true;
        break;
      case Event::object_end:
        // JSON text never yields a binary value, so each later type test fails on it. Only this
        // object is spoiled: its siblings and the document around it stay readable.
        if (repeated.back()) parsed = json::binary(std::vector<std::uint8_t>{});
        keys.pop_back();
        repeated.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json value = json::parse(bytes.begin(), bytes.end(), callback, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const TooDeep&) {
    return std::nullopt;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// A file that cannot be read and one that does not parse give the same none.
std::optional<json> read_strict(platform::disk::Disk& disk, const fs::path& path) {
  auto bytes = game::read_capped(disk, path, game::kDataFileLimit);
  if (!bytes) return std::nullopt;
  return parse_strict(*bytes);
}

// A record's fields by name (object form) or by position (array form); none
// when the record is neither, or an array holds more than `names`.
std::optional<std::vector<const json*>> record_fields(const json& record,
                                                      std::initializer_list<const char*> names) {
  // A null pointer means that the field is absent, which differs from a field present as JSON
  // null. Callers decide which fields may be absent. The pointers lead into `record` and must not
  // outlive it.
  std::vector<const json*> fields(names.size(), nullptr);
  if (record.is_object()) {
    std::size_t i = 0;
    for (const char* name : names) {
      auto found = record.find(name);
      if (found != record.end()) fields[i] = &*found;
      ++i;
    }
    return fields;
  }
  if (record.is_array()) {
    // With the names "id" and "location", ["7"] gives an id and no location, while an array of
    // three values is refused.
    if (record.size() > names.size()) return std::nullopt;
    for (std::size_t i = 0; i < record.size(); ++i) fields[i] = &record[i];
    return fields;
  }
  return std::nullopt;
}

// An absent field is an empty list, but a JSON null or a single item that is not a string refuses
// the whole list.
std::optional<std::vector<std::string>> strings(const json* value) {
  if (value == nullptr) return std::vector<std::string>{};
  if (!value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const json& item : *value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

struct WowUpInstallation {
  std::string id;
  std::string location;
};

std::optional<WowUpInstallation> read_installation(const json& record) {
  auto fields = record_fields(record, {"id", "location"});
  if (!fields) return std::nullopt;
  const json* id = (*fields)[0];
  const json* location = (*fields)[1];
  if (id == nullptr || location == nullptr || !id->is_string() || !location->is_string()) return std::nullopt;
  return WowUpInstallation{id->get<std::string>(), location->get<std::string>()};
}

// "wow_installations": an array of installations, or a text holding one; a
// single unreadable record means none.
std::vector<WowUpInstallation> installations(const json& preferences) {
  if (!preferences.is_object()) return {};
  auto found = preferences.find("wow_installations");
  if (found == preferences.end()) return {};
  json list = *found;
  if (list.is_string()) {
    // Refers into `list`, so it must not be used once `list` is replaced by the parsed value
    // below.
    const std::string& text = list.get_ref<const std::string&>();
    // The text is held to the same rule as the file around it.
    auto parsed = parse_strict(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!parsed) return {};
    list = std::move(*parsed);
  }
  if (!list.is_array()) return {};
  std::vector<WowUpInstallation> out;
  for (const json& record : list) {
    auto installation = read_installation(record);
    if (!installation) return {};
    out.push_back(std::move(*installation));
  }
  return out;
}

// An addon record as far as a claim needs it. Without an installation id it cannot be tied to a
// game folder, and read_addons passes it over.
struct WowUpAddon {
  std::optional<std::string> installation_id;
  std::vector<std::string> folders;
  bool ignored = false;
};

std::optional<WowUpAddon> read_wowup_addon(const json& record) {
  auto fields = record_fields(record, {"installationId", "installedFolderList", "isIgnored"});
  if (!fields) return std::nullopt;
  // An empty array is no record, whereas an empty object reads as one with every field absent.
  if (record.is_array() && record.empty()) return std::nullopt;
  WowUpAddon addon;
  // The id alone may be null as well as absent; a null in either of the other two fields refuses
  // the record.
  if (const json* id = (*fields)[0]; id != nullptr && !id->is_null()) {
    if (!id->is_string()) return std::nullopt;
    addon.installation_id = id->get<std::string>();
  }
  auto folders = strings((*fields)[1]);
  if (!folders) return std::nullopt;
  addon.folders = std::move(*folders);
  if (const json* ignored = (*fields)[2]; ignored != nullptr) {
    if (!ignored->is_boolean()) return std::nullopt;
    addon.ignored = ignored->get<bool>();
  }
  return addon;
}

// Folds only A to Z, whatever the locale; other bytes must match exactly. Passing both ends makes
// std::equal refuse texts of different lengths.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The folder that holds a file path's last component, as text.
std::string parent_text(const std::string& path) {
  // Trailing separators go first, or the cut would remove only them: "C:\Games\Wow\Wow.exe\" must
  // give "C:\Games\Wow". A text without a separator has no parent and gives an empty one.
  std::string key = path;
  while (!key.empty() && (key.back() == '\\' || key.back() == '/')) key.pop_back();
  const std::size_t cut = key.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : key.substr(0, cut);
}

// The addons' file paths of one instance; none when the instance or any of
// its addons cannot be read.
std::optional<std::vector<std::vector<std::string>>> instance_paths(const json& instance) {
  auto fields = record_fields(instance, {"installedAddons"});
  if (!fields) return std::nullopt;
  std::vector<std::vector<std::string>> out;
  const json* addons = (*fields)[0];
  // An instance without the field is readable and simply has no addons.
  if (addons == nullptr) return out;
  if (!addons->is_array()) return std::nullopt;
  for (const json& addon : *addons) {
    auto addon_fields = record_fields(addon, {"filePaths"});
    if (!addon_fields) return std::nullopt;
    auto paths = strings((*addon_fields)[0]);
    if (!paths) return std::nullopt;
    out.push_back(std::move(*paths));
  }
  return out;
}

// Whether `game` is `root` or lies below it, by the text of the paths alone; no link is resolved.
// Whole components are compared: from "/a", "/a/b" is "b" and is held, "/ab" is "../ab" and is
// not. Paths with no relation, such as an absolute and a relative one, give an empty result and
// are not held.
bool holds(const fs::path& root, const fs::path& game) {
  const fs::path relative = game.lexically_normal().lexically_relative(root.lexically_normal());
  return !relative.empty() && (relative.begin() == relative.end() || *relative.begin() != "..");
}

}  // namespace

// Spells the host path `game` as Windows programs in this Wine system see it, once for each drive
// that reaches it. With c at "/p/drive_c" and z at "/", "/p/drive_c/Wow" becomes "C:\Wow" and
// "Z:\p\drive_c\Wow". No drive reaching it gives an empty list.
std::vector<std::string> windows_forms(const platform::wine::System& system, const fs::path& game) {
  std::vector<std::string> forms;
  for (const platform::wine::Drive& drive : system.drives) {
    if (!holds(drive.root, game)) continue;
    std::string form;
    // Relies on the drive letter being lower case: 'c' - 'a' + 'A' is 'C'.
    form.push_back(static_cast<char>(drive.letter - 'a' + 'A'));
    form.push_back(':');
    const fs::path relative = game.lexically_normal().lexically_relative(drive.root.lexically_normal());
    for (const fs::path& part : relative) {
      if (part == ".") continue;
      form.push_back('\\');
      form += game::path_text(part);
    }
    // The game folder is the drive's root, whose relative path "." added nothing. "C:" alone would
    // mean the current folder on that drive, so the root's separator is added.
    if (form.size() == 2) form += "\\";
    forms.push_back(std::move(form));
  }
  return forms;
}

std::vector<ToolFolder> tool_folders(const ToolPlaces& places, const fs::path& game) {
  std::vector<ToolFolder> folders;
  const std::string host_form = game::path_text(game);
  if (places.app_data) folders.push_back({*places.app_data, {host_form}});
  if (places.systems) {
    // Systems with the game on a drive of their own are searched first. As the holder's answer
    // names only the tool, this order affects how soon a claim is found, not which tool is named.
    std::vector<ToolFolder> holding, others;
    for (const platform::wine::System& system : places.systems()) {
      if (!system.app_data) continue;
      std::vector<std::string> forms = windows_forms(system, game);
      auto& list = std::any_of(system.drives.begin(), system.drives.end(),
                               [&](const platform::wine::Drive& drive) {
                                 // Wine maps z to the host's root by default, so counting it would
                                 // make nearly every system appear to hold the game. The forms
                                 // above still include the z spelling.
                                 return drive.letter != 'z' && holds(drive.root, game);
                               })
                       ? holding
                       : others;
      list.push_back({*system.app_data, std::move(forms)});
    }
    folders.insert(folders.end(), holding.begin(), holding.end());
    folders.insert(folders.end(), others.begin(), others.end());
  }
  if (places.config_home) folders.push_back({*places.config_home, {host_form}});
  return folders;
}

// Lists the Wine systems once, here, and has every later call answer with that list, so that
// asking about several game folders does not list them again. An unset `systems` stays unset,
// because tool_folders tests for that.
ToolPlaces frozen(const ToolPlaces& places) {
  ToolPlaces made = places;
  if (places.systems) made.systems = [systems = places.systems()] { return systems; };
  return made;
}

// What one application-data folder's files say, kept as path keys so that
// each game folder is only compared, never keyed again.
struct ToolFiles::Folder {
  struct WowUp {
    bool preferences_read = false;
    // Each installation's id with the key of its location's parent folder.
    std::vector<std::pair<std::string, std::string>> installations;
    // Separate from preferences_read because the addon records are read only once an installation
    // matches a game folder.
    bool addons_read = false;
    // The installation ids of the records that hold the addon and are not ignored.
    std::set<std::string> claiming_ids;
  };
  // Indexed like kWowUpNames; the two must keep the same length and order.
  std::array<WowUp, 2> wowup;
  bool curseforge_read = false;
  // Every path of every readable instance's addons, keyed.
  std::vector<std::string> curseforge_keys;
};

ToolFiles::ToolFiles(platform::disk::Disk& disk) : disk_(disk) {}
// Defined here, where Folder is complete, because the unique_ptrs in folders_ must be able to
// delete it.
ToolFiles::~ToolFiles() = default;

ToolFiles::Folder& ToolFiles::folder(const fs::path& path) {
  // Each Folder has its own allocation, so a reference handed out stays good while more folders
  // are added.
  std::unique_ptr<Folder>& made = folders_[path];
  if (!made) made = std::make_unique<Folder>();
  return *made;
}

namespace {

constexpr std::array<const char*, 2> kWowUpNames = {"WowUp", "WowUp-CF"};

void read_preferences(platform::disk::Disk& disk, const fs::path& folder, ToolFiles::Folder::WowUp& files) {
  // Set before the read, so a missing or broken file is not tried again by this ToolFiles.
  files.preferences_read = true;
  auto preferences = read_strict(disk, folder / "preferences.json");
  if (!preferences) return;
  for (const WowUpInstallation& installation : installations(*preferences))
    files.installations.emplace_back(installation.id, game::path_key(parent_text(installation.location)));
}

void read_addons(platform::disk::Disk& disk, const fs::path& folder, ToolFiles::Folder::WowUp& files) {
  files.addons_read = true;
  auto records = read_strict(disk, folder / "addons.json");
  if (!records || !records->is_object()) return;
  for (const auto& [key, value] : records->items()) {
    auto addon = read_wowup_addon(value);
    // A bad record is skipped on its own here, unlike in the installations list, where one bad
    // record empties the whole.
    if (!addon || addon->ignored || !addon->installation_id) continue;
    if (std::any_of(addon->folders.begin(), addon->folders.end(),
                    [](const std::string& entry) { return ascii_iequal(entry, kAddonFolder); }))
      files.claiming_ids.insert(*addon->installation_id);
  }
}

void read_curseforge(platform::disk::Disk& disk, const fs::path& folder, ToolFiles::Folder& files) {
  files.curseforge_read = true;
  auto file = read_strict(disk, folder / "CurseForge" / "agent" / "GameInstances" / "AddonGameInstance.json");
  // The file may hold one instance or an array of them. An array at the top is taken as the list,
  // never as one instance in array form.
  if (!file || !(file->is_object() || file->is_array())) return;
  auto keep = [&](const json& instance) {
    auto addons = instance_paths(instance);
    // An unreadable instance adds nothing, but the others still count.
    if (!addons) return;
    for (const auto& paths : *addons)
      for (const std::string& path : paths) files.curseforge_keys.push_back(game::path_key(path));
  };
  if (file->is_object()) {
    keep(*file);
  } else {
    for (const json& instance : *file) keep(instance);
  }
}

// The first installation whose location lies directly in the game folder.
std::optional<std::string> installation_in(const ToolFiles::Folder::WowUp& files,
                                           const std::vector<std::string>& game_keys) {
  for (const auto& [id, parent] : files.installations)
    for (const std::string& game : game_keys)
      if (!parent.empty() && parent == game) return id;
  return std::nullopt;
}

// Appends `below` before keying, so that the added part gets the same folding as the paths it is
// compared with.
std::vector<std::string> keys_of(const std::vector<std::string>& texts, std::string_view below = {}) {
  std::vector<std::string> keys;
  for (const std::string& text : texts) keys.push_back(game::path_key(text + std::string(below)));
  return keys;
}

}  // namespace

// Two passes over the same folders: a WowUp claim in the last folder still wins over a CurseForge
// claim in the first.
ToolHolder ToolFiles::holder(const std::vector<ToolFolder>& folders) {
  for (const ToolFolder& place : folders) {
    Folder& files = folder(place.folder);
    const std::vector<std::string> game_keys = keys_of(place.game_forms);
    for (std::size_t i = 0; i < kWowUpNames.size(); ++i) {
      Folder::WowUp& wowup = files.wowup[i];
      const fs::path where = place.folder / kWowUpNames[i];
      if (!wowup.preferences_read) read_preferences(disk_, where, wowup);
      const std::optional<std::string> id = installation_in(wowup, game_keys);
      // No installation of this WowUp lies in the game folder, so its addon records cannot matter
      // and stay unread.
      if (!id) continue;
      if (!wowup.addons_read) read_addons(disk_, where, wowup);
      if (wowup.claiming_ids.contains(*id)) return ToolHolder::WowUp;
    }
  }
  for (const ToolFolder& place : folders) {
    Folder& files = folder(place.folder);
    if (!files.curseforge_read) read_curseforge(disk_, place.folder, files);
    const std::vector<std::string> targets =
        keys_of(place.game_forms, "\\Interface\\AddOns\\" + std::string(kAddonFolder));
    // A path counts when it is the addon's folder or lies below it. The separator test keeps the
    // companion out: after the addon's name, "TessaryKeepmark_ChatLog" continues with "_", not
    // "\". The size test before it keeps the index in range.
    for (const std::string& key : files.curseforge_keys)
      for (const std::string& target : targets)
        if (key == target ||
            (key.size() > target.size() && key.starts_with(target) && key[target.size()] == '\\'))
          return ToolHolder::CurseForge;
  }
  return ToolHolder::None;
}

// For a single question: the files are read afresh on each call and forgotten afterwards. Keep a
// ToolFiles to ask about several game folders.
ToolHolder other_tool_holder(platform::disk::Disk& disk, const std::vector<ToolFolder>& folders) {
  return ToolFiles(disk).holder(folders);
}

}  // namespace tessary::addon
