#include "sync/state/jitter.h"

#include <array>

#include "platform/random.h"

namespace tessary::sync {

std::uint8_t system_random_byte() {
  std::array<std::uint8_t, 1> byte{};
  // The kernel refuses only when something is badly wrong; the whole wait
  // is then the safe side, never a shorter one.
  if (!platform::random_bytes(byte)) return 255;
  return byte[0];
}

std::chrono::nanoseconds jitter(std::chrono::nanoseconds duration, const RandomByte& random_byte) {
  const std::int64_t half = duration.count() / 2;
  const std::int64_t r = random_byte();
  // half * r / 255 without the product, which would overflow for the longest
  // durations: (255q + s) * r / 255 = q * r + s * r / 255, with s * r small.
  return std::chrono::nanoseconds(half + (half / 255) * r + (half % 255) * r / 255);
}

}  // namespace tessary::sync
