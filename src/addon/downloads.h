#pragma once
// Where the addon's releases lie on the downloads base, and what the addon
// manager asks of the fetcher that reaches it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "addon/releases.h"
#include "core/result.h"

namespace tessary::addon {

using Bytes = std::vector<std::uint8_t>;

// Fetches objects from the downloads base. Made once at set-up (over HTTP:
// make_downloads, addon/fetch.h); blocking.
class Downloads {
 public:
  virtual ~Downloads() = default;
  // The object at `path` (e.g. "downloads/addon/releases.json"), whole. A body
  // longer than `cap` bytes, a status other than 200 or any transport failure
  // answers an error text.
  virtual Result<Bytes, std::string> fetch(std::string_view path, std::size_t cap) = 0;
};

// The most the addon manager reads of each download; anything larger is
// refused rather than held in memory.
inline constexpr std::size_t kReleasesListCap = std::size_t{1} << 20;
inline constexpr std::size_t kChecksumFileCap = std::size_t{1} << 20;
inline constexpr std::size_t kArchiveCap = std::size_t{64} << 20;

inline constexpr std::string_view kReleasesListPath = "downloads/addon/releases.json";
inline constexpr std::string_view kChecksumFileName = "SHA256SUMS";

// "TessaryKeepmark-" + tag + "-sempral.zip".
std::string archive_name(std::string_view tag);
// "downloads/addon/" + tag + "/" + name.
std::string release_file_path(std::string_view tag, std::string_view name);

// The releases list, fetched and read; the error is the fetch's or the reader's.
Result<Index, std::string> fetch_index(Downloads& downloads);

// Why a release's archive was not taken.
struct ArchiveFailure {
  bool checksum_mismatch = false;  // fetched, but not the archive its checksum file lists
  std::string error;               // the failed fetch's text, when not a mismatch
};

// The release's archive, fetched and then tested against its "SHA256SUMS"
// (fetched only when the archive came).
Result<Bytes, ArchiveFailure> fetch_verified_archive(Downloads& downloads, std::string_view tag);

}  // namespace tessary::addon
