#pragma once
// File access for the whole application. Every subsystem receives a `Disk&`
// and never touches files any other way, so that file faults can be played in
// tests and whole-file writes are always crash-safe.
//
// Layers:
//   Disk         the operations callers use (abstract; hand it around by reference)
//   SystemDisk   the one implementation, over a FileSystem and a RetryClock
//   FileSystem   raw POSIX-like operations; system_file_system() is the real one,
//                tests substitute one that injects errors
//   RetryClock   monotonic clock and sleeper for the write's retry loop

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/io_error.h"

namespace tessary::platform::disk {

// A block of `bytes` on its own mapping, starting on a 2 MiB boundary and
// advised for huge pages; and its return.
void* map_read_room(std::size_t bytes);
void unmap_read_room(void* block, std::size_t bytes) noexcept;

// Room for a file's bytes. The room is left as it is found, not zeroed, since
// a read fills it at once (on a virtual machine the zeroing touched every 4 KiB
// page of a large read twice over), and a block of 2 MiB or more is its own
// mapping on huge pages, given back to the system whole when freed.
template <class T>
struct ReadRoom {
  using value_type = T;
  using is_always_equal = std::true_type;

  ReadRoom() = default;
  template <class U>
  ReadRoom(const ReadRoom<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kLarge) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(map_read_room(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n * sizeof(T) < kLarge) {
      ::operator delete(block);
    } else {
      unmap_read_room(block, n * sizeof(T));
    }
  }
  // Default-initialised: left as it is for bytes.
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(at)) U;
    } else {
      ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
  }

  template <class U>
  bool operator==(const ReadRoom<U>&) const noexcept {
    return true;
  }

  static constexpr std::size_t kLarge = std::size_t{2} << 20;
};

using Bytes = std::vector<std::uint8_t, ReadRoom<std::uint8_t>>;

// Views a text as bytes for `write`, and bytes as a text (no check, no copy).
std::span<const std::uint8_t> bytes_of(std::string_view text);
std::string_view text_of(std::span<const std::uint8_t> bytes);

// A last-write time in 100-nanosecond ticks since the Unix epoch (1970-01-01
// UTC, the system clock's epoch), not the Windows epoch of 1601. Unix seconds:
// std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count().
using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using FileTime = std::chrono::time_point<std::chrono::system_clock, Ticks>;

struct FileFacts {
  FileTime modified{};
  std::uint64_t size = 0;
  bool operator==(const FileFacts&) const = default;
};

struct DirEntry {
  std::string name;     // utf8::decode_lossy of the entry's name
  bool is_dir = false;  // false for a link, even one to a folder
  // The name on disk is not UTF-8: `name` holds replacements and names no entry.
  bool name_replaced = false;
  bool operator==(const DirEntry&) const = default;
};

enum class FileType { Regular, Directory, Symlink, Other, Unknown };

