/*
 * Keeps an installation as one folder per version under versions/, with links in the root naming
 * the current and the previous one. locate checks that layout and takes the running version from
 * the program's own folder name. install writes and flushes a version under a partial name,
 * renames it and only then moves the links, so an interrupted install leaves the running version's
 * folder whole. put_back turns the current link back, and settle clears notes and folders no
 * longer needed. These three changing calls share one process-wide lock and read the disk afresh
 * each time.
 */
#include "platform/updater_installation.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>
#include <utility>

#include "core/io_error.h"
#include "core/utf8.h"
#include "platform/disk.h"
#include "platform/lock.h"
#include "platform/log.h"

namespace tessary::platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessary_lib::platform::updater";
constexpr const char* kVersions = "versions";
// The same text as kLauncher in another place: this file lies in a version's folder, the launcher
// in the root itself.
constexpr const char* kProgram = "tessary";
constexpr const char* kLauncher = "tessary";
constexpr const char* kCurrent = "current";
constexpr const char* kPrevious = "previous";
// Pending, rolled-back and given-up are small text files in the root, not links. This code writes
// only pending; it reads and removes rolled-back, and just reads given-up.
constexpr const char* kPending = "pending";
constexpr const char* kRolledBack = "rolled-back";
constexpr const char* kGivenUp = "given-up";

// Installs, put-backs and the clean-up after a start change the same links
// and folders; in one process they take turns.
NamedLock<Unit>& installation_lock() {
  static NamedLock<Unit> lock("the installation");
  return lock;
}

// Owns one descriptor and closes it once: a move leaves -1 behind, which the destructor skips.
// Assignment is deleted, so a held descriptor cannot be overwritten unclosed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string cause(int code, const std::string& what) { return IoError::from_errno(code, what).message; }

// A folder opened without following a link in its last component.
Result<Fd, std::string> open_folder(int at, const fs::path& path, const std::string& shown) {
  // `at` is AT_FDCWD for the root and the root's descriptor for versions/, so the second open
  // stays within the folder already opened even if the root's path is renamed meanwhile.
  int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(cause(errno, shown));
  return Fd(fd);
}

// Flushing a file does not cover its name. A rename or a new entry is sure to outlast a power cut
// only once the folder holding it is flushed too.
Status<std::string> sync_folder(const Fd& folder, const std::string& shown) {
  if (::fsync(folder.get()) != 0) return fail(cause(errno, shown));
  return ok_unit;
}

Status<std::string> write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& shown) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      // A signal before any byte was written is no failure; the same bytes are tried again.
      if (errno == EINTR) continue;
      return fail(cause(errno, shown));
    }
    // A write may take fewer bytes than offered, so the loop goes on with the rest: 3000 of 8000
    // written leaves 5000.
    bytes = bytes.subspan(static_cast<std::size_t>(wrote));
  }
  if (::fsync(fd) != 0) return fail(cause(errno, shown));
  return ok_unit;
}

// A name of our own in the folder, for a file about to be renamed into place.
std::string scratch_name(std::string_view name) {
  // With process 4711 and number 3, "current" gives ".current.4711-3". The name lies in the same
  // folder as its target because a rename is atomic only within one file system.
  return fmt::format(".{}.{}-{}", name, ::getpid(), disk::next_temp_number());
}

// Writes a small file whole: a fresh private sibling, flushed, renamed over the name.
Status<std::string> replace_file(const Fd& folder, const std::string& name, std::string_view text) {
  const std::string scratch = scratch_name(name);
  int fd =
      ::openat(folder.get(), scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(cause(errno, name));
  Fd file(fd);
  auto written = write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, name);
  // The rename comes after the flush, so the name never stands for a half-written text. The caller
  // flushes the folder.
  if (written && ::renameat(folder.get(), scratch.c_str(), folder.get(), name.c_str()) != 0)
    written = fail(cause(errno, name));
  if (!written) ::unlinkat(folder.get(), scratch.c_str(), 0);
  return written;
}

