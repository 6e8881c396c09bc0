#include "sync/saved/record_text.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/huge_pages.h"

namespace tessary::sync::saved {

namespace detail {

namespace {

// Only a block of a whole huge page gains from being one.
bool mapped(std::size_t bytes) { return bytes >= platform::kHugePage; }

}  // namespace

TextBlock* TextBlock::make(std::size_t bytes) {
  void* memory = mapped(bytes) ? platform::map_huge_block(bytes) : ::operator new(bytes);
  return new (memory) TextBlock{{1}, bytes};
}

void TextBlock::drop(TextBlock* block) noexcept {
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::size_t bytes = block->bytes;
  block->~TextBlock();
  if (mapped(bytes)) {
    platform::unmap_block(block, bytes);
  } else {
    ::operator delete(block);
  }
}

}  // namespace detail

namespace {

constexpr std::size_t kHeader = sizeof(detail::TextBlock);

}  // namespace

RecordText::RecordText(std::string_view text) {
  if (text.empty()) return;
  block_ = detail::TextBlock::make(kHeader + text.size());
  char* at = block_->bytes_start();
  std::memcpy(at, text.data(), text.size());
  data_ = at;
  size_ = text.size();
}

RecordText RecordTextWriter::keep(std::string_view text) {
  if (text.empty()) return {};
  // A text of more than an eighth of the block that would hold it takes a
  // block of its own, so that no block is left mostly empty.
  if (text.size() > next_bytes_ / 8) return RecordText(text);
  if (block_ == nullptr || used_ + text.size() > block_->bytes) {
    detail::TextBlock* block = detail::TextBlock::make(next_bytes_);
    if (block_ != nullptr) detail::TextBlock::drop(block_);
    block_ = block;
    used_ = kHeader;
    next_bytes_ = std::min(next_bytes_ * 2, platform::kHugePage);
  }
  char* at = reinterpret_cast<char*>(block_) + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  detail::TextBlock::hold(block_);
  return RecordText(at, text.size(), block_);
}

}  // namespace tessary::sync::saved
