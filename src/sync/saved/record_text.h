#pragma once
// A kept record's JSON text, and where a read writes them.
//
// A read keeps thousands of these texts, written one after the other and all
// held until the read's answer goes. Each in a heap string of its own, their
// fresh memory was first touched 4 KiB at a time, and on the virtual machines
// measured those page faults were about a fifth of a large file's whole read.
// So a read lays its texts end to end in blocks that grow to 2 MiB and are
// asked to be huge pages (platform/huge_pages.h). A text holds its block, and
// the block goes with the last of its texts; the bytes never change once
// written, so copies share them.
//
// A text made from a string (RecordText(std::string), as tests and callers
// building records by hand do) gets a block of its own.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace tessary::sync::saved {

namespace detail {

// A block's header; its texts' bytes follow it.
struct TextBlock {
  std::atomic<std::size_t> holders;
  std::size_t bytes;  // the whole block, header included

  char* bytes_start() noexcept { return reinterpret_cast<char*>(this + 1); }
  // A block of `bytes` bytes in all with one holder.
  static TextBlock* make(std::size_t bytes);
  static void hold(TextBlock* block) noexcept { block->holders.fetch_add(1, std::memory_order_relaxed); }
  static void drop(TextBlock* block) noexcept;
};

}  // namespace detail

class RecordText {
 public:
  RecordText() noexcept = default;
  // Implicit, as a string's are: a text stands for its bytes.
  RecordText(std::string_view text);
  RecordText(const std::string& text) : RecordText(std::string_view(text)) {}
  RecordText(const char* text) : RecordText(std::string_view(text)) {}
  RecordText(const RecordText& other) noexcept
      : data_(other.data_), size_(other.size_), block_(other.block_) {
    if (block_ != nullptr) detail::TextBlock::hold(block_);
  }
  RecordText(RecordText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        block_(std::exchange(other.block_, nullptr)) {}
  RecordText& operator=(RecordText other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(block_, other.block_);
    return *this;
  }
  ~RecordText() {
    if (block_ != nullptr) detail::TextBlock::drop(block_);
  }

  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // One for each kind of text, so that no comparison needs a conversion.
  friend bool operator==(const RecordText& text, const RecordText& other) noexcept {
    return text.view() == other.view();
  }
  friend bool operator==(const RecordText& text, std::string_view other) noexcept {
    return text.view() == other;
  }
  friend bool operator==(const RecordText& text, const std::string& other) noexcept {
    return text.view() == other;
  }
  friend bool operator==(const RecordText& text, const char* other) noexcept { return text.view() == other; }

 private:
  friend class RecordTextWriter;
  RecordText(const char* data, std::size_t size, detail::TextBlock* block) noexcept
      : data_(data), size_(size), block_(block) {}

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  detail::TextBlock* block_ = nullptr;
};

// Where one thread writes a read's texts: each next block twice as large as
// the one before, up to 2 MiB, so that a small file's read stays small. One
// writer per thread; the texts it makes may go on any thread.
class RecordTextWriter {
 public:
  RecordTextWriter() = default;
  RecordTextWriter(const RecordTextWriter&) = delete;
  RecordTextWriter& operator=(const RecordTextWriter&) = delete;
  ~RecordTextWriter() {
    if (block_ != nullptr) detail::TextBlock::drop(block_);
  }

  // The text's bytes copied into the writer's block.
  RecordText keep(std::string_view text);

 private:
  detail::TextBlock* block_ = nullptr;
  std::size_t used_ = 0;  // from the block's start, header included
  std::size_t next_bytes_ = std::size_t{64} << 10;
};

}  // namespace tessary::sync::saved
