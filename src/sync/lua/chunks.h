#pragma once
// Where the tables of one reading live. They are carved out of chunks aligned
// to their size, whose header counts the blocks alive in it (plus one while
// the reader fills it): one allocation for thousands of tables, and a chunk's
// tables free without a word to the allocator. The first chunk of a reading is
// small, so that small files stay cheap; each next one is twice as large, up
// to 2 MB, and those are asked to be huge pages (platform/huge_pages.h): on the
// virtual machines measured, the first touch of a reading's fresh memory was
// most of its time, and huge pages take a quarter of the page faults and
// about half the CPU time of the parse.
//
// A table's cell (value.h) keeps the chunk's size, so that freeing the table
// finds the chunk's header from the table's own address.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/huge_pages.h"

namespace tessary::sync::lua::detail {

inline constexpr unsigned char kFirstChunkShift = 16;
inline constexpr unsigned char kLastChunkShift = 21;
inline constexpr std::size_t kChunkHeader = 64;

using ChunkCount = std::atomic<std::uint64_t>;

inline ChunkCount& chunk_count(const void* chunk) noexcept {
  return *std::launder(reinterpret_cast<ChunkCount*>(const_cast<void*>(chunk)));
}

inline void* chunk_of(const void* block, unsigned char shift) noexcept {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(block) &
                                 ~((std::uintptr_t{1} << shift) - 1));
}

// One block of the chunk less; the chunk is freed with its last.
inline void drop_chunk_reference(void* chunk) noexcept {
  if (chunk_count(chunk).fetch_sub(1, std::memory_order_acq_rel) == 1) {
    chunk_count(chunk).~ChunkCount();
    std::free(chunk);
  }
}

// The chunk that one reading is carving its tables out of. Its blocks are
// seen by no other thread before the reading ends.
class TableChunks {
 public:
  TableChunks() = default;
  TableChunks(const TableChunks&) = delete;
  TableChunks& operator=(const TableChunks&) = delete;
  // The reading's hold on its last chunk ends; the chunk lives on with its tables.
  ~TableChunks() {
    if (chunk_ != nullptr) drop_chunk_reference(chunk_);
  }

  // A block for a table; chunk_shift tells the chunk's size, or 0 for a block
  // of its own (a table larger than an eighth of a chunk).
  void* allocate(std::size_t bytes, unsigned char& chunk_shift) {
    bytes = (bytes + 15) & ~std::size_t{15};
    const unsigned char next_shift =
        chunk_ == nullptr ? kFirstChunkShift : std::min<unsigned char>(shift_ + 1, kLastChunkShift);
    if (bytes > (std::size_t{1} << next_shift) / 8) {
      chunk_shift = 0;
      void* block = ::operator new(bytes);
      platform::prefer_huge_pages(block, bytes);
      return block;
    }
    if (chunk_ == nullptr || used_ + bytes > (std::size_t{1} << shift_)) {
      char* chunk =
          static_cast<char*>(std::aligned_alloc(std::size_t{1} << next_shift, std::size_t{1} << next_shift));
      if (chunk == nullptr) throw std::bad_alloc();
      // A large reading fills chunk after chunk at once.
      if (next_shift == kLastChunkShift) platform::prefer_huge_pages(chunk, std::size_t{1} << next_shift);
      new (chunk) ChunkCount(1);
      if (chunk_ != nullptr) drop_chunk_reference(chunk_);
      chunk_ = chunk;
      shift_ = next_shift;
      used_ = kChunkHeader;
    }
    chunk_shift = shift_;
    auto& count = chunk_count(chunk_);
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    void* block = chunk_ + used_;
    used_ += bytes;
    return block;
  }

 private:
  // The chunk that tables are being carved out of, its size, and how much of it is used.
  char* chunk_ = nullptr;
  unsigned char shift_ = 0;
  std::size_t used_ = 0;
};

// Room for `needed` entries in a log of the reader's, at least doubling; a
// log of millions of items (a constructor of empty tables) is large fresh
// memory, like a chunk.
template <typename Entry>
void reserve_log(std::vector<Entry>& log, std::size_t needed) {
  if (log.capacity() >= needed) return;
  log.reserve(std::max(needed, 2 * log.capacity()));
  platform::prefer_huge_pages(log.data(), log.capacity() * sizeof(Entry));
}

}  // namespace tessary::sync::lua::detail
