#pragma once
// The characters the player may still act on: those whose standing the
// service reported for one of the member's synced installs and which are not
// linked to the member anywhere.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/state/installs.h"
#include "sync/state/standing.h"
#include "sync/upload/state.h"

namespace tessary::sync::upload {

struct CharacterView {
  std::string guid;
  std::string name;
  std::optional<std::string> class_name;
  Standing standing = Standing::Held;
  bool operator==(const CharacterView&) const = default;
};

// {"guid","name","className","standing"}, className null when unknown.
nlohmann::ordered_json to_json(const CharacterView& view);
nlohmann::ordered_json to_json(const std::vector<CharacterView>& views);

// The class whose upper-case name is exactly the saved "classFile" text
// ("DRUID" → "Druid"); none for any other text.
std::optional<std::string_view> class_name(std::string_view class_file);

// Sorted by name, then GUID (bytes). Empty while nobody is signed in.
std::vector<CharacterView> characters(UploadsState& state);
// The same over synced installs the caller has already read. They are used
// only while their member is still the signed-in one; after a sign-in or a
// sign-out they are read afresh, since they were chosen by another member's
// answers.
std::vector<CharacterView> characters(UploadsState& state, const SyncedSnapshot& synced);

}  // namespace tessary::sync::upload
