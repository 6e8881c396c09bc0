/*
 * Turns a value into pieces that point into it, makes single pieces back into values, and merges
 * and compares values. The short prepare_value first finds repeated names, gives the constants ids
 * and records the layout; the cut then works on those ids. Cutter goes down from place 0 carrying
 * the position of each container's first id, so every step must advance by exactly the ids
 * append_ids wrote for it. piece_value climbs the same places back to the root.
 */
#include "sync/inbox/pieces.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tessary::sync::inbox_file {
namespace {

bool is_empty(const JsonValue& container) {
  const JsonList* list = container.if_list();
  return list != nullptr ? list->empty() : container.if_object()->empty();
}

// What the cut of one value keeps at hand.
struct Cutter {
  Cut& cut;
  std::size_t budget;
  const Repeats& repeats;
  std::span<const std::uint32_t> ids;
  const Layout& layout;
  DistinctCounter& counter;

  void piece(std::uint32_t place, std::size_t index, std::size_t first, std::size_t count,
             std::size_t registers) {
    cut.pieces.push_back({place, static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(first),
                          static_cast<std::uint32_t>(count)});
    cut.registers = std::max(cut.registers, registers);
  }

  // A child's constants (an entry's key among them) and registers, from the
  // layout when it holds the container, else from the child itself.
  Layout::Child child(std::span<const Layout::Child> recorded, std::size_t i, const JsonValue& value,
                      bool entry) {
    // `i` counts the entries passed over too: the recorder keeps a zero child for each of them, so
    // the recorded index and the object's index agree.
    if (!recorded.empty()) return recorded[i];
    // A null entry is not written, so its key has no id; counting 1 for it would shift the
    // position of the entries after it.
    if (entry && value.is_null()) return {};
    const ConstantScan scan = scan_size(value, repeats);
    return {static_cast<std::uint32_t>(scan.constants + (entry ? 1 : 0)),
            static_cast<std::uint32_t>(scan.registers)};
  }

  // Cuts the container at `place`, whose constants begin at ids[first];
  // `registers` are those its part holds for it and the containers around it.
  void container(std::uint32_t place, std::size_t first, std::size_t registers) {
    // The reference points into the value itself, not into cut.places, so it stays good when the
    // recursion below grows that vector.
    const JsonValue& value = cut.container(place);
    const std::span<const Layout::Child> recorded = layout.children(value);
    if (const JsonList* list = value.if_list()) {
      // The list is never empty here, so size() - 1 does not wrap. Three items give 1 + 2 = 3
      // registers and 200 items give 1 + 49 = 50; an item's own need comes on top.
      registers += 1 + std::min<std::size_t>(49, list->size() - 1);
      // Items are not cut further, whatever their size: merge_values appends list items and has no
      // name by which to join the halves of one.
      for (std::size_t i = 0; i < list->size(); ++i) {
        const Layout::Child item = child(recorded, i, (*list)[i], false);
        piece(place, i, first, item.constants, registers + item.registers);
        first += item.constants;
      }
      return;
    }
    // The table and a key in a register.
    registers += 2;
    const JsonObject& object = *value.if_object();
    const std::vector<bool>* passed_over = repeats.passed_over(object);
    struct Written {
      std::size_t index, first;
      Layout::Child child;
    };
    // Ids lie in the object's own order while the pieces come out in two rounds, so each written
    // entry's start is fixed here first.
    std::vector<Written> entries;
    for (std::size_t i = 0; i < object.size(); ++i) {
      if (passed_over != nullptr && (*passed_over)[i]) continue;
      const Layout::Child entry = child(recorded, i, object[i].value, true);
      entries.push_back({i, first, entry});
      first += entry.constants;
    }
    for (const Written& entry : entries) {
      if (!object[entry.index].value.is_container())
        piece(place, entry.index, entry.first, entry.child.constants, registers + 1);
    }
    for (const Written& entry : entries) {
      const JsonValue& inner = object[entry.index].value;
      if (!inner.is_container()) continue;
      counter.start();
      // Repeats count once: a key and the list [1, 1, 2] with ids 5, 6, 6, 7 make 3, which still
      // fits a budget of 3.
      for (std::size_t id = entry.first; id < entry.first + entry.child.constants; ++id) counter.add(ids[id]);
      // An empty list or object has no pieces to give; it travels whole.
      if (counter.count() <= budget || is_empty(inner)) {
        piece(place, entry.index, entry.first, entry.child.constants, registers + entry.child.registers);
        continue;
      }
      const auto cut_place = static_cast<std::uint32_t>(cut.places.size());
      cut.places.push_back({place, &object[entry.index], static_cast<std::uint32_t>(entry.first)});
      // The key takes the entry's first id and is kept in the new place, so the contents begin one
      // later: an entry at 10 with 5 constants has its key at 10 and its contents at 11 to 14.
      container(cut_place, entry.first + 1, registers);
    }
  }
};

// The last entry of each name, for merging into objects with many entries.
std::unordered_map<std::string_view, std::size_t> last_entries(const JsonObject& object) {
  std::unordered_map<std::string_view, std::size_t> last;
  last.reserve(object.size());
  for (std::size_t i = 0; i < object.size(); ++i) last[object[i].name.view()] = i;
  return last;
}

}  // namespace

