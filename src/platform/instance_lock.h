#pragma once
// One instance per user even where no session bus can tell a second start
// that the first one runs: an exclusive lock on a file in the data folder,
// held for the life of the process.

#include <filesystem>
#include <string_view>

#include "core/io_error.h"

namespace tessary::platform::instance_lock {

inline constexpr std::string_view kFileName = "instance.lock";

enum class Taken { Yes, HeldElsewhere };

// Opens the lock file in the data folder (creating it, never through a link)
// and takes its lock without waiting. The file is opened close-on-exec, so no
// child process (WebKit's among them, or a new version started in this
// process's place) keeps it; the descriptor stays open until the process ends.
IoResult<Taken> take(const std::filesystem::path& data_folder);

}  // namespace tessary::platform::instance_lock
