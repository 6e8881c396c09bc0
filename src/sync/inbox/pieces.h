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
#include <span>
#include <vector>

#include "sync/inbox/walk.h"

namespace tessary::sync::inbox_file {

// The pieces of a value, told by where they lie in it rather than by copies:
// a dataset in parts is usually most of an inbox. Each piece also knows where
// its constants lie among the ids of the value's constants (append_ids), so
// that they are counted without hashing a text again.
struct Cut {
  // A list or object that was cut: the entry that holds it, the place of the
  // object around that entry, and where the entry's key lies among the ids.
  // Place 0 is the value itself.
  struct Place {
    std::uint32_t parent = 0;
    const JsonEntry* entry = nullptr;
    std::uint32_t key = 0;
  };
  // Item `index` of the list at `place`, or entry `index` of the object there;
  // kWhole for a value that is one piece: neither list nor object, or empty.
  // Its own constants (an entry's key among them) are ids [first, first + count).
  struct Piece {
    std::uint32_t place = 0;
    std::uint32_t index = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  static constexpr std::uint32_t kWhole = std::numeric_limits<std::uint32_t>::max();

  const JsonValue* root = nullptr;
  std::vector<Place> places;
  std::vector<Piece> pieces;
  // The registers a part may need for any of its pieces, as scan_constants counts.
  std::size_t registers = 0;

  const JsonValue& container(std::uint32_t place) const {
    return place == 0 ? *root : places[place].entry->value;
  }
};

// Counts distinct constants by id, one count after another.
class DistinctCounter {
 public:
  void start() {
    ++count_id_;
    count_ = 0;
  }
  void add(std::uint32_t id) {
    if (id >= marks_.size()) marks_.resize(std::max<std::size_t>(64, std::size_t{id} * 2), 0);
    if (marks_[id] == count_id_) return;
    marks_[id] = count_id_;
    ++count_;
  }
  std::size_t count() const { return count_; }

 private:
  std::vector<std::uint32_t> marks_;
  std::uint32_t count_id_ = 0;
  std::size_t count_ = 0;
};

// Cuts the value. An entry that is a list or object stays one piece when its
// one-entry object holds at most `budget` constants, or when it is empty: an
// empty list or object has no items or entries to carry it otherwise. `ids`
// are the value's constants as append_ids gives them, with the layout it
// recorded; the value, what `repeats` found in it, must outlive the cut.
Cut prepare_value(const JsonValue& value, std::size_t budget);
Cut prepare_value(const JsonValue& value, std::size_t budget, const Repeats& repeats,
                  std::span<const std::uint32_t> ids, const Layout& layout, DistinctCounter& counter);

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
