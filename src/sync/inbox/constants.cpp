/*
 * Gives each distinct string or number a dense id through a hash table with linear probing. The
 * makers of Constant first fold values that are written alike into one kind and value, so that
 * comparing constants compares their text. A lookup works out a Probe, walks the slots from the
 * hash's home slot, and either finds the id or takes the empty slot it stopped at. Room must be
 * made before a lookup that may add, because the walk ends only at a match or an empty slot.
 * Strings are kept by address, so their bytes must outlive the table.
 */
#include "sync/inbox/constants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "sync/inbox/lua_literals.h"
#include "sync/inbox/walk.h"

namespace tessary::sync::inbox_file {
namespace {

// 2^53: every integer up to it is a double of its own, written with the same
// digits as the integer.
constexpr std::int64_t kExactIntegers = std::int64_t{1} << 53;

// The table uses only the low 32 bits of a hash, for the slot and for the tag, so the high bits of
// a double have to be brought down into them.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Up to 8 bytes as one word (the rest zero); a whole word in one load.
std::uint64_t word_of(const char* bytes, std::size_t size) {
  std::uint64_t word = 0;
  if (size == 8) {
    std::memcpy(&word, bytes, 8);
    return word;
  }
  // Byte i lands at bit 8 * i: "ab" becomes 0x6261. The size decides which path is taken, so equal
  // strings give equal words.
  for (std::size_t i = 0; i < size; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return word;
}

}  // namespace

Constant Constant::number(double number) {
  // "0" for both zeros and for what is not finite, as the file writes them.
  if (number == 0 || !std::isfinite(number)) number = 0.0;
  // With -0.0 and NaN folded away above, two doubles have the same bits exactly when they are
  // equal.
  return {Kind::number, nullptr, std::bit_cast<std::uint64_t>(number)};
}

Constant Constant::integer(std::int64_t integer) {
  if (integer >= -kExactIntegers && integer <= kExactIntegers) return number(static_cast<double>(integer));
  // Beyond 2^53 the integer's digits match a float's text only when they are
  // that float's shortest digits followed by zeros.
  const auto nearest = static_cast<double>(integer);
  // 2^60 is a double exactly, yet its shortest digits give 1152921504606847000 and not
  // 1152921504606846976, so it stays a large_integer.
  if (write_number(nearest) == write_integer(integer)) return number(nearest);
  return {Kind::large_integer, nullptr, static_cast<std::uint64_t>(integer)};
}

bool operator==(const Constant& a, const Constant& b) noexcept {
  if (a.kind != b.kind || a.value != b.value) return false;
  // For strings the sizes are equal by now. Size 0 skips memcmp, as an empty view may have a null
  // pointer.
  return a.kind != Constant::Kind::string || a.value == 0 || std::memcmp(a.bytes, b.bytes, a.value) == 0;
}

ConstantTable::ConstantTable(const ConstantTable& other) : slots_(other.slots_), size_(other.size_) {
  for (std::size_t first = 0; first < size_; first += kBlockSize) {
    const Stored* block = other.blocks_[first >> kBlockShift].get();
    blocks_.push_back(std::make_unique_for_overwrite<Stored[]>(kBlockSize));
    // Only entries in use are copied: a size of 5000 takes 4096 from the first block and 904 from
    // the second.
    std::copy(block, block + std::min(kBlockSize, size_ - first), blocks_.back().get());
  }
}

ConstantTable& ConstantTable::operator=(const ConstantTable& other) {
  if (this != &other) *this = ConstantTable(other);
  return *this;
}

ConstantTable::Probe ConstantTable::probe_of(const Constant& constant) {
  // The four kinds fit in the top two bits, which sets a large integer apart from a double with
  // the same bits.
  if (constant.kind != Constant::Kind::string) {
    return {mix(constant.value ^ (static_cast<std::uint64_t>(constant.kind) << 62)), {0, 0}};
  }
  const std::size_t size = constant.value;
  // "generatedAt" gives the words "generate" and "dAt" with five zero bytes. The size is mixed in
  // below because padding alone would make "a" and "a" followed by a zero byte look the same.
  Probe probe{0,
              {word_of(constant.bytes, std::min<std::size_t>(size, 8)),
               size > 8 ? word_of(constant.bytes + 8, std::min<std::size_t>(size - 8, 8)) : 0}};
  // Most names and texts are short: two words mixed cost less than a general hash.
  probe.hash = size <= 16 ? mix(probe.head[0] ^ mix(probe.head[1] ^ size))
                          : std::hash<std::string_view>{}(std::string_view(constant.bytes, size));
  return probe;
}

bool ConstantTable::matches(const Stored& stored, const Constant& constant, const Probe& probe) {
  if (stored.constant.kind != constant.kind || stored.constant.value != constant.value ||
      stored.head[0] != probe.head[0] || stored.head[1] != probe.head[1]) {
    return false;
  }
  // Up to 16 bytes the equal heads and sizes have settled it; beyond that only the rest is
  // compared.
  return constant.kind != Constant::Kind::string || constant.value <= 16 ||
         std::memcmp(stored.constant.bytes + 16, constant.bytes + 16, constant.value - 16) == 0;
}

// Needs at least one slot: with none the mask would be all ones and the first read out of range.
// Hence find tests for an empty table and id grows it first.
std::size_t ConstantTable::slot_of(const Constant& constant, const Probe& probe) const {
  const std::uint64_t tag = probe.hash << 32;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = probe.hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = slots_[at];
    if (slot == 0 || ((slot & 0xffffffff00000000ULL) == tag &&
                      matches(this->at(static_cast<std::uint32_t>(slot) - 1), constant, probe))) {
      return at;
    }
  }
}

std::uint32_t ConstantTable::id(const Constant& constant, bool* added) {
  // With 32 slots has_room allows 23 constants; the 24th gives 96 < 96, which is false, and
  // doubles the table.
  if (!has_room(1)) grow();
  return id_in_room(constant, probe_of(constant), added);
}

void ConstantTable::ids(std::span<const Constant> constants, std::uint32_t* out) {
  while (!has_room(constants.size())) grow();
  Probe probes[kBatch];
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < constants.size(); ++i) {
    probes[i] = probe_of(constants[i]);
    __builtin_prefetch(&slots_[probes[i].hash & mask]);
  }
  // The constants that the home slots name, for the comparisons to come.
  for (std::size_t i = 0; i < constants.size(); ++i) {
    const std::uint64_t slot = slots_[probes[i].hash & mask];
    if (slot != 0) __builtin_prefetch(&at(static_cast<std::uint32_t>(slot) - 1));
  }
  // Resolved in order, so a constant repeated within the batch finds the slot its first copy has
  // just filled. Nothing grows in between, which keeps the probes' home slots right.
  for (std::size_t i = 0; i < constants.size(); ++i) out[i] = id_in_room(constants[i], probes[i], nullptr);
}

