/*
 * Builds a filtered copy of the datasets: some are dropped whole by name, and three others lose
 * single fields at a known depth. The helpers here reach that depth through a list's items or an
 * object's entries, and do nothing when the value they look into has another shape.
 */
#include "sync/inbox/select.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tessary::sync::inbox {
namespace {

constexpr std::array<std::string_view, 4> kLeftOut = {"sims", "notes", "personal", "item_sims"};

// Calls `change` on the value of every entry of that name. The game keeps the
// last of a repeated name, and any of them may be the one it keeps.
template <typename Change>
void each_entry(JsonValue& value, std::string_view name, Change&& change) {
  if (JsonObject* object = value.if_object()) {
    for (JsonEntry& entry : *object) {
      if (entry.name.view() == name) change(entry.value);
    }
  }
}

void remove_from_items(JsonValue& list, std::string_view name) {
  if (JsonList* items = list.if_list()) {
    for (JsonValue& item : *items) remove_field(item, name);
  }
}

void remove_from_values(JsonValue& object, std::string_view name) {
  if (JsonObject* entries = object.if_object()) {
    for (JsonEntry& entry : *entries) remove_field(entry.value, name);
  }
}

}  // namespace

JsonObject select_datasets(const JsonObject& datasets) {
  JsonObject selected;
  for (const JsonEntry& dataset : datasets) {
    const std::string_view name = dataset.name.view();
    if (std::find(kLeftOut.begin(), kLeftOut.end(), name) != kLeftOut.end()) continue;
    // Copied whole and then trimmed in place, so the caller's datasets stay as they were. The
    // reference is used only until the next emplace_back, which may move the entries.
    JsonEntry& kept = selected.emplace_back(dataset);
    if (name == "accolades") {
      remove_field(kept.value, "progress");
      each_entry(kept.value, "officerAwards", [](JsonValue& awards) { remove_from_items(awards, "note"); });
    } else if (name == "polls") {
      each_entry(kept.value, "polls", [](JsonValue& polls) { remove_from_items(polls, "voted"); });
    } else if (name == "profiles") {
      // The field sits in the values of an object here: {"profiles": {"x": {"officer": 1, "rank":
      // 2}}} keeps only "rank" under "x".
      each_entry(kept.value, "profiles",
                 [](JsonValue& profiles) { remove_from_values(profiles, "officer"); });
    }
  }
  return selected;
}

}  // namespace tessary::sync::inbox
