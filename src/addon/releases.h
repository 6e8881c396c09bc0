#pragma once
// The addon's releases list, "releases.json" on the downloads base: every
// published release, newest first as the publisher orders them.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessary::addon {

struct Release {
  std::string tag;          // the release's name; also names its folder on the downloads base
  bool prerelease = false;  // a build for the beta channel
  bool operator==(const Release&) const = default;
};

struct Index {
  std::vector<Release> releases;
  bool operator==(const Index&) const = default;
};

// Reads the list strictly. Each record is an object with the named keys
// (each at most once, none missing, unknown keys passed over) or an array of
// exactly its values in order: {"releases": [...]} or [[...]], and
// {"tag": "2.0.3", "prerelease": false} or ["2.0.3", false]. Only white space
// may follow the document. The error names what was wrong and where.
Result<Index, std::string> read_index(std::string_view bytes);

}  // namespace tessary::addon
