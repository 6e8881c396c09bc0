#pragma once
// A dataset with more constants than one function of "Data.lua" may hold is
// handed to the game in parts. It is first cut into pieces: a list's items one
// by one, an object's entries one by one (those that are not lists or objects
// first), an entry too large on its own cut in turn under its name. Parts are
// runs of pieces; merging a dataset's parts in order as merge_values does
// rebuilds it, save that in each object the entries that are not lists or
// objects come first.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "sync/inbox/constants.h"

namespace tessary::sync::inbox_file {

// The pieces of a value, told by where they lie in it rather than by copies:
// a dataset in parts is usually most of an inbox.
struct Cut {
  // A list or object that was cut: the entry that holds it and the place of
  // the object around that entry. Place 0 is the value itself.
  struct Place {
    std::uint32_t parent = 0;
    const JsonEntry* entry = nullptr;
  };
  // Item `index` of the list at `place`, or entry `index` of the object there;
  // kWhole for a value that is one piece: neither list nor object, or empty.
  struct Piece {
    std::uint32_t place = 0;
    std::uint32_t index = 0;
  };
  static constexpr std::uint32_t kWhole = std::numeric_limits<std::uint32_t>::max();

  const JsonValue* root = nullptr;
  std::vector<Place> places;
  std::vector<Piece> pieces;

  const JsonValue& container(std::uint32_t place) const {
    return place == 0 ? *root : places[place].entry->value;
  }
};

// Counts the distinct constants of one value after another, each count afresh,
// over a table that keeps every constant it met.
class DistinctCounter {
 public:
  explicit DistinctCounter(ConstantTable& table) : table_(table) {}

  void start() {
    ++count_id_;
    count_ = 0;
  }
  void add(const Constant& constant) {
    const std::uint32_t id = table_.id(constant);
    if (id >= marks_.size()) marks_.resize(std::max<std::size_t>(64, table_.size() * 2), 0);
    if (marks_[id] == count_id_) return;
    marks_[id] = count_id_;
    ++count_;
  }
  std::size_t count() const { return count_; }

 private:
  ConstantTable& table_;
  std::vector<std::uint32_t> marks_;
  std::uint32_t count_id_ = 0;
  std::size_t count_ = 0;
};

// Cuts the value. An entry that is a list or object stays one piece when its
// one-entry object holds at most `budget` constants, or when it is empty: an
// empty list or object has no items or entries to carry it otherwise. The value (and what
// `repeats` found in it) must outlive the cut.
Cut prepare_value(const JsonValue& value, std::size_t budget);
Cut prepare_value(const JsonValue& value, std::size_t budget, const Repeats& repeats,
                  DistinctCounter& counter);

// The piece as a value of its own: a one-item list or a one-entry object,
// wrapped in a one-entry object for each cut entry around it.
JsonValue piece_value(const Cut& cut, std::size_t piece);

// Merges the source into the target: two lists join, two objects merge entry
// by entry (into the last target entry of the same name, or appended), and
// anything else replaces the target.
void merge_values(JsonValue& target, JsonValue source);

// Same kind and content: an integer never equals a float, floats compare as
// numbers, lists item by item, objects entry by entry in order.
bool values_equal(const JsonValue& a, const JsonValue& b);

}  // namespace tessary::sync::inbox_file
