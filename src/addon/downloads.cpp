/*
 * Builds the paths of a release's files and fetches them through the given Downloads, passing
 * errors on and letting an archive out only after its checksum line has been found.
 */
#include "addon/downloads.h"

#include <utility>

#include "addon/checksum.h"

namespace tessary::addon {

std::string archive_name(std::string_view tag) {
  std::string name = "TessaryKeepmark-";
  name += tag;
  name += "-sempral.zip";
  return name;
}

std::string release_file_path(std::string_view tag, std::string_view name) {
  std::string path = "downloads/addon/";
  path += tag;
  path += '/';
  path += name;
  return path;
}

Result<Index, std::string> fetch_index(Downloads& downloads) {
  auto bytes = downloads.fetch(kReleasesListPath, kReleasesListCap);
  if (!bytes) return fail(std::move(bytes.error()));
  // The view borrows the downloaded bytes, which live until read_index has returned.
  return read_index(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<Bytes, ArchiveFailure> fetch_verified_archive(Downloads& downloads, std::string_view tag) {
  const std::string name = archive_name(tag);
  auto archive = downloads.fetch(release_file_path(tag, name), kArchiveCap);
  if (!archive) return fail(ArchiveFailure{false, std::move(archive.error())});
  auto sums = downloads.fetch(release_file_path(tag, kChecksumFileName), kChecksumFileCap);
  if (!sums) return fail(ArchiveFailure{false, std::move(sums.error())});
  // The same `name` served for the fetch above, so the listing must name the very file asked for;
  // the true here tells the caller a mismatch from a failed fetch.
  if (!install::checksum_listed(*archive, *sums, name)) return fail(ArchiveFailure{true, {}});
  return std::move(*archive);
}

}  // namespace tessary::addon
