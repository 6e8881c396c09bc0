/*
 * Tries names beside the file in turn and writes the bytes under the first one that is free. The
 * file at the path itself is neither read nor changed.
 */
#include "platform/set_aside.h"

#include <chrono>
#include <string>

namespace tessary::platform::disk {

namespace fs = std::filesystem;

IoResult<fs::path> set_aside(Disk& disk, const fs::path& path, const Bytes& bytes,
                             std::int64_t unix_seconds) {
  constexpr int kTries = 100;
  const std::string base = path.filename().native() + ".bad-" + std::to_string(unix_seconds);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    fs::path candidate = path;
    // For a.json at second 1700000000 the names are a.json.bad-1700000000, then
    // a.json.bad-1700000000-1, up to -99.
    candidate.replace_filename(attempt == 0 ? base : base + "-" + std::to_string(attempt));
    auto taken = disk.metadata(candidate);
    if (taken) continue;
    // Only NotFound shows that a name is free; after any other error a write might replace a file
    // that is there.
    if (taken.error().kind != IoErrorKind::NotFound) return fail(std::move(taken.error()));
    auto written = disk.write(candidate, bytes);
    if (!written) return fail(std::move(written.error()));
    return candidate;
  }
  return fail(IoError{IoErrorKind::AlreadyExists,
                      "no free name to set " + path.filename().string() + " aside", std::nullopt});
}

IoResult<fs::path> set_aside(Disk& disk, const fs::path& path, const Bytes& bytes) {
  const auto seconds =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
  return set_aside(disk, path, bytes, seconds);
}

}  // namespace tessary::platform::disk