// Points the link at the target by renaming a new link over it, so that it
// names the old or the new target at every moment.
Status<std::string> replace_link(const Fd& folder, const std::string& name, const std::string& target) {
  const std::string scratch = scratch_name(name);
  if (::symlinkat(target.c_str(), folder.get(), scratch.c_str()) != 0) return fail(cause(errno, name));
  if (::renameat(folder.get(), scratch.c_str(), folder.get(), name.c_str()) != 0) {
    // Kept before the unlink, which may overwrite errno and so hide why the rename failed.
    const int code = errno;
    ::unlinkat(folder.get(), scratch.c_str(), 0);
    return fail(cause(code, name));
  }
  return ok_unit;
}

Status<std::string> remove_entry(const Fd& folder, const std::string& name) {
  // An entry that is already gone counts as removed, so callers need not look first.
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(cause(errno, name));
  return ok_unit;
}

// The last component of a link's target, none when it is no link.
std::optional<std::string> target_of(const Fd& folder, const char* link) {
  char buffer[4096];
  const ssize_t length = ::readlinkat(folder.get(), link, buffer, sizeof buffer);
  // readlinkat cuts a long target without saying so; a full buffer may hold a cut name and is
  // therefore treated as no link.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string_view target(buffer, static_cast<std::size_t>(length));
  while (target.ends_with('/')) target.remove_suffix(1);
  // "versions/2.1.0/" first loses its trailing slash and then everything up to the last one,
  // leaving "2.1.0", which compares directly with a version.
  if (auto slash = target.rfind('/'); slash != std::string_view::npos) target.remove_prefix(slash + 1);
  return std::string(target);
}

