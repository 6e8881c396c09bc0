#include "addon/extract.h"

#include <fmt/format.h>
#include <unzip.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "addon/folders.h"
#include "core/utf8.h"
#include "platform/app_paths.h"

namespace tessary::addon::install {

namespace fs = std::filesystem;
using platform::disk::Disk;

namespace {

// ---- The archive reader over bytes in memory ---------------------------------
// The packaged archive reader only opens files; the archive never touches the
// disk, so it reads through these callbacks instead.

struct MemoryArchive {
  std::span<const std::uint8_t> bytes;
  std::uint64_t at = 0;
};

voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto& archive = *static_cast<MemoryArchive*>(stream);
  const std::uint64_t left = archive.bytes.size() - archive.at;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
  std::copy_n(archive.bytes.data() + archive.at, count, static_cast<std::uint8_t*>(buffer));
  archive.at += count;
  return static_cast<uLong>(count);
}

uLong ZCALLBACK memory_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) { return static_cast<MemoryArchive*>(stream)->at; }

long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto& archive = *static_cast<MemoryArchive*>(stream);
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
    base = archive.at;
  } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
    base = archive.bytes.size();
  } else if (origin != ZLIB_FILEFUNC_SEEK_SET) {
    return -1;
  }
  if (offset > archive.bytes.size() - base) return -1;  // past the end, or a sum that wraps
  archive.at = base + offset;
  return 0;
}

int ZCALLBACK memory_close(voidpf, voidpf) { return 0; }

int ZCALLBACK memory_error(voidpf, voidpf) { return 0; }

struct CloseArchive {
  void operator()(unzFile file) const { unzClose(file); }
};
using ArchiveHandle = std::unique_ptr<std::remove_pointer_t<unzFile>, CloseArchive>;

// The archive reader's codes in words; zlib's own codes come through for
// damaged data.
std::string reader_text(int code) {
  switch (code) {
    case UNZ_ERRNO:
      return "the archive could not be read";
    case UNZ_EOF:
      return "the archive ends early";
    case UNZ_PARAMERROR:
      return "the archive reader was misused";
    case UNZ_BADZIPFILE:
      return "the archive is not a zip archive, or it is damaged";
    case UNZ_INTERNALERROR:
      return "the archive reader failed";
    case UNZ_CRCERROR:
      return "the data fails its CRC-32 check";
    case Z_DATA_ERROR:
      return "the compressed data is damaged";
    case Z_MEM_ERROR:
      return "the archive reader ran out of memory";
    default:
      return fmt::format("the archive reader failed with code {}", code);
  }
}

IoError archive_error(std::string message) { return IoError::invalid_data(std::move(message)); }

// ---- Entries -----------------------------------------------------------------

// Hosts whose archivers record a Unix mode in the high half of the external
// attributes (Unix and macOS); other hosts' attributes say nothing of links.
bool has_unix_mode(const unz_file_info64& info) {
  const unsigned long host = info.version >> 8;
  return host == 3 || host == 19;
}

// An entry is written only as a regular file: one marked as a link (or any
// other kind of file) is skipped, so nothing the archive holds can make the
// staging folder point elsewhere. Without a recorded type it is a regular file.
bool is_regular_file(const unz_file_info64& info) {
  if (!has_unix_mode(info)) return true;
  const unsigned long type = (info.external_fa >> 16) & 0170000;
  return type == 0 || type == 0100000;
}

bool is_addon_path(std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;  // a file beside the folders, or the folder's own name
  const std::string_view first = path.substr(0, slash);
  return std::find(kAddonFolders.begin(), kAddonFolders.end(), first) != kAddonFolders.end();
}

// Reads the open entry whole, counting its data as it inflates.
IoResult<platform::disk::Bytes> read_entry(unzFile file, const unz_file_info64& info,
                                           const ArchiveLimits& limits, std::uint64_t& total,
                                           std::string_view name) {
  platform::disk::Bytes data;
  // The declared size only guides the first allocation; it is never trusted.
  data.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(info.uncompressed_size, std::uint64_t{1} << 20)));
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (true) {
    const int got = unzReadCurrentFile(file, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (got < 0) return fail(archive_error(fmt::format("{}: {}", name, reader_text(got))));
    if (got == 0) break;
    const auto count = static_cast<std::size_t>(got);
    if (data.size() + count > limits.entry_bytes) {
      return fail(
          archive_error(fmt::format("{}: an entry holds more than {} bytes", name, limits.entry_bytes)));
    }
    total += count;
    if (total > limits.total_bytes) {
      return fail(archive_error(fmt::format("the archive holds more than {} bytes", limits.total_bytes)));
    }
    data.insert(data.end(), chunk.begin(), chunk.begin() + got);
  }
  // The reader checks the CRC-32 only once the declared size has been read:
  // data that ends early would pass unchecked.
  if (data.size() != info.uncompressed_size) {
    return fail(archive_error(fmt::format("{}: {}", name, reader_text(UNZ_CRCERROR))));
  }
  return data;
}

}  // namespace

