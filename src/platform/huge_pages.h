#pragma once
// Large blocks that are filled soon after they are allocated: backed by huge
// pages where the kernel has them to give (transparent huge pages, "madvise"
// mode), their first touch takes one page fault per 2 MiB instead of one per
// 4 KiB. On virtual machines a page fault is dear, and the fresh memory of a
// large reading was most of its time.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tessary::platform {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A hint: the whole 2 MiB pages inside the block may become huge pages. Blocks
// smaller than one are left alone, as is a kernel that refuses.
inline void prefer_huge_pages(void* block, std::size_t bytes) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tessary::platform