// Which file-system object a path names, and its kind; stable while the
// object lives, whatever it is renamed to.
struct FileIdentity {
  FileType type = FileType::Unknown;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file's facts and which file it is: a file put in its place under the
// same name has another device or inode, whatever its size and time.
struct FileStamp {
  FileFacts facts;
  std::uint64_t device = 0;  // both 0 when the Disk cannot tell
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// Whether a stamp taken at `look` can be trusted to show the file's next
// change: only when its identity is known and it had not changed for
// kSettled before the look, since a change within one tick of the file
// system's clock (two seconds on FAT) may leave its size and time as they were.
inline constexpr std::chrono::seconds kSettled{3};
bool settled(const FileStamp& stamp, std::chrono::system_clock::time_point look);

// A file held open for reading: every read reaches the file that was
// opened, whatever is renamed over its name meanwhile.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  virtual IoResult<FileStamp> stamp() = 0;
  // Up to buffer.size() bytes from `offset`; fewer only at the end.
  virtual IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

// How long `write` keeps retrying a refused rename.
inline constexpr std::chrono::milliseconds kWriteBudget{12'000};

// Asked by a checked write with the new content whole on the disk under its
// temporary name, right before it replaces the target: an error stops the
// write, which then answers it with the target untouched.
using BeforeReplace = std::function<IoStatus()>;

class Disk {
 public:
  virtual ~Disk() = default;

  // The whole file.
  virtual IoResult<Bytes> read(const std::filesystem::path& path) = 0;
  // Up to `most` bytes from `offset`; an offset at or past the end answers no bytes.
  virtual IoResult<Bytes> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                     std::uint64_t most) = 0;
  // Up to buffer.size() bytes from `offset` into the caller's buffer, so that
  // a reader going through a large file in chunks reuses one buffer; answers
  // how many were read (fewer only at the end). This default copies through
  // read_range.
  virtual IoResult<std::size_t> read_range_into(const std::filesystem::path& path, std::uint64_t offset,
                                                std::span<std::uint8_t> buffer);
  // The whole file again, up to `most` bytes, read into `bytes` in place of
  // what it held; answers whether the file held exactly those bytes. A reader
  // that waits for a file to settle so holds one copy of it, not two. On a
  // failure `bytes` holds a part of either and is no longer of use. This
  // default reads through read_range.
  virtual IoResult<bool> reread(const std::filesystem::path& path, std::uint64_t most, Bytes& bytes);
  // Of the file or folder the path names, following links.
  virtual IoResult<FileFacts> metadata(const std::filesystem::path& path) = 0;
  // `metadata` and which file the path names, following links, from one
  // look. This default knows no identity.
  virtual IoResult<FileStamp> stamp(const std::filesystem::path& path);
  // The file opened for reading. This default only reads by the path.
  virtual IoResult<std::unique_ptr<OpenFile>> open_file(const std::filesystem::path& path);
  // write_replacing with kWriteBudget.
  virtual IoStatus write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) = 0;
  // `write`, asking `check` as late as it can before the target is replaced,
  // for a writer whose new content is only right while something outside
  // still holds. This default asks just before `write`; SystemDisk asks
  // between the flush and the rename.
  virtual IoStatus write_checked(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                 const BeforeReplace& check);
  // Whether metadata succeeds; any error answers false.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // The folder and every missing folder above it; an existing folder is no error.
  virtual IoStatus create_dir_all(const std::filesystem::path& path) = 0;
  // The entries without "." and "..", sorted by the names' UTF-8 bytes, a
  // non-folder before a folder of the same name. Any unreadable entry fails the listing.
  virtual IoResult<std::vector<DirEntry>> read_dir(const std::filesystem::path& path) = 0;
  virtual IoStatus remove_file(const std::filesystem::path& path) = 0;
  // The folder and everything in it. Links are removed, never followed; a
  // link given as the path is removed itself.
  virtual IoStatus remove_dir_all(const std::filesystem::path& path) = 0;

  // Of what the path names itself: a link is not followed.
  virtual IoResult<FileIdentity> identity(const std::filesystem::path& path) = 0;
  // Of what the path leads to: every link on the way is followed, so a link
  // that leads nowhere (or in a loop) fails.
  virtual IoResult<FileIdentity> target_identity(const std::filesystem::path& path) = 0;
  // Moves a file or folder within one file system in one step, never copying.
  virtual IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Swaps two existing entries of one file system in one step, so that
  // neither name is ever missing. File systems that cannot (NTFS and other
  // FUSE mounts) refuse with EINVAL; see exchange_unsupported.
  virtual IoStatus exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // Makes the folder's entries (names made, renamed, removed) durable.
  virtual IoStatus sync_dir(const std::filesystem::path& path) = 0;
};

// Whether `exchange` failed because the file system cannot swap entries at
// all, rather than because of the entries.
bool exchange_unsupported(const IoError& error);

// ---- The file-system seam --------------------------------------------------

struct FileStat {
  FileType type = FileType::Unknown;
  unsigned permissions = 0;  // the st_mode permission bits
  std::uint64_t size = 0;
  FileTime modified{};
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct RawDirEntry {
  std::string name;                   // the name's bytes as the file system holds them
  FileType type = FileType::Unknown;  // Unknown when the listing does not tell
};

// An open folder listing; closes the folder when destroyed.
class DirListing {
 public:
  virtual ~DirListing() = default;
  // The next entry other than "." and "..", none at the end.
  virtual IoResult<std::optional<RawDirEntry>> next() = 0;
  // The folder's descriptor, valid while the listing lives, for the *at operations.
  virtual int fd() const = 0;
};

// Raw operations, one system call each (EINTR retried). Paths are resolved
// against the folder descriptor `at` (kCwd: the working folder), as openat does.
class FileSystem {
 public:
  static constexpr int kCwd = -100;  // AT_FDCWD

