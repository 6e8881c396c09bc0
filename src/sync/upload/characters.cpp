/*
 * Builds the characters list by joining two sources: the standings in the uploads' kept states and
 * the names and classes in each install's merged saved data. Both public entries settle which
 * member is signed in, then hand that member's installs to one shared routine. It reads the kept
 * states under the uploads' lock, drops whatever is linked in any install, and sorts the rest
 * after the lock is released.
 */
#include "sync/upload/characters.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

namespace tessary::sync::upload {

namespace {

// The class names the service knows, with the game's upper-case spelling
// that the saved data carries.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kClasses = {{
    {"DRUID", "Druid"},
    {"HUNTER", "Hunter"},
    {"MAGE", "Mage"},
    {"PALADIN", "Paladin"},
    {"PRIEST", "Priest"},
    {"ROGUE", "Rogue"},
    {"SHAMAN", "Shaman"},
    {"WARLOCK", "Warlock"},
    {"WARRIOR", "Warrior"},
}};

// Null when the record is not an object, the key is absent or its value is not text. The pointer
// refers into the record and lasts no longer than it.
const std::string* text_field(const shape::ShapeValue& record, std::string_view key) {
  const shape::ShapeObject* object = record.if_object();
  if (object == nullptr) return nullptr;
  const shape::ShapeValue* value = object->find(key);
  return value == nullptr ? nullptr : value->if_text();
}

}  // namespace

nlohmann::ordered_json to_json(const CharacterView& view) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["guid"] = view.guid;
  out["name"] = view.name;
  out["className"] = view.class_name ? nlohmann::ordered_json(*view.class_name) : nlohmann::ordered_json();
  out["standing"] = standing_name(view.standing);
  return out;
}

nlohmann::ordered_json to_json(const std::vector<CharacterView>& views) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const CharacterView& view : views) out.push_back(to_json(view));
  return out;
}

std::optional<std::string_view> class_name(std::string_view class_file) {
  for (const auto& [upper, name] : kClasses)
    if (upper == class_file) return name;
  return std::nullopt;
}

namespace {

std::vector<CharacterView> list_of(UploadsState& state, const std::string& uid,
                                   const std::vector<SyncedInstall>& installs) {
  std::map<std::string, CharacterView> listed;
  {
    Fields fields = state.fields().lock();
    // The states of all installs are gathered before any character is listed. If a GUID is held in
    // the first install and linked in the second, the first must already know of the link.
    std::vector<state::InstallState> kept_states;
    kept_states.reserve(installs.size());
    for (const SyncedInstall& install : installs)
      kept_states.push_back(install_state(state, *fields, uid, install.install_id));

    // A character linked in any install is never offered again.
    std::set<std::string> linked;
    for (const state::InstallState& kept_state : kept_states) {
      if (kept_state.another_member) continue;
      for (const auto& [guid, standing] : kept_state.characters)
        if (standing == Standing::Linked) linked.insert(guid);
    }

    for (std::size_t i = 0; i < installs.size(); ++i) {
      const state::InstallState& kept_state = kept_states[i];
      // A state that belongs to another member says nothing about this one, and without merged
      // data there is no name to show.
      if (kept_state.another_member || !installs[i].merged) continue;
      for (const auto& [guid, owner] : installs[i].merged->characters) {
        auto standing = kept_state.characters.find(guid);
        // A character the saved data knows but the kept state has no standing for is left out.
        if (standing == kept_state.characters.end() || standing->second == Standing::Linked) continue;
        if (linked.contains(guid)) continue;
        const std::string* name = text_field(owner.record, "name");
        if (name == nullptr) continue;
        std::optional<std::string> class_text;
        if (const std::string* class_file = text_field(owner.record, "classFile"))
          if (auto found = class_name(*class_file)) class_text = std::string(*found);
        // A GUID found in two installs is listed once, and the later install in the given order
        // supplies its name, class and standing.
        listed.insert_or_assign(guid, CharacterView{.guid = guid,
                                                    .name = *name,
                                                    .class_name = std::move(class_text),
                                                    .standing = standing->second});
      }
    }
  }

  std::vector<CharacterView> out;
  out.reserve(listed.size());
  for (auto& [guid, view] : listed) out.push_back(std::move(view));
  std::stable_sort(out.begin(), out.end(), [](const CharacterView& a, const CharacterView& b) {
    return std::tie(a.name, a.guid) < std::tie(b.name, b.guid);
  });
  return out;
}

}  // namespace

// The member and the installs come from one snapshot, so they belong together.
std::vector<CharacterView> characters(UploadsState& state) {
  const SyncedSnapshot synced = synced_snapshot(state.sync());
  if (!synced.uid) return {};
  return list_of(state, *synced.uid, synced.installs);
}

std::vector<CharacterView> characters(UploadsState& state, const SyncedSnapshot& synced) {
  const std::optional<std::string> uid = state.sync().sign_in_probe().current_uid();
  if (!uid) return {};
  // A sign-in may have changed since the caller's snapshot, so the installs are used only if both
  // uids agree.
  if (uid != synced.uid) return list_of(state, *uid, synced_snapshot(state.sync(), uid).installs);
  return list_of(state, *uid, synced.installs);
}

}  // namespace tessary::sync::upload
