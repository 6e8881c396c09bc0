#pragma once
// Where the tables of one reading live, and in chunks of their own its long
// texts (text_pool.h). They are carved out of chunks aligned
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

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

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
  // A large input starts with the largest chunks: its values fill many of
  // them at once, and smaller ones would each be first touched a 4 KiB page
  // at a time.
  explicit TableChunks(std::size_t input_size)
      : first_shift_(input_size >= (std::size_t{8} << 20) ? kLastChunkShift : kFirstChunkShift) {}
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
    if (void* block = carve(bytes, chunk_shift)) return block;
    chunk_shift = 0;
    void* block = ::operator new(bytes);
    platform::prefer_huge_pages(block, bytes);
    return block;
  }

  // A block of 8-byte alignment out of a chunk, whose size it sets in
  // chunk_shift; null for a block larger than an eighth of a chunk, which the
  // caller places on its own.
  void* carve(std::size_t bytes, unsigned char& chunk_shift) {
    bytes = (bytes + 7) & ~std::size_t{7};
    const unsigned char next_shift =
        chunk_ == nullptr ? first_shift_ : std::min<unsigned char>(shift_ + 1, kLastChunkShift);
    if (bytes > (std::size_t{1} << next_shift) / 8) return nullptr;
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
      populated_ = next_shift == kLastChunkShift ? std::size_t{1} << next_shift : 0;
    }
    if (used_ + bytes > populated_) populate(used_ + bytes);
    chunk_shift = shift_;
    auto& count = chunk_count(chunk_);
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    void* block = chunk_ + used_;
    used_ += bytes;
    return block;
  }

 private:
  // Maps the small pages of a chunk ahead of the tables, a step at a time: one
  // call maps a step's pages for less than their page faults one by one cost.
  void populate(std::size_t needed) noexcept {
    const std::size_t size = std::size_t{1} << shift_;
    const std::size_t to = std::min(size, (needed + kPopulateStep - 1) & ~(kPopulateStep - 1));
    (void)::madvise(chunk_ + populated_, to - populated_, MADV_POPULATE_WRITE);
    populated_ = to;
  }
  static constexpr std::size_t kPopulateStep = std::size_t{64} << 10;

  // The chunk that tables are being carved out of, its size, how much of it
  // is used, and how much of it is mapped.
  const unsigned char first_shift_;
  char* chunk_ = nullptr;
  unsigned char shift_ = 0;
  std::size_t used_ = 0;
  std::size_t populated_ = 0;
};

// A table in mapped memory of its own: the log of a long list of items, handed
// over to become the list's table (Log::take_mapping). The mapping's length
// lies ahead of the table.
inline constexpr std::size_t kMappedTableHeader = 16;
inline void free_mapped_table(void* table) noexcept {
  char* mapping = static_cast<char*>(table) - kMappedTableHeader;
  std::size_t bytes;
  std::memcpy(&bytes, mapping, sizeof bytes);
  ::munmap(mapping, bytes);
}

// One of the reader's logs of entries (plain bytes: cells, keys). It grows as
// a vector does, by doubling, but a large log is mapped memory that grows by
// remapping its pages, where a vector would copy them and hold both copies at
// once: a constructor of millions of items made that copy most of a reading's
// time and of its peak memory.
template <typename Entry>
class Log {
  static_assert(std::is_trivially_copyable_v<Entry>);

 public:
  Log() = default;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  ~Log() {
    if (mapped_) {
      ::munmap(data_, capacity_ * sizeof(Entry));
    } else {
      std::free(data_);
    }
  }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  Entry* data() noexcept { return data_; }
  Entry* begin() noexcept { return data_; }
  Entry* end() noexcept { return data_ + size_; }
  Entry& operator[](std::size_t at) noexcept { return data_[at]; }

  void push_back(const Entry& entry) {
    if (size_ == capacity_) grow_to(capacity_ == 0 ? 1 : 2 * capacity_);
    data_[size_++] = entry;
  }
  // Hands over the log's memory with its entries in place, grown to at least
  // `bytes`, and its length; the log is then empty. Null when the log is not
  // mapped memory.
  void* take_mapping(std::size_t bytes, std::size_t& length) {
    if (!mapped_) return nullptr;
    if (bytes > capacity_ * sizeof(Entry)) grow_to((bytes + sizeof(Entry) - 1) / sizeof(Entry));
    void* data = data_;
    length = capacity_ * sizeof(Entry);
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
    return data;
  }
  // Only ever shrinks: the entries past `size` have been handed on.
  void resize(std::size_t size) noexcept { size_ = size; }
  // Room for `needed` entries, at least doubling.
  void reserve_at_least(std::size_t needed) {
    if (capacity_ < needed) grow_to(std::max(needed, 2 * capacity_));
  }

 private:
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

  void grow_to(std::size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(Entry)) throw std::bad_alloc();
    const std::size_t bytes = capacity * sizeof(Entry);
    void* data;
    if (bytes < kMappedBytes) {
      data = std::realloc(data_, bytes);
      if (data == nullptr) throw std::bad_alloc();
    } else if (!mapped_) {
      data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (data == MAP_FAILED) throw std::bad_alloc();
      // The last copy: from here on the pages move, not the bytes.
      if (size_ != 0) std::memcpy(data, data_, size_ * sizeof(Entry));
      std::free(data_);
      mapped_ = true;
    } else {
      data = ::mremap(data_, capacity_ * sizeof(Entry), bytes, MREMAP_MAYMOVE);
      if (data == MAP_FAILED) throw std::bad_alloc();
    }
    data_ = static_cast<Entry*>(data);
    capacity_ = capacity;
    // A log of millions of items is large fresh memory, like a chunk.
    platform::prefer_huge_pages(data_, bytes);
  }

  Entry* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace tessary::sync::lua::detail