  virtual ~FileSystem() = default;
  virtual IoResult<int> open(int at, const std::filesystem::path& path, int flags, unsigned mode) = 0;
  virtual IoResult<std::size_t> read(int fd, std::span<std::uint8_t> buffer) = 0;
  virtual IoStatus seek(int fd, std::uint64_t offset) = 0;
  virtual IoResult<std::size_t> write(int fd, std::span<const std::uint8_t> bytes) = 0;
  virtual IoStatus sync(int fd) = 0;
  virtual IoStatus close(int fd) = 0;
  virtual IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // renameat2 with RENAME_EXCHANGE.
  virtual IoStatus exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
  // An empty path is the descriptor `at` itself.
  virtual IoResult<FileStat> stat(int at, const std::filesystem::path& path, bool follow_links) = 0;
  virtual IoStatus mkdir(const std::filesystem::path& path, unsigned mode) = 0;
  // unlinkat; `folder` removes an empty folder (AT_REMOVEDIR).
  virtual IoStatus unlink(int at, const std::filesystem::path& path, bool folder) = 0;
  // Opens a folder for listing; without follow_links a link as the last
  // component is refused rather than entered.
  virtual IoResult<std::unique_ptr<DirListing>> open_dir(int at, const std::filesystem::path& path,
                                                         bool follow_links) = 0;
};

FileSystem& system_file_system();

class RetryClock {
 public:
  virtual ~RetryClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::steady_clock::duration pause) = 0;
};

RetryClock& system_retry_clock();

// ---- Whole-file writes -----------------------------------------------------

// Takes the process-wide temporary-file counter's value and adds 1 (0 first).
std::uint64_t next_temp_number();

// "." + name + "." + pid + "-" + number + ".tmp", e.g. ".config.json.4242-7.tmp".
std::string temp_name(std::string_view file_name_text, std::uint32_t pid, std::uint64_t number);

// Writes `bytes` to a private (0600) temporary sibling, flushes it to the disk
// and renames it over `path`, creating the missing folders first. A refused
// rename (EBUSY, ETXTBSY, EACCES) is retried after 25 ms, the pause doubling up
// to 1 s, for at most `budget` from the first attempt. A read-only target (no
// owner write bit, or a read-only file system) fails at once with
// "<name> is read-only". The target always holds its old or the whole new
// content; the temporary file never outlives a write that answers. A `check`
// is asked before every rename attempt; its error ends the write.
IoStatus write_replacing(FileSystem& fs, RetryClock& clock, const std::filesystem::path& path,
                         std::span<const std::uint8_t> bytes, std::chrono::milliseconds budget,
                         const BeforeReplace& check = {});
IoStatus write_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         std::chrono::milliseconds budget);

// ---- The implementation ----------------------------------------------------

class SystemDisk final : public Disk {
 public:
  // Over the real file system and clock.
  SystemDisk();
  // Over the given ones (tests); both must outlive the Disk.
  SystemDisk(FileSystem& fs, RetryClock& clock);

  IoResult<Bytes> read(const std::filesystem::path& path) override;
  IoResult<Bytes> read_range(const std::filesystem::path& path, std::uint64_t offset,
                             std::uint64_t most) override;
  IoResult<std::size_t> read_range_into(const std::filesystem::path& path, std::uint64_t offset,
                                        std::span<std::uint8_t> buffer) override;
  IoResult<bool> reread(const std::filesystem::path& path, std::uint64_t most, Bytes& bytes) override;
  IoResult<FileFacts> metadata(const std::filesystem::path& path) override;
  IoResult<FileStamp> stamp(const std::filesystem::path& path) override;
  IoResult<std::unique_ptr<OpenFile>> open_file(const std::filesystem::path& path) override;
  IoStatus write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) override;
  IoStatus write_checked(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         const BeforeReplace& check) override;
  bool exists(const std::filesystem::path& path) override;
  IoStatus create_dir_all(const std::filesystem::path& path) override;
  IoResult<std::vector<DirEntry>> read_dir(const std::filesystem::path& path) override;
  IoStatus remove_file(const std::filesystem::path& path) override;
  IoStatus remove_dir_all(const std::filesystem::path& path) override;
  IoResult<FileIdentity> identity(const std::filesystem::path& path) override;
  IoResult<FileIdentity> target_identity(const std::filesystem::path& path) override;
  IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  IoStatus exchange(const std::filesystem::path& a, const std::filesystem::path& b) override;
  IoStatus sync_dir(const std::filesystem::path& path) override;

 private:
  FileSystem& fs_;
  RetryClock& clock_;
};

}  // namespace tessary::platform::disk
