#pragma once
// The long texts of one reading, each kept once. A saved file repeats its item
// links, player ids, place names and chat lines hundreds of thousands of times
// with only some tens of thousands of distinct ones among them; a copy per
// occurrence made a 100 MB file's texts take as much memory again as the file,
// and most of the reading's time went to the allocator and to first touches
// of that memory. Lua itself keeps every string once, for the same reason.
//
// The pool holds one reference to each text it keeps (value.h counts them) and
// drops them when the reading ends. A text that would need a long probe is
// simply not pooled, so that texts built to collide cost no more than copies.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/huge_pages.h"
#include "sync/lua/chunks.h"
#include "sync/lua/value.h"

namespace tessary::sync::lua::detail {

class TextPool {
 public:
  // Sized from the input: a file holds at most one distinct long text in
  // every 17 of its bytes, and in practice far fewer.
  explicit TextPool(std::size_t input_size)
      : chunks_(input_size),
        first_slots_(
            std::clamp<std::size_t>(std::bit_ceil(input_size / 256 + 1), kFirstSlots, kMostSlots / 4)) {}
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  ~TextPool() {
    for (std::size_t i = 0; slots_ != nullptr && i <= mask_; ++i) {
      if (slots_[i].data != nullptr) drop_reference(slots_[i].data);
    }
    if (slots_ != nullptr) free_slots(slots_, mask_ + 1);
    std::free(recent_);
  }

  // Makes `out` a text of these bytes (more than fit inline): the kept copy of
  // an equal text, or a new one. Answers the bytes that a new text took.
  std::size_t make(std::string_view bytes, Cell& out) {
    const std::uint64_t hash = hash_of(bytes);
    if (bytes.size() > UINT32_MAX) return made(bytes, out);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    // Most repeats are of a text seen a moment ago: a small table of those,
    // which stays in the cache, answers them before the large one.
    if (recent_ == nullptr) {
      recent_ = static_cast<Slot*>(std::calloc(kRecentSlots, sizeof(Slot)));
      if (recent_ == nullptr) throw std::bad_alloc();
    }
    Slot& recent = recent_[hash & (kRecentSlots - 1)];
    if (recent.tag == tag && recent.size == bytes.size() && recent.data != nullptr &&
        std::memcmp(recent.data, bytes.data(), bytes.size()) == 0) {
      out.set_heap_text(recent.data, bytes.size());
      add_reference(recent.data);
      return 0;
    }
    const std::size_t taken = find_or_make(bytes, tag, out);
    // The large table holds a reference to every text it keeps; one that it
    // does not keep is not remembered here either.
    if (kept_) recent = {out.heap_data(), static_cast<std::uint32_t>(bytes.size()), tag};
    return taken;
  }

 private:
  struct Slot {
    const char* data;
    std::uint32_t size;
    // The hash's high half, which also places the slot: growing the slots
    // then needs no look at the texts, which are long out of the cache.
    std::uint32_t tag;
  };

  std::size_t find_or_make(std::string_view bytes, std::uint32_t tag, Cell& out) {
    kept_ = false;
    if (!room_for_one()) return made(bytes, out);
    kept_ = true;
    for (std::size_t step = 0, at = tag & mask_; step < kLongestProbe; ++step, at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.data == nullptr) {
        const std::size_t taken = made(bytes, out);
        slot = {out.heap_data(), static_cast<std::uint32_t>(bytes.size()), tag};
        add_reference(slot.data);
        ++count_;
        return taken;
      }
      if (slot.tag == tag && slot.size == bytes.size() &&
          std::memcmp(slot.data, bytes.data(), bytes.size()) == 0) {
        out.set_heap_text(slot.data, bytes.size());
        add_reference(slot.data);
        return 0;
      }
    }
    kept_ = false;
    return made(bytes, out);
  }

  static constexpr std::size_t kFirstSlots = 1024;
  // Past this the pool stops growing: a file of millions of distinct long
  // texts gains nothing from it.
  static constexpr std::size_t kMostSlots = std::size_t{1} << 22;
  static constexpr std::size_t kLongestProbe = 32;
  static constexpr std::size_t kRecentSlots = 4096;

