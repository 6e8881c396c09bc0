#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace tessary::platform {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void* allocate_chunk(std::size_t size) {
  void* chunk = std::aligned_alloc(size, size);
  if (chunk == nullptr) throw std::bad_alloc();
  // Only a hint: without transparent huge pages the chunk simply has small ones.
  if (size >= kHugePage) (void)madvise(chunk, size, MADV_HUGEPAGE);
  return chunk;
}

void free_chunk(void* chunk) noexcept { std::free(chunk); }

}  // namespace tessary::platform
