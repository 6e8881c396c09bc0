#pragma once
// Walking a value as the data file writes it. Of the entries of an object that
// share a name only the last is written, in its own place, as the game's table
// keeps the last: what the game gets is what the checks read. Counting, cutting
// and writing all see the value so.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sync/inbox/constants.h"
#include "sync/inbox/pod_array.h"

namespace tessary::sync::inbox_file {

// The objects in which a name repeats, each with the entries passed over (all
// but the last of each repeated name). Objects are known by their address, so
// the values must stay as they are while this is used.
class Repeats {
 public:
  // Looks through the value, at every depth.
  void find(const JsonValue& value);
  // Per entry of the object, true for an earlier entry of a repeated name; null
  // when no name of that object repeats.
  const std::vector<bool>* passed_over(const JsonObject& object) const {
    if (objects_.empty()) return nullptr;
    auto found = objects_.find(&object);
    return found == objects_.end() ? nullptr : &found->second;
  }
  // The same for one list of entries on its own: empty when no name repeats.
  static std::vector<bool> earlier_entries(const JsonObject& object);

 private:
  std::unordered_map<const JsonObject*, std::vector<bool>> objects_;
};

// Walks the value's constants in the file's order (an entry's key, then its
// value), calling `visit` with a key's name (a string_view) or a scalar that is
// a constant (a JsonValue: a string or a number), each time it occurs; nothing
// is made of them unless the visitor does. Answers how many registers Lua 5.1
// may need to build the value, counted so that it also holds for any part cut
// from it: each open list 1 + up to 49 items it has not stored yet, each open
// object 1 + 1 for a key held in a register, and 1 for the scalar being stored.
template <typename Visit>
std::size_t scan_constants(const JsonValue& value, const Repeats& repeats, Visit&& visit);

// A key's name or a scalar as the constant it is.
inline Constant constant_of(std::string_view name) { return Constant::string(name); }
Constant constant_of(const JsonValue& scalar);

// How many constants scan_constants visits in the value, and its registers.
struct ConstantScan {
  std::size_t constants = 0;
  std::size_t registers = 0;
};
ConstantScan scan_size(const JsonValue& value, const Repeats& repeats);

// Where the children of the larger lists and objects of a value lie among its
// constants, as append_ids finds them on its way: cutting a large dataset then
// reads them rather than walking every child again.
class Layout {
 public:
  // A child's constants in scan_constants' order (an entry's key among them; an
  // entry not written has none) and its registers (0 for an entry not written).
  struct Child {
    std::uint32_t constants = 0;
    std::uint32_t registers = 0;
  };
  // The children of a list or object with at least kRecorded constants, each
  // item or entry in order, when it was kept (the value itself, and lists and
  // objects of many children near it); empty for any other.
  std::span<const Child> children(const JsonValue& container) const;

  static constexpr std::size_t kRecorded = 64;

 private:
  friend class LayoutRecorder;
  std::unordered_map<const JsonValue*, std::pair<std::size_t, std::size_t>> ranges_;  // into children_
  std::vector<Child> children_;
};

// Appends the ids of the value's constants, in scan_constants' order, and
// answers its registers; records the value's layout when one is given.
std::size_t append_ids(const JsonValue& value, const Repeats& repeats, ConstantTable& table,
                       PodArray<std::uint32_t>& ids, Layout* layout = nullptr);

// --- Inline bodies --------------------------------------------------------------

namespace detail {

// A visitor that also hears of each list or object as it opens and closes,
// and of each of its children (an item, or an entry with its key) once walked.
template <typename Visit>
concept FollowsChildren = requires(Visit& visit, const JsonValue& value, std::size_t registers) {
  visit.open(value);
  visit.child(registers);
  visit.close(value);
};

template <typename Visit>
std::size_t scan(const JsonValue& value, const Repeats& repeats, Visit& visit) {
  constexpr bool kFollows = FollowsChildren<Visit>;
  switch (value.kind()) {
    case JsonValue::Kind::string:
    case JsonValue::Kind::integer:
    case JsonValue::Kind::number:
      visit(value);
      return 1;
    case JsonValue::Kind::list: {
      const JsonList& list = *value.if_list();
      if constexpr (kFollows) visit.open(value);
      std::size_t deepest = 1;
      for (const JsonValue& item : list) {
        const std::size_t registers = scan(item, repeats, visit);
        if constexpr (kFollows) visit.child(registers);
        deepest = std::max(deepest, registers);
      }
      if constexpr (kFollows) visit.close(value);
      const std::size_t waiting = list.empty() ? 0 : std::min<std::size_t>(49, list.size() - 1);
      return 1 + waiting + deepest;
    }
    case JsonValue::Kind::object: {
      const JsonObject& object = *value.if_object();
      const std::vector<bool>* passed_over = repeats.passed_over(object);
      if constexpr (kFollows) visit.open(value);
      std::size_t deepest = 0;
      for (std::size_t i = 0; i < object.size(); ++i) {
        if ((passed_over != nullptr && (*passed_over)[i]) || object[i].value.is_null()) {
          if constexpr (kFollows) visit.child(0);
          continue;
        }
        visit(object[i].name.view());
        const std::size_t registers = scan(object[i].value, repeats, visit);
        if constexpr (kFollows) visit.child(registers);
        deepest = std::max(deepest, 1 + registers);
      }
      if constexpr (kFollows) visit.close(value);
      return 1 + deepest;
    }
    default:
      return 1;
  }
}

}  // namespace detail

template <typename Visit>
std::size_t scan_constants(const JsonValue& value, const Repeats& repeats, Visit&& visit) {
  return detail::scan(value, repeats, visit);
}

}  // namespace tessary::sync::inbox_file