Cut prepare_value(const JsonValue& value, std::size_t budget) {
  Repeats repeats;
  repeats.find(value);
  ConstantTable table;
  PodArray<std::uint32_t> ids;
  Layout layout;
  append_ids(value, repeats, table, ids, &layout);
  DistinctCounter counter;
  // The cut keeps pointers into `value` alone, so the helpers built here can end with this call.
  return prepare_value(value, budget, repeats, {ids.begin(), ids.size()}, layout, counter);
}

Cut prepare_value(const JsonValue& value, std::size_t budget, const Repeats& repeats,
                  std::span<const std::uint32_t> ids, const Layout& layout, DistinctCounter& counter) {
  Cut cut;
  cut.root = &value;
  cut.places.push_back({});
  if (value.is_container() && !is_empty(value)) {
    Cutter{cut, budget, repeats, ids, layout, counter}.container(0, 0, 0);
  } else {
    cut.pieces.push_back({0, Cut::kWhole, 0, static_cast<std::uint32_t>(ids.size())});
    cut.registers = scan_size(value, repeats).registers;
  }
  return cut;
}

JsonValue piece_value(const Cut& cut, std::size_t piece) {
  const Cut::Piece& at = cut.pieces[piece];
  JsonValue value;
  if (at.index == Cut::kWhole) {
    value = *cut.root;
  } else if (const JsonList* list = cut.container(at.place).if_list()) {
    value = JsonList{(*list)[at.index]};
  } else {
    value = JsonObject{(*cut.container(at.place).if_object())[at.index]};
  }
  // Wraps from the inside out: an item of list "b" inside "a" becomes {"b": [item]}, then {"a":
  // {"b": [item]}}. Only object entries are cut under a place of their own, so each wrapper is an
  // object.
  for (std::uint32_t place = at.place; place != 0; place = cut.places[place].parent) {
    value = JsonObject{{cut.places[place].entry->name, std::move(value)}};
  }
  return value;
}

void merge_values(JsonValue& target, JsonValue source) {
  JsonList* target_list = target.if_list();
  JsonList* source_list = source.if_list();
  if (target_list != nullptr && source_list != nullptr) {
    target_list->reserve(target_list->size() + source_list->size());
    for (JsonValue& item : *source_list) target_list->push_back(std::move(item));
    return;
  }
  JsonObject* target_object = target.if_object();
  JsonObject* source_object = source.if_object();
  if (target_object == nullptr || source_object == nullptr) {
    target = std::move(source);
    return;
  }
  // Small objects are looked through; larger ones indexed once.
  constexpr std::size_t kIndexedEntries = 16;
  // Chosen once, from the size before merging: 16 entries are searched from the back, 17 are
  // indexed, and both ways find the last entry of a name.
  const bool indexed = target_object->size() > kIndexedEntries;
  auto last = indexed ? last_entries(*target_object) : std::unordered_map<std::string_view, std::size_t>{};
  for (JsonEntry& entry : *source_object) {
    std::size_t found = target_object->size();
    if (indexed) {
      if (auto it = last.find(entry.name.view()); it != last.end()) found = it->second;
    } else {
      for (std::size_t i = target_object->size(); i-- > 0;) {
        if ((*target_object)[i].name == entry.name) {
          found = i;
          break;
        }
      }
    }
    if (found < target_object->size()) {
      merge_values((*target_object)[found].value, std::move(entry.value));
    } else {
      target_object->push_back(std::move(entry));
      // `entry` has been moved from, so the name is read from its new place. Indexing it lets a
      // later source entry of the same name merge into it.
      if (indexed) last[target_object->back().name.view()] = target_object->size() - 1;
    }
  }
}

bool values_equal(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::null:
      return true;
    case JsonValue::Kind::boolean:
      return *a.if_boolean() == *b.if_boolean();
    case JsonValue::Kind::integer:
      return *a.if_integer() == *b.if_integer();
    case JsonValue::Kind::number:
      return *a.if_number() == *b.if_number();
    case JsonValue::Kind::string:
      return *a.if_string() == *b.if_string();
    case JsonValue::Kind::list: {
      const JsonList& x = *a.if_list();
      const JsonList& y = *b.if_list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!values_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::object: {
      const JsonObject& x = *a.if_object();
      const JsonObject& y = *b.if_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Order counts: {"a": [1], "b": 2} cut and merged again has "b" first, and so does not
        // equal what it came from.
        if (!(x[i].name == y[i].name) || !values_equal(x[i].value, y[i].value)) return false;
      }
      return true;
    }
    case JsonValue::Kind::deep:
      return false;
  }
  return false;
}

}  // namespace tessary::sync::inbox_file
