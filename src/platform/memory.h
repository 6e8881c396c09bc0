#pragma once
// Memory in large chunks aligned to their size, for allocators that carve many
// small blocks out of a few: the system is asked to back each chunk with huge
// pages where it can, so that filling a chunk costs a few page faults instead
// of hundreds.

#include <cstddef>

namespace tessary::platform {

// A chunk of `size` bytes (a power of two) aligned to `size`; throws
// std::bad_alloc when there is no memory.
void* allocate_chunk(std::size_t size);
void free_chunk(void* chunk) noexcept;

}  // namespace tessary::platform
