#pragma once
// Large blocks that are filled soon after they are allocated: backed by huge
// pages where the kernel has them to give (transparent huge pages, "madvise"
// mode), their first touch takes one page fault per 2 MiB instead of one per
// 4 KiB. On virtual machines a page fault is dear, and the fresh memory of a
// large reading was most of its time.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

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

// Fresh mapped memory (the kernel's zeroes) starting on a 2 MiB boundary, so
// that every whole 2 MiB of it can be a huge page, and advised so. Give it
// back with unmap_block. Throws std::bad_alloc when there is none.
inline void* map_huge_block(std::size_t bytes) {
  if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
  // Mapped a huge page longer, then cut to the boundary at both ends.
  const std::size_t mapped_bytes = bytes + kHugePage;
  void* mapped = ::mmap(nullptr, mapped_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  // Whole 4 KiB pages past the end stay mapped with the block (unmap_block
  // rounds alike); they cost nothing until touched.
  const std::uintptr_t end = (aligned + bytes + 4095) & ~std::uintptr_t{4095};
  if (aligned > start) (void)::munmap(mapped, aligned - start);
  if (start + mapped_bytes > end) (void)::munmap(reinterpret_cast<void*>(end), start + mapped_bytes - end);
  prefer_huge_pages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<void*>(aligned);
}

inline void unmap_block(void* block, std::size_t bytes) noexcept { (void)::munmap(block, bytes); }

}  // namespace tessary::platform