// A short text file of the root, trimmed; none when it is missing.
std::optional<std::string> read_note(const Fd& folder, const char* name) {
  int fd = ::openat(folder.get(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Fd file(fd);
  // One read of at most 256 bytes: a longer note is cut there, and an empty one gives an empty
  // text rather than none.
  char buffer[256];
  ssize_t length;
  do {
    length = ::read(fd, buffer, sizeof buffer);
  } while (length < 0 && errno == EINTR);
  if (length < 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(length));
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return utf8::decode_lossy(text);
}

// Removes a folder, a file or a link of versions/ without following links.
IoStatus remove_version(disk::Disk& disk, const fs::path& path) {
  IoStatus removed = disk.remove_dir_all(path);
  // remove_dir_all answers ENOTDIR for a plain file or a link, which is then removed as a single
  // entry.
  if (!removed && removed.error().os_code == ENOTDIR) removed = disk.remove_file(path);
  if (!removed && removed.error().kind == IoErrorKind::NotFound) return ok_unit;
  return removed;
}

// The program's bytes in a fresh partial folder of versions/, flushed,
// then given the version's name. Answers nothing once the version's folder
// holds the whole program.
Status<std::string> write_version(const fs::path& root, const Fd& versions, const std::string& version,
                                  std::span<const std::uint8_t> program) {
  std::string partial;
  for (int attempt = 0;; ++attempt) {
    // The leading dot keeps a partial folder from passing as a version, since locate refuses such
    // names. A name already taken brings the next number, and after attempt 100 the error is
    // returned.
    partial = fmt::format(".{}.partial-{}", version, disk::next_temp_number());
    if (::mkdirat(versions.get(), partial.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 100) return fail(cause(errno, partial));
  }
  disk::SystemDisk disk;
  // Gathers every failure into one result, so that the partial folder is removed in a single place
  // below.
  auto written = [&]() -> Status<std::string> {
    auto folder = open_folder(versions.get(), partial, partial);
    if (!folder) return fail(folder.error());
    int fd = ::openat(folder->get(), kProgram, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return fail(cause(errno, partial));
    Fd file(fd);
    if (auto all = write_all(fd, program, version); !all) return all;
    // The program and its entry are on disk before the folder gets the version's name; renaming
    // first could leave that name on an incomplete program after a power cut.
    if (auto synced = sync_folder(*folder, partial); !synced) return synced;
    // A folder of that name is what an earlier, cut-off install left.
    if (IoStatus cleared = remove_version(disk, root / kVersions / version); !cleared)
      return fail(cleared.error().message);
    // A rename cannot replace a folder that has contents, which is why the old one was cleared
    // just before.
    if (::renameat(versions.get(), partial.c_str(), versions.get(), version.c_str()) != 0)
      return fail(cause(errno, version));
    return sync_folder(versions, kVersions);
  }();
  // If only the last flush failed, the partial name is already gone; remove_version takes that as
  // success.
  if (!written) (void)remove_version(disk, root / kVersions / partial);
  return written;
}

}  // namespace

fs::path installation_root(const fs::path& data_home) { return data_home / "tessary"; }

Installation::Installation(fs::path root, std::string running)
    : root_(std::move(root)), running_(std::move(running)) {}

fs::path Installation::launcher() const { return root_ / kLauncher; }

Result<Installation, std::string> Installation::locate(const fs::path& data_home,
                                                       const fs::path& own_program) {
  std::error_code ec;
  // The program's path comes resolved, so the data home must be resolved as well, or a link in it
  // would make the comparison below fail.
  const fs::path home = fs::canonical(data_home, ec);
  if (ec) return fail(std::string(kNotInstalled));
  const fs::path root = installation_root(home);
  const fs::path program = own_program.lexically_normal();
  const fs::path folder = program.parent_path();
  const std::string running = folder.filename().string();
  // With the data home /data, only /data/tessary/versions/2.1.0/tessary fits the pattern, and the
  // running version is then "2.1.0".
  if (program.filename() != kProgram || folder.parent_path() != root / kVersions || running.empty() ||
      running.front() == '.') {
    return fail(std::string(kNotInstalled));
  }
  struct stat facts {};
  // lstat does not follow links, so a root that is itself a link is refused, as open_folder would
  // refuse it later.
  if (::lstat(root.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) return fail(std::string(kNotInstalled));
  // Mode 0700 passes; 0750 leaves 050 under the mask and is refused. This case has its own text
  // because the layout fits but the folder is not private.
  if (facts.st_uid != ::geteuid() || (facts.st_mode & 077) != 0) {
    return fail(fmt::format("{} is not a folder of the user's own that no one else may open",
                            utf8::decode_lossy(root.native())));
  }
  struct stat launcher {};
  if (::lstat((root / kLauncher).c_str(), &launcher) != 0 || !S_ISREG(launcher.st_mode) ||
      ::lstat(program.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return fail(std::string(kNotInstalled));
  }
  return Installation(root, running);
}

Status<std::string> Installation::install(std::string_view version_text,
                                          std::span<const std::uint8_t> program) {
  auto guard = installation_lock().lock();
  const std::string version(version_text);
  // write_version clears the folder of the version it installs, which here would be the folder
  // this process runs from.
  if (version == running_) return fail(fmt::format("{} is the running version", version));
  auto root = open_folder(AT_FDCWD, root_, utf8::decode_lossy(root_.native()));
  if (!root) return fail(root.error());
  auto versions = open_folder(root->get(), kVersions, kVersions);
  if (!versions) return fail(versions.error());

  // The folder about to be replaced must not be the one "current" names.
  if (target_of(*root, kCurrent) == version) {
    // This happens when 2.0.0 installs 2.1.0 a second time: current goes back to versions/2.0.0
    // first, so it never names a folder that is being cleared.
    if (auto back = replace_link(*root, kCurrent, fmt::format("{}/{}", kVersions, running_)); !back)
      return back;
  }
  if (auto written = write_version(root_, *versions, version, program); !written) return written;

  // The note is in place before current moves, so a start through the new link already finds it.
  if (auto pending = replace_file(*root, kPending, version + "\n"); !pending) return pending;
  // Previous is set before current, so once the new version runs, settle finds the old one linked
  // and keeps its folder.
  auto switched = replace_link(*root, kPrevious, fmt::format("{}/{}", kVersions, running_));
  if (switched) switched = replace_link(*root, kCurrent, fmt::format("{}/{}", kVersions, version));
  if (!switched) {
    (void)remove_entry(*root, kPending);
    return switched;
  }
  return sync_folder(*root, utf8::decode_lossy(root_.native()));
}

// Undoes the switch, not the download: the new version's folder stays until a later settle finds
// it neither running nor linked.
Status<std::string> Installation::put_back() {
  auto guard = installation_lock().lock();
  auto root = open_folder(AT_FDCWD, root_, utf8::decode_lossy(root_.native()));
  if (!root) return fail(root.error());
  if (auto back = replace_link(*root, kCurrent, fmt::format("{}/{}", kVersions, running_)); !back)
    return back;
  if (auto removed = remove_entry(*root, kPending); !removed) return removed;
  return sync_folder(*root, utf8::decode_lossy(root_.native()));
}

std::optional<std::string> Installation::given_up() const {
  auto root = open_folder(AT_FDCWD, root_, utf8::decode_lossy(root_.native()));
  if (!root) return std::nullopt;
  return read_note(*root, kGivenUp);
}

void Installation::settle(std::string_view running_version) {
  auto guard = installation_lock().lock();
  auto root = open_folder(AT_FDCWD, root_, utf8::decode_lossy(root_.native()));
  if (!root) {
    log::warn(kLogTarget, "the installation could not be tidied: {}", root.error());
    return;
  }
  // Only the version named in the note may clear it, as its running this far shows that it
  // started. Another version leaves the note alone.
  if (read_note(*root, kPending) == running_) {
    if (auto removed = remove_entry(*root, kPending); !removed)
      log::warn(kLogTarget, "{} could not be removed: {}", kPending, removed.error());
  }
  if (auto rolled_back = read_note(*root, kRolledBack)) {
    // The version, then the launcher's reason when it had one of its own.
    const std::size_t end = rolled_back->find('\n');
    // "2.1.0" and a second line "no display" give that version and that reason; a note of one line
    // gives the whole text as version and no reason.
    const std::string version = rolled_back->substr(0, end);
    const std::string why = end == std::string::npos ? "" : rolled_back->substr(end + 1);
    if (why.empty()) {
      log::warn(kLogTarget, "Tessary {} did not start, so {} runs again", version, running_version);
    } else {
      log::warn(kLogTarget, "Tessary {} did not start, so {} runs again: {}", version, running_version, why);
    }
    if (auto removed = remove_entry(*root, kRolledBack); !removed)
      log::warn(kLogTarget, "{} could not be removed: {}", kRolledBack, removed.error());
  }

  // With 2.1.0 running and previous naming 2.0.0, a folder 1.9.0 goes, as do leftover partial
  // folders. The lock held here keeps an install in this process from losing the one it is
  // writing.
  std::set<std::string> kept = {running_};
  for (const char* link : {kCurrent, kPrevious})
    if (auto target = target_of(*root, link)) kept.insert(*target);
  disk::SystemDisk disk;
  auto entries = disk.read_dir(root_ / kVersions);
  if (!entries) {
    log::warn(kLogTarget, "the installation's old versions could not be listed: {}", entries.error().message);
    return;
  }
  for (const disk::DirEntry& entry : *entries) {
    if (kept.contains(entry.name)) continue;
    if (IoStatus removed = remove_version(disk, root_ / kVersions / entry.name); !removed)
      log::warn(kLogTarget, "{} could not be removed: {}", entry.name, removed.error().message);
  }
}

std::optional<std::string> Installation::link_target(std::string_view link) const {
  auto root = open_folder(AT_FDCWD, root_, "");
  if (!root) return std::nullopt;
  return target_of(*root, std::string(link).c_str());
}

fs::path program_to_start(const fs::path& data_home, const fs::path& own_program) {
  auto installation = Installation::locate(data_home, own_program);
  // The launcher's path outlasts updates, while a path into versions/ breaks once settle removes
  // that folder. A copy outside an installation has only its own path.
  return installation ? installation->launcher() : own_program;
}

bool runs_from_build_folder(const fs::path& own_program) {
  struct stat facts {};
  // Only the program's own folder is looked at, so a binary in a subfolder of the build tree is
  // not recognised.
  const fs::path cache = own_program.parent_path() / "CMakeCache.txt";
  return ::stat(cache.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

}  // namespace tessary::platform::updater
