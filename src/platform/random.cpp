/*
 * Asks getrandom again for the bytes still missing, since a call may return fewer than asked for
 * or be interrupted by a signal.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tessary::platform {

IoStatus random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno, "the system's random source"));
    }
    filled += static_cast<std::size_t>(got);
  }
  return ok_unit;
}

}  // namespace tessary::platform
