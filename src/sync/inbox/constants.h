#pragma once
// The constants of "Data.lua" and the objects' repeated names.
//
// Lua 5.1 refuses a whole file in which one function holds more than 262,143
// constants, so the file is laid out by counting them: a string constant is
// every string value and every key of an entry whose value is not null, a
// number constant every integer and float, told apart by the text the file
// writes for it. A string and a number of the same text are two constants;
// true, false and null are none.
//
// Of the entries of an object that share a name only the last is written, in
// its own place, as the game's table keeps the last: what the game gets is
// what the checks read. Counting, cutting and writing all see the value so.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sync/inbox/json.h"

namespace tessary::sync::inbox_file {

using inbox::JsonEntry;
using inbox::JsonList;
using inbox::JsonObject;
using inbox::JsonValue;

// One constant: a string by its bytes (which must outlive the constant), or a
// number by an identity that equals exactly when the written texts do.
struct Constant {
  enum class Kind : std::uint8_t { string, number, large_integer, boolean };
  Kind kind = Kind::string;
  const char* bytes = nullptr;
  std::uint64_t value = 0;  // a string's size, or a number's identity

  static Constant string(std::string_view text) { return {Kind::string, text.data(), text.size()}; }
  // Counted by the file's text: 2 and 2.0 are one constant, -0.0 is 0.
  static Constant integer(std::int64_t integer);
  static Constant number(double number);
  // Lua's own constants true and false, which the file's count leaves out.
  static Constant boolean(bool value) { return {Kind::boolean, nullptr, value ? 1u : 0u}; }

  friend bool operator==(const Constant& a, const Constant& b) noexcept;
};

// Constants, each given a dense id (0, 1, 2 ...) the first time it is met, so
// that callers can keep their marks in plain arrays.
class ConstantTable {
 public:
  // The constant's id; `added` tells whether it was new.
  std::uint32_t id(const Constant& constant, bool* added = nullptr);
  // The constant's id when it is in the table, else kAbsent.
  std::uint32_t find(const Constant& constant) const;
  std::size_t size() const { return constants_.size(); }

  static constexpr std::uint32_t kAbsent = 0xffffffff;

 private:
  void grow();
  // The slot that holds the constant, or the empty slot where it would go.
  std::size_t slot_of(const Constant& constant, std::uint64_t hash) const;

  std::vector<std::uint64_t> slots_;  // 0, or the hash's high half and id + 1
  std::vector<Constant> constants_;
};

// A set of constants, for count_constants.
class ConstantSet {
 public:
  // True when the constant was new.
  bool insert(const Constant& constant) {
    bool added = false;
    table_.id(constant, &added);
    return added;
  }
  std::size_t size() const { return table_.size(); }

 private:
  ConstantTable table_;
};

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

// Calls `visit` with every constant of the value, each time it occurs, and
// answers how many registers Lua 5.1 may need to build it, counted so that the
// answer also holds for any part cut from it: each open list 1 + up to 49 items
// it has not stored yet, each open object 1 + 1 for a key held in a register,
// and 1 for the scalar being stored.
template <typename Visit>
std::size_t scan_constants(const JsonValue& value, const Repeats& repeats, Visit&& visit);

// Adds the value's constants to the set.
void count_constants(const JsonValue& value, ConstantSet& set);

// --- Inline bodies --------------------------------------------------------------

template <typename Visit>
std::size_t scan_constants(const JsonValue& value, const Repeats& repeats, Visit&& visit) {
  switch (value.kind()) {
    case JsonValue::Kind::string:
      visit(Constant::string(value.if_string()->view()));
      return 1;
    case JsonValue::Kind::integer:
      visit(Constant::integer(*value.if_integer()));
      return 1;
    case JsonValue::Kind::number:
      visit(Constant::number(*value.if_number()));
      return 1;
    case JsonValue::Kind::list: {
      const JsonList& list = *value.if_list();
      std::size_t deepest = 1;
      for (const JsonValue& item : list) deepest = std::max(deepest, scan_constants(item, repeats, visit));
      const std::size_t waiting = list.empty() ? 0 : std::min<std::size_t>(49, list.size() - 1);
      return 1 + waiting + deepest;
    }
    case JsonValue::Kind::object: {
      const JsonObject& object = *value.if_object();
      const std::vector<bool>* passed_over = repeats.passed_over(object);
      std::size_t deepest = 0;
      for (std::size_t i = 0; i < object.size(); ++i) {
        if ((passed_over != nullptr && (*passed_over)[i]) || object[i].value.is_null()) continue;
        visit(Constant::string(object[i].name.view()));
        deepest = std::max(deepest, 1 + scan_constants(object[i].value, repeats, visit));
      }
      return 1 + deepest;
    }
    default:
      return 1;
  }
}

}  // namespace tessary::sync::inbox_file
