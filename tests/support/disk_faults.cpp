/*
 * Wraps the system's file system so that a test can watch each operation and make chosen ones
 * fail. An operation works out the full path it concerns, passes it to check, which records the
 * call and asks the fault for an errno, and goes on to the real file system when there is none.
 * open_ maps descriptors to paths, so calls that carry only a descriptor can still be named; open
 * and the listings fill it. ManualClock is the matching time source, whose pauses return at once.
 */
#include "support/disk_faults.h"

#include <algorithm>
#include <utility>

namespace tessary::test {

namespace disk = platform::disk;
namespace fs = std::filesystem;

namespace {

IoError injected(int code) { return IoError::from_errno(code); }

// Wraps a real listing so that reading entries passes through the same faults. It holds a
// reference to the file system that made it, which has to outlive it.
class FaultyListing final : public disk::DirListing {
 public:
  FaultyListing(FaultyFileSystem& files, fs::path path, std::unique_ptr<disk::DirListing> real)
      : files_(files), path_(std::move(path)), real_(std::move(real)) {
    // Lets operations relative to this folder's descriptor be reported with its path.
    files_.remember(real_->fd(), path_);
  }
  // This runs before real_ is destroyed, so the entry is gone before the descriptor's number can
  // be reused.
  ~FaultyListing() override { files_.forget(real_->fd()); }

  IoResult<std::optional<disk::RawDirEntry>> next() override {
    // The fault is asked before the real listing moves, so a failed call skips no entry and a
    // retry gets the one that was due.
    if (auto code = files_.check(FsOp::NextEntry, path_)) return fail(injected(*code));
    auto next = real_->next();
    // Both levels are tested: the result may be an error, and a successful one is empty at the end
    // of the folder.
    if (next && *next && files_.entry_types_hidden()) (*next)->type = disk::FileType::Unknown;
    return next;
  }
  int fd() const override { return real_->fd(); }

