#pragma once
// The constants of "Data.lua". Lua 5.1 refuses a whole file in which one
// function holds more than 262,143 constants, so the file is laid out by
// counting them: a string constant is every string value and every key of an
// entry whose value is not null, a number constant every integer and float,
// told apart by the text the file writes for it. A string and a number of the
// same text are two constants; true, false and null are none.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sync/inbox/json.h"
#include "sync/inbox/pod_array.h"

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

// Adds the value's constants to the set, each entry of an object counted as the
// file writes it (walk.h).
void count_constants(const JsonValue& value, ConstantSet& set);

}  // namespace tessary::sync::inbox_file
