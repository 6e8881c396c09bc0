#include "platform/disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "core/utf8.h"
#include "platform/huge_pages.h"
#include "platform/writes_under_way.h"

namespace tessary::platform::disk {

static_assert(FileSystem::kCwd == AT_FDCWD);

namespace fs = std::filesystem;

// ---- Text ------------------------------------------------------------------

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ---- The real file system --------------------------------------------------

namespace {

IoError last_error() { return IoError::from_errno(errno); }

FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

FileTime file_time(const struct timespec& at) {
  constexpr std::int64_t kPerSecond = 10'000'000;
  // Clamped so that a nonsense time stamp cannot overflow the tick count.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kPerSecond - 1;
  const std::int64_t seconds = std::clamp<std::int64_t>(at.tv_sec, -kLimit, kLimit);
  return FileTime(Ticks(seconds * kPerSecond + at.tv_nsec / 100));
}

class SystemDirListing final : public DirListing {
 public:
  explicit SystemDirListing(DIR* dir) : dir_(dir) {}
  ~SystemDirListing() override { ::closedir(dir_); }
  SystemDirListing(const SystemDirListing&) = delete;
  SystemDirListing& operator=(const SystemDirListing&) = delete;

  IoResult<std::optional<RawDirEntry>> next() override {
    while (true) {
      errno = 0;
      const dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return fail(last_error());
        return std::optional<RawDirEntry>();
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FileType type = FileType::Unknown;
      switch (entry->d_type) {
        case DT_REG:
          type = FileType::Regular;
          break;
        case DT_DIR:
          type = FileType::Directory;
          break;
        case DT_LNK:
          type = FileType::Symlink;
          break;
        case DT_UNKNOWN:
          break;
        default:
          type = FileType::Other;
      }
      return std::optional<RawDirEntry>(RawDirEntry{std::string(name), type});
    }
  }

  int fd() const override { return ::dirfd(dir_); }

 private:
  DIR* dir_;
};

class SystemFileSystem final : public FileSystem {
 public:
  IoResult<int> open(int at, const fs::path& path, int flags, unsigned mode) override {
    while (true) {
      const int fd = ::openat(at, path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
      if (fd >= 0) return fd;
      if (errno != EINTR) return fail(last_error());
    }
  }

  IoResult<std::size_t> read(int fd, std::span<std::uint8_t> buffer) override {
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(last_error());
    }
  }

  IoStatus seek(int fd, std::uint64_t offset) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
      return fail(IoError::from_errno(EINVAL));
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_error());
    return ok_unit;
  }

  IoResult<std::size_t> write(int fd, std::span<const std::uint8_t> bytes) override {
    while (true) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(last_error());
    }
  }

  IoStatus sync(int fd) override {
    while (::fsync(fd) != 0) {
      if (errno != EINTR) return fail(last_error());
    }
    return ok_unit;
  }

  IoStatus close(int fd) override {
    // Linux releases the descriptor even when close is interrupted; retrying
    // could close a descriptor another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) return fail(last_error());
    return ok_unit;
  }

  IoStatus rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_error());
    return ok_unit;
  }

  IoStatus exchange(const fs::path& a, const fs::path& b) override {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
      return fail(last_error());
    return ok_unit;
  }

  IoResult<FileStat> stat(int at, const fs::path& path, bool follow_links) override {
    struct stat st {};
    const int flags = (follow_links ? 0 : AT_SYMLINK_NOFOLLOW) | (path.empty() ? AT_EMPTY_PATH : 0);
    if (::fstatat(at, path.c_str(), &st, flags) != 0) return fail(last_error());
    return FileStat{type_of_mode(st.st_mode),
                    static_cast<unsigned>(st.st_mode & 07777),
                    static_cast<std::uint64_t>(st.st_size),
                    file_time(st.st_mtim),
                    static_cast<std::uint64_t>(st.st_dev),
                    static_cast<std::uint64_t>(st.st_ino)};
  }

  IoStatus mkdir(const fs::path& path, unsigned mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail(last_error());
    return ok_unit;
  }

  IoStatus unlink(int at, const fs::path& path, bool folder) override {
    if (::unlinkat(at, path.c_str(), folder ? AT_REMOVEDIR : 0) != 0) return fail(last_error());
    return ok_unit;
  }

  IoResult<std::unique_ptr<DirListing>> open_dir(int at, const fs::path& path, bool follow_links) override {
    const int flags = O_RDONLY | O_DIRECTORY | (follow_links ? 0 : O_NOFOLLOW);
    auto fd = open(at, path, flags, 0);
    if (!fd) return fail(fd.error());
    DIR* dir = ::fdopendir(*fd);
    if (dir == nullptr) {
      const IoError error = last_error();
      ::close(*fd);
      return fail(error);
    }
    return std::unique_ptr<DirListing>(std::make_unique<SystemDirListing>(dir));
  }
};

