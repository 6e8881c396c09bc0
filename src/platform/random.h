#pragma once
// The system's random source, for values that must not be guessed or repeat
// across machines (ids, nonces).

#include <cstdint>
#include <span>

#include "core/io_error.h"

namespace tessary::platform {

// Fills `out` from the kernel's random source (getrandom), waiting until the
// source is seeded. Fails only when the kernel refuses.
IoStatus random_bytes(std::span<std::uint8_t> out);

}  // namespace tessary::platform