 private:
  FaultyFileSystem& files_;
  fs::path path_;
  std::unique_ptr<disk::DirListing> real_;
};

}  // namespace

FaultyFileSystem::FaultyFileSystem(Fault fault)
    : real_(disk::system_file_system()), fault_(std::move(fault)) {}

void FaultyFileSystem::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

std::vector<FsCall> FaultyFileSystem::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

long FaultyFileSystem::opens_of(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  // Refused and failed opens count too, since check records before anything runs. Paths are
  // compared as written, so "./a" and "a" are different.
  return std::count_if(calls_.begin(), calls_.end(),
                       [&](const FsCall& call) { return call.op == FsOp::Open && call.path == path; });
}

std::optional<int> FaultyFileSystem::check(FsOp op, fs::path path, fs::path to) {
  FsCall call{op, std::move(path), std::move(to)};
  Fault fault;
  {
    // The fault is copied along with the recording, so set_fault on another thread cannot replace
    // it while it runs. The calls keep the order in which they took this lock.
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    fault = fault_;
  }
  // Called unlocked: a fault may use this file system itself.
  return fault ? fault(call) : std::nullopt;
}

void FaultyFileSystem::hide_entry_types(bool hide) {
  std::lock_guard lock(mutex_);
  hide_types_ = hide;
}

bool FaultyFileSystem::entry_types_hidden() const {
  std::lock_guard lock(mutex_);
  return hide_types_;
}

void FaultyFileSystem::remember(int fd, fs::path path) {
  std::lock_guard lock(mutex_);
  open_[fd] = std::move(path);
}

void FaultyFileSystem::forget(int fd) {
  std::lock_guard lock(mutex_);
  open_.erase(fd);
}

fs::path FaultyFileSystem::full(int at, const fs::path& path) const {
  // A path relative to the working directory is reported as given, not made absolute.
  if (at == kCwd) return path;
  std::lock_guard lock(mutex_);
  auto it = open_.find(at);
  if (it == open_.end()) return path;
  // With descriptor 7 opened as "/data", "a.txt" becomes "/data/a.txt". The empty path, used by
  // calls on the descriptor itself, is handled apart because joining it would give "/data/" with a
  // trailing slash.
  return path.empty() ? it->second : it->second / path;
}

IoResult<int> FaultyFileSystem::open(int at, const fs::path& path, int flags, unsigned mode) {
  fs::path whole = full(at, path);
  if (auto code = check(FsOp::Open, whole)) return fail(injected(*code));
  auto fd = real_.open(at, path, flags, mode);
  // Only a successful open has a descriptor to remember. A reused number replaces its old entry.
  if (fd) remember(*fd, std::move(whole));
  return fd;
}

IoResult<std::size_t> FaultyFileSystem::read(int fd, std::span<std::uint8_t> buffer) {
  // full takes and releases the mutex before check takes it again; the mutex is not recursive, so
  // the two must not be nested.
  if (auto code = check(FsOp::Read, full(fd, {}))) return fail(injected(*code));
  return real_.read(fd, buffer);
}

IoStatus FaultyFileSystem::seek(int fd, std::uint64_t offset) {
  if (auto code = check(FsOp::Seek, full(fd, {}))) return fail(injected(*code));
  return real_.seek(fd, offset);
}

IoResult<std::size_t> FaultyFileSystem::write(int fd, std::span<const std::uint8_t> bytes) {
  if (auto code = check(FsOp::Write, full(fd, {}))) return fail(injected(*code));
  return real_.write(fd, bytes);
}

IoStatus FaultyFileSystem::sync(int fd) {
  if (auto code = check(FsOp::Sync, full(fd, {}))) return fail(injected(*code));
  return real_.sync(fd);
}

IoStatus FaultyFileSystem::close(int fd) {
  // The path has to be looked up before forget removes it, and the fault's answer is held back so
  // that the descriptor is closed either way.
  auto code = check(FsOp::Close, full(fd, {}));
  // Forgotten before the real close: once the number is free, another thread's open may get it,
  // and a later erase would remove that new entry.
  forget(fd);
  IoStatus closed = real_.close(fd);
  // An injected error takes precedence over the real result of the close.
  if (code) return fail(injected(*code));
  return closed;
}

IoStatus FaultyFileSystem::rename(const fs::path& from, const fs::path& to) {
  if (auto code = check(FsOp::Rename, from, to)) return fail(injected(*code));
  return real_.rename(from, to);
}

IoStatus FaultyFileSystem::exchange(const fs::path& a, const fs::path& b) {
  if (auto code = check(FsOp::Exchange, a, b)) return fail(injected(*code));
  return real_.exchange(a, b);
}

IoResult<disk::FileStat> FaultyFileSystem::stat(int at, const fs::path& path, bool follow_links) {
  if (auto code = check(FsOp::Stat, full(at, path))) return fail(injected(*code));
  return real_.stat(at, path, follow_links);
}

IoStatus FaultyFileSystem::mkdir(const fs::path& path, unsigned mode) {
  if (auto code = check(FsOp::Mkdir, path)) return fail(injected(*code));
  return real_.mkdir(path, mode);
}

IoStatus FaultyFileSystem::unlink(int at, const fs::path& path, bool folder) {
  if (auto code = check(FsOp::Unlink, full(at, path))) return fail(injected(*code));
  return real_.unlink(at, path, folder);
}

IoResult<std::unique_ptr<disk::DirListing>> FaultyFileSystem::open_dir(int at, const fs::path& path,
                                                                       bool follow_links) {
  fs::path whole = full(at, path);
  if (auto code = check(FsOp::OpenDir, whole)) return fail(injected(*code));
  // The original folder descriptor and path go to the real call; the joined path serves only for
  // recording and for naming the listing.
  auto listing = real_.open_dir(at, path, follow_links);
  if (!listing) return fail(listing.error());
  return std::unique_ptr<disk::DirListing>(
      std::make_unique<FaultyListing>(*this, std::move(whole), std::move(*listing)));
}

std::chrono::steady_clock::time_point ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep(std::chrono::steady_clock::duration pause) {
  std::lock_guard lock(mutex_);
  // Time moves by the exact pause, while the record is cut to whole milliseconds: a pause of 1500
  // microseconds advances the clock by 1.5 milliseconds and is listed as 1.
  now_ += pause;
  sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

}  // namespace tessary::test