  // A new text, carved out of the reading's text chunks: a file's distinct long
  // texts were the one part of its values still in fresh 4 KiB heap pages, and
  // the first touch of those pages, inside malloc, took a twelfth of the
  // parse. Counted as its header and bytes, the 8-byte rounding left out as
  // it was with a block of its own.
  std::size_t made(std::string_view bytes, Cell& out) {
    unsigned char chunk_shift = 0;
    auto* block = static_cast<char*>(chunks_.carve(kTextHeader + bytes.size(), chunk_shift));
    if (block == nullptr) {
      out.assign_text(bytes);
    } else {
      out.assign_text_in(block, chunk_shift, bytes);
    }
    return kTextHeader + bytes.size();
  }

  // Every byte counts, eight at a time: texts that differ only in the middle
  // must not meet in one run of slots.
  static std::uint64_t hash_of(std::string_view text) noexcept {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
    auto mix = [&h](std::uint64_t word) {
      h = (h ^ word) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      mix(word);
    }
    if (i < n && n >= 8) {
      // The text's last eight bytes, shifted down to the ones not yet mixed:
      // the same word as the short copy below, without a call to memcpy.
      std::uint64_t word;
      std::memcpy(&word, p + n - 8, 8);
      mix(word >> (8 * (8 - (n - i))));
    } else if (i < n) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i, n - i);
      mix(word);
    }
    return h ^ (h >> 32);
  }

  // Whether the slots can take one more text, growing them while they may.
  bool room_for_one() {
    if (slots_ != nullptr && 2 * (count_ + 1) <= mask_ + 1) return true;
    const std::size_t size = slots_ == nullptr ? first_slots_ : 2 * (mask_ + 1);
    if (size > kMostSlots) return false;
    Slot* slots = allocate_slots(size);
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; slots_ != nullptr && i <= mask_; ++i) {
      if (slots_[i].data == nullptr) continue;
      std::size_t at = slots_[i].tag & mask;
      while (slots[at].data != nullptr) at = (at + 1) & mask;
      slots[at] = slots_[i];
    }
    if (slots_ != nullptr) free_slots(slots_, mask_ + 1);
    slots_ = slots;
    mask_ = mask;
    return true;
  }

  // Zeroed slots. Tables of 2 MiB or more are mapped memory on huge pages:
  // zeroed by the kernel alone, with one page fault per 2 MiB.
  static Slot* allocate_slots(std::size_t count) {
    const std::size_t bytes = count * sizeof(Slot);
    if (bytes < platform::kHugePage) {
      auto* slots = static_cast<Slot*>(std::calloc(count, sizeof(Slot)));
      if (slots == nullptr) throw std::bad_alloc();
      return slots;
    }
    return static_cast<Slot*>(platform::map_huge_block(bytes));
  }
  static void free_slots(Slot* slots, std::size_t count) noexcept {
    if (count * sizeof(Slot) < platform::kHugePage) {
      std::free(slots);
    } else {
      platform::unmap_block(slots, count * sizeof(Slot));
    }
  }

  // The texts of one reading are seen by no other thread before it ends, so
  // their counts change without atomic read-modify-write instructions.
  static std::atomic<std::uint32_t>& references(const char* data) noexcept {
    return *std::launder(
        reinterpret_cast<std::atomic<std::uint32_t>*>(const_cast<char*>(data) - kTextHeader));
  }
  static void add_reference(const char* data) noexcept {
    auto& count = references(data);
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  static void drop_reference(const char* data) noexcept {
    auto& count = references(data);
    const std::uint32_t left = count.load(std::memory_order_relaxed) - 1;
    if (left == 0) {
      // The last reference: the ordinary release frees the text.
      Cell cell;
      cell.set_heap_text(data, 0);
      count.store(1, std::memory_order_relaxed);
      cell.release_text();
    } else {
      count.store(left, std::memory_order_relaxed);
    }
  }

  // Where the new texts are carved out; a chunk lives on with its texts.
  TableChunks chunks_;
  Slot* recent_ = nullptr;
  bool kept_ = false;
  const std::size_t first_slots_;
  Slot* slots_ = nullptr;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tessary::sync::lua::detail
