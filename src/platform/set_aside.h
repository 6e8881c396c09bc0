#pragma once
// Keeps the bytes of a file that could not be parsed beside it before the
// program writes over it, so that a fault of ours or a hand edit never costs
// the player what the file held.

#include <cstdint>
#include <filesystem>

#include "core/io_error.h"
#include "platform/disk.h"

namespace tessary::platform::disk {

// Writes `bytes` whole and private as "<name>.bad-<unix seconds>" beside
// `path` ("-1", "-2", ... added while a name is taken) and answers the name
// used. Callers serialise their own set-asides, so nothing of theirs takes a
// free name between the look and the write.
IoResult<std::filesystem::path> set_aside(Disk& disk, const std::filesystem::path& path, const Bytes& bytes,
                                          std::int64_t unix_seconds);

// The same at the system clock's current second.
IoResult<std::filesystem::path> set_aside(Disk& disk, const std::filesystem::path& path, const Bytes& bytes);

}  // namespace tessary::platform::disk
