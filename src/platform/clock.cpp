/*
 * Maps real instants onto a timeline that runs faster from a fixed origin, and builds the one
 * shared clock on first use.
 */
#include "platform/clock.h"

#include <algorithm>
#include <cstdlib>

namespace tessary::platform::clock {

namespace {

// Beyond this, readings of a machine up for years would overflow.
constexpr std::int64_t kLargestScale = 1'000'000;

}  // namespace

ScaledClock::ScaledClock(std::int64_t scale, Steady::time_point origin)
    : scale_(std::clamp<std::int64_t>(scale, 1, kLargestScale)), origin_(origin) {}

// At scale 60, an instant 2 s past the origin reads as 120 s past it.
Steady::time_point ScaledClock::at(Steady::time_point real) const {
  return origin_ + (real - origin_) * scale_;
}

const ScaledClock& program_clock() {
  static const ScaledClock clock = [] {
    std::int64_t scale = 1;
#ifdef TESSARY_SCALED_CLOCK
    if (const char* text = std::getenv("TESSARY_CLOCK_SCALE"); text != nullptr) {
      char* end = nullptr;
      const long long read = std::strtoll(text, &end, 10);
      // Trailing characters, as in "60x", leave the scale at 1; a huge number saturates and the
      // constructor clamps it.
      if (end != text && *end == '\0') scale = read;
    }
#endif
    return ScaledClock(scale);
  }();
  return clock;
}

}  // namespace tessary::platform::clock
