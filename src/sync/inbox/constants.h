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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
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

// An array of plain values that grows with realloc, which moves a large block
// by remapping its pages rather than copying them: the tables of a large inbox
// run to tens of megabytes. Fresh arrays come from calloc, which takes memory
// from the system already zeroed.
template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  // `size` zeros.
  explicit PodArray(std::size_t size) : data_(static_cast<T*>(std::calloc(size, sizeof(T)))), size_(size) {
    if (data_ == nullptr && size != 0) throw std::bad_alloc();
    capacity_ = size;
  }
  PodArray(const PodArray& other) : PodArray(other.size_) {
    if (size_ != 0) std::memcpy(data_.get(), other.data_.get(), size_ * sizeof(T));
  }
  PodArray& operator=(const PodArray& other) {
    if (this != &other) *this = PodArray(other);
    return *this;
  }
  PodArray(PodArray&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PodArray& operator=(PodArray&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

  void clear() { size_ = 0; }
  void push_back(T value) {
    if (size_ == capacity_) reserve(capacity_ < 64 ? 64 : capacity_ * 2);
    data_.get()[size_++] = value;
  }
  // Grows to `size` when smaller; the new values are zero.
  void grow_to(std::size_t size) {
    if (size <= size_) return;
    reserve(size);
    std::memset(data_.get() + size_, 0, (size - size_) * sizeof(T));
    size_ = size;
  }

 private:
  struct Free {
    void operator()(T* data) const { std::free(data); }
  };
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    T* grown = static_cast<T*>(std::realloc(data_.get(), capacity * sizeof(T)));
    if (grown == nullptr) throw std::bad_alloc();
    static_cast<void>(data_.release());
    data_.reset(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Constants, each given a dense id (0, 1, 2 ...) the first time it is met, so
// that callers keep what they know of a constant in plain arrays by its id.
class ConstantTable {
 public:
  ConstantTable() = default;
  ConstantTable(const ConstantTable& other);
  ConstantTable& operator=(const ConstantTable& other);
  ConstantTable(ConstantTable&&) noexcept = default;
  ConstantTable& operator=(ConstantTable&&) noexcept = default;

  // The constant's id, added when new; `added` tells which.
  std::uint32_t id(const Constant& constant, bool* added = nullptr);
  // The ids of up to kBatch constants, into `out`, as id() gives them one
  // after another. Their slots are fetched from memory together: most of the
  // time of a lookup in a large table is the wait for its slot.
  void ids(std::span<const Constant> constants, std::uint32_t* out);
  static constexpr std::size_t kBatch = 32;
  // The constant's id when it is in the table, else kAbsent.
  std::uint32_t find(const Constant& constant) const;
  std::size_t size() const { return size_; }

  static constexpr std::uint32_t kAbsent = 0xffffffff;

 private:
  // Constants live in blocks of their own, so that growing copies none.
  static constexpr std::size_t kBlockShift = 12;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockShift;

  // A constant as the table keeps it: a string's first 16 bytes beside it
  // (zero-padded), so that most comparisons never reach its bytes.
  struct Stored {
    Constant constant;
    std::uint64_t head[2];
  };
  // What a lookup works out once: the hash and the head words.
  struct Probe {
    std::uint64_t hash;
    std::uint64_t head[2];
  };
  static Probe probe_of(const Constant& constant);
  static bool matches(const Stored& stored, const Constant& constant, const Probe& probe);
  // id() once the table has room for the constant.
  std::uint32_t id_in_room(const Constant& constant, const Probe& probe, bool* added);

  const Stored& at(std::uint32_t id) const { return blocks_[id >> kBlockShift][id & (kBlockSize - 1)]; }
  // Slots are at most three quarters full: probes stay short, and the slots
  // of a large table take fewer pages.
  bool has_room(std::size_t more) const { return (size_ + more) * 4 < slots_.size() * 3; }
  void grow();
  // The slot that holds the constant, or the empty slot where it would go.
  std::size_t slot_of(const Constant& constant, const Probe& probe) const;

  // 0, or the hash's low half and id + 1: the low half places a slot again
  // when the table grows, without touching its constant.
  PodArray<std::uint64_t> slots_;
  std::vector<std::unique_ptr<Stored[]>> blocks_;
  std::size_t size_ = 0;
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
  // item or entry in order; empty for any other.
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

// Adds the value's constants to the set.
void count_constants(const JsonValue& value, ConstantSet& set);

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
