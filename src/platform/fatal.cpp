#include "platform/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessary::platform {

void fatal(std::string_view message) {
  // write(2) rather than iostreams: this may run while other threads hold
  // stream locks, or from a path where the C++ runtime is unwinding.
  std::string line(message);
  line.push_back('\n');
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  std::_Exit(kFatalExitCode);
}

}  // namespace tessary::platform
