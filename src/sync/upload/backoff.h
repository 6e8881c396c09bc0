#pragma once
// The back-off schedule shared by everything that waits after the service
// could not be reached: a delay that doubles with each failure in a row up to
// ten minutes, spread at random, or the wait the service names; the instant it
// ends; and the delay as the log writes it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "sync/state/jitter.h"

namespace tessary::sync::backoff {

using Instant = std::chrono::steady_clock::time_point;

// The longest wait the service may name; a longer one is taken as this.
inline constexpr std::chrono::seconds kLongestNamedWait{86'400};

// Before the spread: 5 s × 2^n for n below 7, else 600 s.
std::chrono::seconds base_delay(std::uint32_t failures_before);

// The named wait, bounded to [0, kLongestNamedWait], exactly; without one the
// jitter of the base delay, which draws one random byte.
std::chrono::nanoseconds delay(std::uint32_t failures_before, std::optional<std::chrono::seconds> named_wait,
                               const RandomByte& random_byte);

// now + delay, held at the clock's last instant instead of wrapping.
Instant end_of_wait(Instant now, std::chrono::nanoseconds delay);

// A delay (never negative) as seconds with their fraction and no trailing zeros, then "s" ("7.5s",
// "600s"); under a second the same in ms, µs or ns ("250ms", "0ns").
std::string wait_text(std::chrono::nanoseconds delay);

}  // namespace tessary::sync::backoff
