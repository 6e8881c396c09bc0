/*
 * Asks the kernel through uname and copies its release text into an owned string.
 */
#include "platform/os_release.h"

#include <sys/utsname.h>

namespace tessary::platform {

std::optional<std::string> kernel_release() {
  struct utsname names {};
  if (uname(&names) != 0) return std::nullopt;
  return std::string(names.release);
}

}  // namespace tessary::platform