class SystemRetryClock final : public RetryClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::steady_clock::duration pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

FileSystem& system_file_system() {
  static SystemFileSystem instance;
  return instance;
}

RetryClock& system_retry_clock() {
  static SystemRetryClock instance;
  return instance;
}

// ---- Operations shared by the Disk and the write ------------------------------

namespace {

constexpr int kCwd = FileSystem::kCwd;

bool has_code(const IoError& error, int code) { return error.os_code == code; }

IoStatus make_dirs(FileSystem& fs, const fs::path& path) {
  if (path.empty()) return ok_unit;
  auto found = fs.stat(kCwd, path, true);
  if (found) {
    if (found->type == FileType::Directory) return ok_unit;
    return fail(IoError::from_errno(EEXIST));
  }
  if (!has_code(found.error(), ENOENT)) return fail(found.error());
  const fs::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = make_dirs(fs, parent); !made) return made;
  }
  auto made = fs.mkdir(path, 0777);
  if (made || !has_code(made.error(), EEXIST)) return made;
  // Someone else made it in the meantime; fine if it is a folder.
  auto again = fs.stat(kCwd, path, true);
  if (again && again->type == FileType::Directory) return ok_unit;
  return made;
}

IoResult<Bytes> read_up_to(FileSystem& fs, int fd, std::uint64_t most, std::uint64_t expected) {
  Bytes out;
  // Room for the whole file at once (and one byte to see its end), so that a
  // large file is neither copied as the buffer grows nor faulted in twice.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(most, expected + 1)));
  std::size_t chunk = 64 * 1024;
  while (out.size() < most) {
    // Within the room reserved while there is some.
    const std::size_t room = out.capacity() - out.size();
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(room > 0 ? room : chunk, most - out.size()));
    const std::size_t had = out.size();
    out.resize(had + want);
    auto got = fs.read(fd, std::span<std::uint8_t>(out.data() + had, want));
    if (!got) return fail(got.error());
    out.resize(had + *got);
    if (*got == 0) break;
    // Fewer, larger reads as the file proves large.
    if (out.size() >= chunk && chunk < (std::size_t{16} << 20)) chunk *= 2;
  }
  return out;
}

// Reads the file from `fd` over `bytes`, a piece at a time: while the pieces
// match what `bytes` holds, nothing is copied; from the first that differs on,
// the file's bytes are read straight into place.
IoResult<bool> reread_in_place(FileSystem& fs, int fd, std::uint64_t most, Bytes& bytes) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, most)));
  std::size_t done = 0;
  bool same = true;
  while (done < most) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), most - done));
    if (same) {
      auto got = fs.read(fd, std::span<std::uint8_t>(piece.data(), want));
      if (!got) return fail(got.error());
      if (*got == 0) break;
      if (done + *got > bytes.size() || std::memcmp(bytes.data() + done, piece.data(), *got) != 0) {
        same = false;
        if (done + *got > bytes.size()) bytes.resize(done + *got);
        std::memcpy(bytes.data() + done, piece.data(), *got);
      }
      done += *got;
      continue;
    }
    if (done + want > bytes.size()) bytes.resize(done + want);
    auto got = fs.read(fd, std::span<std::uint8_t>(bytes.data() + done, want));
    if (!got) return fail(got.error());
    if (*got == 0) break;
    done += *got;
  }
  same = same && done == bytes.size();
  bytes.resize(done);
  return same;
}

IoResult<Bytes> read_file(FileSystem& fs, const fs::path& path, std::uint64_t offset, std::uint64_t most) {
  // The size only sizes the buffer: a file that changes meanwhile is read as it is.
  auto facts = fs.stat(kCwd, path, true);
  const std::uint64_t size = facts && facts->size > offset ? facts->size - offset : 0;
  auto fd = fs.open(kCwd, path, O_RDONLY, 0);
  if (!fd) return fail(fd.error());
  IoResult<Bytes> bytes = Bytes();
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    // Past the end of any file there can be.
  } else if (auto moved = offset == 0 ? IoStatus(ok_unit) : fs.seek(*fd, offset); !moved) {
    bytes = fail(moved.error());
  } else {
    bytes = read_up_to(fs, *fd, most, size);
  }
  // The bytes are read; a failing close cannot take them back.
  (void)fs.close(*fd);
  return bytes;
}

