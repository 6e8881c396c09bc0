#pragma once
// The update manifest on the downloads base: which release is the latest and
// the signature of its build for this platform.
//
//   {"version": "1.3.0",
//    "platforms": {"linux-x86_64": {"signature": "untrusted comment: …\n…"}}}
//
// Keys other than these are ignored, wherever they stand; a key given twice
// where it counts is refused. The release's file is found from the version
// alone, never from an address in the manifest.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessary::platform::updater {

inline constexpr std::uint64_t kManifestCap = 1 << 20;  // 1 MiB
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Manifest {
  std::string version;                   // as written; not yet checked
  std::optional<std::string> signature;  // none when the release has no build for this platform
};

// The manifest's bytes; the failure text begins "the update's manifest".
Result<Manifest, std::string> parse_manifest(std::span<const std::uint8_t> bytes);

}  // namespace tessary::platform::updater
