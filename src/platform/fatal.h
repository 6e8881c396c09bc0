#pragma once
// The process's last word: a message on standard error and exit code 101.
// Nothing else is written (the message may be all that is left to read when
// start-up fails before the log exists).

#include <string_view>

namespace tessary::platform {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view message);

}  // namespace tessary::platform