// The is_dir rule of a listing entry, without opening the entry: a link is
// never a folder, whatever it points to.
IoResult<DirEntry> read_dir_entry(FileSystem& fs, DirListing& listing, const RawDirEntry& raw) {
  FileType type = raw.type;
  if (type == FileType::Unknown) {
    auto found = fs.stat(listing.fd(), raw.name, false);
    if (!found) return fail(found.error());
    type = found->type;
  }
  return DirEntry{utf8::decode_lossy(raw.name), type == FileType::Directory, !utf8::is_valid(raw.name)};
}

// Empties the listed folder, depth first, through descriptors, so that no
// link is ever entered even if the tree changes while it is removed.
IoStatus remove_contents(FileSystem& fs, DirListing& listing) {
  while (true) {
    auto next = listing.next();
    if (!next) return fail(next.error());
    if (!*next) return ok_unit;
    const RawDirEntry& entry = **next;
    bool folder = entry.type == FileType::Directory;
    if (entry.type == FileType::Unknown) {
      auto found = fs.stat(listing.fd(), entry.name, false);
      if (!found) {
        if (has_code(found.error(), ENOENT)) continue;
        return fail(found.error());
      }
      folder = found->type == FileType::Directory;
    }
    if (folder) {
      auto inner = fs.open_dir(listing.fd(), entry.name, false);
      if (!inner) {
        if (has_code(inner.error(), ENOENT)) continue;
        return fail(inner.error());
      }
      if (auto emptied = remove_contents(fs, **inner); !emptied) return emptied;
    }
    auto removed = fs.unlink(listing.fd(), entry.name, folder);
    if (!removed && !has_code(removed.error(), ENOENT)) return removed;
  }
}

// ---- Whole-file write ----------------------------------------------------------

struct Target {
  fs::path folder;
  std::string name;  // the last component's bytes
};

// Splits a path as the write needs it: trailing separators and "." components
// say nothing; the last remaining component is the file name.
IoResult<Target> split_target(const fs::path& path) {
  const std::string& text = path.native();
  std::size_t end = text.size();
  while (true) {
    while (end > 0 && text[end - 1] == '/') --end;
    if (end >= 2 && text[end - 1] == '.' && text[end - 2] == '/') {
      --end;
      continue;
    }
    break;
  }
  if (end == 0) {
    // Nothing but the root (or nothing at all) is left: no folder to put a file in.
    if (text.empty() || text[0] == '/') return fail(IoError::invalid_input("a file needs a folder"));
    return fail(IoError::invalid_input("a file needs a name"));
  }
  const std::size_t slash = text.rfind('/', end - 1);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = text.substr(start, end - start);
  if (name == "." || name == "..") return fail(IoError::invalid_input("a file needs a name"));
  std::size_t folder_end = start;
  while (folder_end > 1 && text[folder_end - 1] == '/') --folder_end;
  fs::path folder = folder_end == 0 ? fs::path(".") : fs::path(text.substr(0, folder_end));
  return Target{std::move(folder), std::move(name)};
}

IoError read_only_error(const std::string& name_text) {
  return IoError{IoErrorKind::ReadOnly, name_text + " is read-only", std::nullopt};
}

// Read-only as this platform shows it: the owner may not write the target.
// (Wine, too, turns the Windows read-only attribute into cleared write bits.)
// Checked with the mode bits, since for root access() always says yes.
bool target_read_only(FileSystem& fs, const fs::path& target) {
  auto found = fs.stat(kCwd, target, true);
  return found && (found->permissions & S_IWUSR) == 0;
}

// A rename that another program's hold on the target refuses for now.
bool refused(const IoError& error) {
  return has_code(error, EBUSY) || has_code(error, ETXTBSY) || has_code(error, EACCES);
}

IoStatus write_all(FileSystem& fs, int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto wrote = fs.write(fd, bytes);
    if (!wrote) return fail(wrote.error());
    if (*wrote == 0) return fail(IoError::from_errno(EIO));
    bytes = bytes.subspan(*wrote);
  }
  return ok_unit;
}