std::optional<std::string> entry_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    name.remove_prefix(2);
  }
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const std::size_t end = std::min(name.find_first_of("/\\"), name.size());
    const std::string_view part = name.substr(0, end);
    name.remove_prefix(std::min(end + 1, name.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string path;
  for (const std::string_view part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

fs::path staging_root(const fs::path& data_folder) { return data_folder / "addon-update"; }

fs::path staging_folder(const fs::path& staging_root) { return staging_root / "new"; }

IoStatus empty_staging(Disk& disk, const fs::path& staging_root) {
  auto removed = disk.remove_dir_all(staging_folder(staging_root));
  if (!removed && removed.error().kind == IoErrorKind::NotFound) return ok_unit;
  return removed;
}

IoStatus extract_release(Disk& disk, std::span<const std::uint8_t> archive, const fs::path& staging,
                         const ArchiveLimits& limits) {
  // The staging root holds code the game will run; no other user may change it.
  if (auto made = platform::ensure_private_folder(staging.parent_path()); !made) return made;

  MemoryArchive memory{archive};
  zlib_filefunc64_def calls{};
  calls.zopen64_file = memory_open;
  calls.zread_file = memory_read;
  calls.zwrite_file = memory_write;
  calls.ztell64_file = memory_tell;
  calls.zseek64_file = memory_seek;
  calls.zclose_file = memory_close;
  calls.zerror_file = memory_error;
  calls.opaque = &memory;
  ArchiveHandle file(unzOpen2_64(&memory, &calls));
  if (!file) return fail(archive_error(reader_text(UNZ_BADZIPFILE)));

  unz_global_info64 global{};
  if (const int read = unzGetGlobalInfo64(file.get(), &global); read != UNZ_OK) {
    return fail(archive_error(reader_text(read)));
  }
  if (global.number_entry == 0) return ok_unit;

  std::vector<char> name_buffer(std::numeric_limits<std::uint16_t>::max() + 1);
  std::size_t entries = 0;
  std::uint64_t total = 0;
  for (int status = unzGoToFirstFile(file.get()); status != UNZ_END_OF_LIST_OF_FILE;
       status = unzGoToNextFile(file.get())) {
    if (status != UNZ_OK) return fail(archive_error(reader_text(status)));
    if (++entries > limits.entries) {
      return fail(archive_error(fmt::format("the archive holds more than {} entries", limits.entries)));
    }
    unz_file_info64 info{};
    if (const int read = unzGetCurrentFileInfo64(file.get(), &info, name_buffer.data(), name_buffer.size(),
                                                 nullptr, 0, nullptr, 0);
        read != UNZ_OK) {
      return fail(archive_error(reader_text(read)));
    }
    // The name's recorded length, so that a NUL inside it is seen.
    const std::string_view raw_name(name_buffer.data(),
                                    std::min<std::size_t>(info.size_filename, name_buffer.size()));
    if (raw_name.ends_with('/') || raw_name.ends_with('\\')) continue;
    const std::optional<std::string> path = entry_path(raw_name);
    if (!path || !is_regular_file(info) || !is_addon_path(*path)) continue;

    const std::string name_text = utf8::decode_lossy(*path);
    if (const int opened = unzOpenCurrentFile(file.get()); opened != UNZ_OK) {
      return fail(archive_error(fmt::format("{}: {}", name_text, reader_text(opened))));
    }
    auto data = read_entry(file.get(), info, limits, total, name_text);
    const int closed = unzCloseCurrentFile(file.get());
    if (!data) return fail(data.error());
    if (closed != UNZ_OK) return fail(archive_error(fmt::format("{}: {}", name_text, reader_text(closed))));
    if (auto written = disk.write(staging / *path, *data); !written) return written;
  }
  return ok_unit;
}

}  // namespace tessary::addon::install