std::uint32_t ConstantTable::id_in_room(const Constant& constant, const Probe& probe, bool* added) {
  const std::size_t slot = slot_of(constant, probe);
  const bool fresh = slots_[slot] == 0;
  if (added != nullptr) *added = fresh;
  if (!fresh) return static_cast<std::uint32_t>(slots_[slot]) - 1;
  const auto id = static_cast<std::uint32_t>(size_++);
  // Blocks are not cleared: each constant is written as it is added.
  if ((id & (kBlockSize - 1)) == 0) blocks_.push_back(std::make_unique_for_overwrite<Stored[]>(kBlockSize));
  blocks_[id >> kBlockShift][id & (kBlockSize - 1)] = {constant, {probe.head[0], probe.head[1]}};
  // id + 1 keeps id 0 from looking like an empty slot.
  slots_[slot] = (probe.hash << 32) | (std::uint64_t{id} + 1);
  return id;
}

std::uint32_t ConstantTable::find(const Constant& constant) const {
  if (size_ == 0) return kAbsent;
  const std::uint64_t slot = slots_[slot_of(constant, probe_of(constant))];
  return slot == 0 ? kAbsent : static_cast<std::uint32_t>(slot) - 1;
}

void ConstantTable::grow() {
  // Doubling from 32 keeps the size a power of two, as the masks require.
  PodArray<std::uint64_t> old(slots_.size() == 0 ? 32 : slots_.size() * 2);
  std::swap(old, slots_);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < old.size(); ++i) {
    const std::uint64_t slot = old[i];
    if (slot == 0) continue;
    // The kept constants all differ, so each goes to the first empty slot with no comparison.
    std::size_t at = (slot >> 32) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

void count_constants(const JsonValue& value, ConstantSet& set) {
  Repeats repeats;
  repeats.find(value);
  scan_constants(value, repeats, [&set](const auto& constant) { set.insert(constant_of(constant)); });
}

}  // namespace tessary::sync::inbox_file