// The new content, whole and on the disk, under a fresh temporary name.
IoResult<fs::path> write_temporary(FileSystem& fs, const Target& target, const std::string& name_text,
                                   std::span<const std::uint8_t> bytes) {
  // A leftover of another process with our pid (pids are reused) holds a name
  // we would take; the next number is as good.
  constexpr int kTries = 64;
  const auto pid = static_cast<std::uint32_t>(::getpid());
  for (int attempt = 1;; ++attempt) {
    const fs::path temp = target.folder / temp_name(name_text, pid, next_temp_number());
    // Private until it is the target; O_EXCL|O_NOFOLLOW never writes through
    // a link or into a file someone else prepared.
    auto fd = fs.open(kCwd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) {
      if (has_code(fd.error(), EEXIST) && attempt < kTries) continue;
      return fail(fd.error());
    }
    IoStatus written = write_all(fs, *fd, bytes);
    if (written) written = fs.sync(*fd);
    IoStatus closed = fs.close(*fd);
    if (written && !closed) written = closed;
    if (!written) {
      (void)fs.unlink(kCwd, temp, false);
      return fail(written.error());
    }
    return temp;
  }
}

IoStatus sync_folder_entries(FileSystem& fs, const fs::path& folder) {
  auto fd = fs.open(kCwd, folder, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return fail(fd.error());
  IoStatus synced = fs.sync(*fd);
  IoStatus closed = fs.close(*fd);
  return synced ? closed : synced;
}

// Makes the rename itself survive a power cut. The target already holds the
// new content, so a folder that cannot be flushed does not fail the write.
void sync_folder(FileSystem& fs, const fs::path& folder) { (void)sync_folder_entries(fs, folder); }

std::atomic<std::uint64_t> temp_counter{0};

}  // namespace

std::uint64_t next_temp_number() { return temp_counter.fetch_add(1, std::memory_order_relaxed); }

std::string temp_name(std::string_view file_name_text, std::uint32_t pid, std::uint64_t number) {
  std::string name = ".";
  name += file_name_text;
  name += '.';
  name += std::to_string(pid);
  name += '-';
  name += std::to_string(number);
  name += ".tmp";
  return name;
}

IoStatus write_replacing(FileSystem& fs, RetryClock& clock, const fs::path& path,
                         std::span<const std::uint8_t> bytes, std::chrono::milliseconds budget,
                         const BeforeReplace& check) {
  auto target = split_target(path);
  if (!target) return fail(target.error());
  if (auto made = make_dirs(fs, target->folder); !made) return made;
  // From the temporary file's making to its rename or removal.
  const WriteTicket ticket;

  const std::string name_text = utf8::decode_lossy(target->name);
  const fs::path destination = target->folder / target->name;
  auto temp = write_temporary(fs, *target, name_text, bytes);
  if (!temp) {
    if (has_code(temp.error(), EROFS)) return fail(read_only_error(name_text));
    return fail(temp.error());
  }
  auto give_up = [&](IoError error) -> IoStatus {
    (void)fs.unlink(kCwd, *temp, false);
    return fail(std::move(error));
  };

  // rename(2) replaces a file without write permission, so a read-only target
  // is caught before the first attempt rather than by a refusal.
  if (target_read_only(fs, destination)) return give_up(read_only_error(name_text));

  const auto start = clock.now();
  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(25);
  while (true) {
    // Asked again before a retry: a pause is time for the world to change.
    if (check) {
      if (IoStatus holds = check(); !holds) return give_up(std::move(holds.error()));
    }
    auto renamed = fs.rename(*temp, destination);
    if (renamed) {
      sync_folder(fs, target->folder);
      return ok_unit;
    }
    if (has_code(renamed.error(), EROFS)) return give_up(read_only_error(name_text));
    if (!refused(renamed.error())) return give_up(renamed.error());
    if (target_read_only(fs, destination)) return give_up(read_only_error(name_text));
    const auto elapsed = clock.now() - start;
    if (elapsed >= budget) return give_up(renamed.error());
    clock.sleep(std::min(pause, budget - elapsed));
    pause = std::min<std::chrono::steady_clock::duration>(pause * 2, std::chrono::seconds(1));
  }
}

IoStatus write_replacing(const fs::path& path, std::span<const std::uint8_t> bytes,
                         std::chrono::milliseconds budget) {
  return write_replacing(system_file_system(), system_retry_clock(), path, bytes, budget);
}

static_assert(ReadRoom<std::uint8_t>::kLarge == kHugePage);

void* map_read_room(std::size_t bytes) { return map_huge_block(bytes); }

