#pragma once
// The random spread of a back-off wait, so that many players' programs that
// lost the service at the same moment do not all come back at the same
// moment. Shared by the uploads and the sim requests.

#include <chrono>
#include <cstdint>
#include <functional>

namespace tessary::sync {

// One random byte each call.
using RandomByte = std::function<std::uint8_t()>;

// A byte from the system's random source.
std::uint8_t system_random_byte();

// Half the duration plus that half times r / 255, r one byte from
// `random_byte`: from half of the duration (r = 0) to all of it (r = 255).
std::chrono::nanoseconds jitter(std::chrono::nanoseconds duration,
                                const RandomByte& random_byte = system_random_byte);

}  // namespace tessary::sync