void unmap_read_room(void* block, std::size_t bytes) noexcept { unmap_block(block, bytes); }

// ---- SystemDisk ----------------------------------------------------------------

SystemDisk::SystemDisk() : SystemDisk(system_file_system(), system_retry_clock()) {}

SystemDisk::SystemDisk(FileSystem& fs, RetryClock& clock) : fs_(fs), clock_(clock) {}

IoResult<bool> Disk::reread(const fs::path& path, std::uint64_t most, Bytes& bytes) {
  auto fresh = read_range(path, 0, most);
  if (!fresh) return fail(std::move(fresh.error()));
  const bool same = *fresh == bytes;
  bytes = std::move(*fresh);
  return same;
}

IoResult<std::size_t> Disk::read_range_into(const fs::path& path, std::uint64_t offset,
                                            std::span<std::uint8_t> buffer) {
  auto bytes = read_range(path, offset, buffer.size());
  if (!bytes) return fail(std::move(bytes.error()));
  std::copy(bytes->begin(), bytes->end(), buffer.begin());
  return bytes->size();
}

IoStatus Disk::write_checked(const fs::path& path, std::span<const std::uint8_t> bytes,
                             const BeforeReplace& check) {
  if (check) {
    if (IoStatus holds = check(); !holds) return holds;
  }
  return write(path, bytes);
}

IoResult<Bytes> SystemDisk::read(const fs::path& path) {
  return read_file(fs_, path, 0, std::numeric_limits<std::uint64_t>::max());
}

IoResult<Bytes> SystemDisk::read_range(const fs::path& path, std::uint64_t offset, std::uint64_t most) {
  return read_file(fs_, path, offset, most);
}

namespace {

// Up to buffer.size() bytes of the open file from `offset`; a descriptor
// just opened is already at 0.
IoResult<std::size_t> read_at_offset(FileSystem& fs, int fd, std::uint64_t offset,
                                     std::span<std::uint8_t> buffer, bool just_opened) {
  // Past the end of any file there can be.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
  if (auto moved = offset == 0 && just_opened ? IoStatus(ok_unit) : fs.seek(fd, offset); !moved)
    return fail(moved.error());
  std::size_t had = 0;
  while (had < buffer.size()) {
    auto got = fs.read(fd, buffer.subspan(had));
    if (!got) return fail(got.error());
    if (*got == 0) break;
    had += *got;
  }
  return had;
}

FileStamp stamp_of(const FileStat& found) {
  return FileStamp{{found.modified, found.size}, found.device, found.inode};
}

class SystemOpenFile final : public OpenFile {
 public:
  SystemOpenFile(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~SystemOpenFile() override { (void)fs_.close(fd_); }
  SystemOpenFile(const SystemOpenFile&) = delete;
  SystemOpenFile& operator=(const SystemOpenFile&) = delete;

  IoResult<FileStamp> stamp() override {
    auto found = fs_.stat(fd_, {}, true);
    if (!found) return fail(found.error());
    return stamp_of(*found);
  }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    return read_at_offset(fs_, fd_, offset, buffer, false);
  }

 private:
  FileSystem& fs_;
  int fd_;
};

// Reads by the path each time, for a Disk that cannot keep a file open.
class PathOpenFile final : public OpenFile {
 public:
  PathOpenFile(Disk& disk, fs::path path) : disk_(disk), path_(std::move(path)) {}
  IoResult<FileStamp> stamp() override { return disk_.stamp(path_); }
  IoResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    return disk_.read_range_into(path_, offset, buffer);
  }

 private:
  Disk& disk_;
  fs::path path_;
};

}  // namespace

bool settled(const FileStamp& stamp, std::chrono::system_clock::time_point look) {
  if (stamp.device == 0 && stamp.inode == 0) return false;
  return stamp.facts.modified + kSettled < look;
}

IoResult<FileStamp> Disk::stamp(const fs::path& path) {
  auto facts = metadata(path);
  if (!facts) return fail(std::move(facts.error()));
  return FileStamp{*facts, 0, 0};
}

IoResult<std::unique_ptr<OpenFile>> Disk::open_file(const fs::path& path) {
  if (auto facts = metadata(path); !facts) return fail(std::move(facts.error()));
  return std::unique_ptr<OpenFile>(std::make_unique<PathOpenFile>(*this, path));
}

IoResult<bool> SystemDisk::reread(const fs::path& path, std::uint64_t most, Bytes& bytes) {
  auto fd = fs_.open(kCwd, path, O_RDONLY, 0);
  if (!fd) return fail(fd.error());
  auto same = reread_in_place(fs_, *fd, most, bytes);
  // The bytes are read; a failing close cannot take them back.
  (void)fs_.close(*fd);
  return same;
}

IoResult<std::size_t> SystemDisk::read_range_into(const fs::path& path, std::uint64_t offset,
                                                  std::span<std::uint8_t> buffer) {
  auto fd = fs_.open(kCwd, path, O_RDONLY, 0);
  if (!fd) return fail(fd.error());
  IoResult<std::size_t> filled = read_at_offset(fs_, *fd, offset, buffer, true);
  (void)fs_.close(*fd);
  return filled;
}

IoResult<FileStamp> SystemDisk::stamp(const fs::path& path) {
  auto found = fs_.stat(kCwd, path, true);
  if (!found) return fail(found.error());
  return stamp_of(*found);
}

IoResult<std::unique_ptr<OpenFile>> SystemDisk::open_file(const fs::path& path) {
  auto fd = fs_.open(kCwd, path, O_RDONLY, 0);
  if (!fd) return fail(fd.error());
  return std::unique_ptr<OpenFile>(std::make_unique<SystemOpenFile>(fs_, *fd));
}

IoResult<FileFacts> SystemDisk::metadata(const fs::path& path) {
  auto found = fs_.stat(kCwd, path, true);
  if (!found) return fail(found.error());
  return FileFacts{found->modified, found->size};
}

IoStatus SystemDisk::write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_replacing(fs_, clock_, path, bytes, kWriteBudget);
}

IoStatus SystemDisk::write_checked(const fs::path& path, std::span<const std::uint8_t> bytes,
                                   const BeforeReplace& check) {
  return write_replacing(fs_, clock_, path, bytes, kWriteBudget, check);
}

bool SystemDisk::exists(const fs::path& path) { return metadata(path).ok(); }

IoStatus SystemDisk::create_dir_all(const fs::path& path) { return make_dirs(fs_, path); }

IoResult<std::vector<DirEntry>> SystemDisk::read_dir(const fs::path& path) {
  auto listing = fs_.open_dir(kCwd, path, true);
  if (!listing) return fail(listing.error());
  std::vector<DirEntry> entries;
  while (true) {
    auto next = (*listing)->next();
    if (!next) return fail(next.error());
    if (!*next) break;
    auto entry = read_dir_entry(fs_, **listing, **next);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    // std::string compares its chars as unsigned bytes.
    if (a.name != b.name) return a.name < b.name;
    return !a.is_dir && b.is_dir;
  });
  return entries;
}

IoStatus SystemDisk::remove_file(const fs::path& path) { return fs_.unlink(kCwd, path, false); }

IoStatus SystemDisk::remove_dir_all(const fs::path& path) {
  auto found = fs_.stat(kCwd, path, false);
  if (!found) return fail(found.error());
  if (found->type == FileType::Symlink) return fs_.unlink(kCwd, path, false);
  if (found->type != FileType::Directory) return fail(IoError::from_errno(ENOTDIR));
  {
    auto listing = fs_.open_dir(kCwd, path, false);
    if (!listing) return fail(listing.error());
    if (auto emptied = remove_contents(fs_, **listing); !emptied) return emptied;
  }
  return fs_.unlink(kCwd, path, true);
}

namespace {

IoResult<FileIdentity> identity_of(FileSystem& fs, const fs::path& path, bool follow_links) {
  auto found = fs.stat(kCwd, path, follow_links);
  if (!found) return fail(found.error());
  return FileIdentity{found->type, found->device, found->inode};
}

}  // namespace

IoResult<FileIdentity> SystemDisk::identity(const fs::path& path) { return identity_of(fs_, path, false); }

IoResult<FileIdentity> SystemDisk::target_identity(const fs::path& path) {
  return identity_of(fs_, path, true);
}

IoStatus SystemDisk::rename(const fs::path& from, const fs::path& to) { return fs_.rename(from, to); }

IoStatus SystemDisk::exchange(const fs::path& a, const fs::path& b) { return fs_.exchange(a, b); }

IoStatus SystemDisk::sync_dir(const fs::path& path) { return sync_folder_entries(fs_, path); }

bool exchange_unsupported(const IoError& error) {
  return has_code(error, EINVAL) || has_code(error, ENOSYS) || has_code(error, EOPNOTSUPP);
}

}  // namespace tessary::platform::disk
