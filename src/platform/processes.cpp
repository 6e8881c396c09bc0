#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "core/lower_case.h"

namespace tessary::platform::processes {

namespace fs = std::filesystem;

namespace {

// A game's maps file holds a few thousand lines; anything past this is not
// worth reading.
constexpr std::size_t kMapsCap = 16 * 1024 * 1024;
constexpr std::size_t kCmdlineCap = 64 * 1024;

// The file's bytes up to the cap, read to its end: /proc files report a
// size of 0, so the size cannot be asked first.
IoResult<std::string> read_capped(const fs::path& path, std::size_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(IoError::from_errno(errno, path.string()));
  std::string bytes;
  char buffer[16384];
  while (bytes.size() < cap) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return fail(IoError::from_errno(code, path.string()));
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (bytes.size() > cap) bytes.resize(cap);
  return bytes;
}

std::optional<fs::path> read_link(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  if (ec || target.empty()) return std::nullopt;
  return target;
}

// argv[0] from a cmdline file: the bytes before the first NUL.
std::string first_argument(std::string_view cmdline) {
  return std::string(cmdline.substr(0, cmdline.find('\0')));
}

std::optional<std::uint64_t> process_id(std::string_view name) {
  std::uint64_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (error != std::errc() || end != name.data() + name.size() || name.empty()) return std::nullopt;
  return pid;
}

// The maps file's path field, as the kernel writes it: a newline in a name
// is written as "\012", and a file deleted since it was mapped carries
// " (deleted)".
std::string map_path(std::string_view line) {
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos) return {};
    at = line.find(' ', at);
    if (at == std::string_view::npos) return {};
  }
  at = line.find_first_not_of(' ', at);
  if (at == std::string_view::npos) return {};
  std::string_view field = line.substr(at);
  constexpr std::string_view kDeleted = " (deleted)";
  if (field.ends_with(kDeleted)) field.remove_suffix(kDeleted.size());
  std::string path;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field.substr(i, 4) == "\\012") {
      path += '\n';
      i += 3;
    } else {
      path += field[i];
    }
  }
  return path;
}

bool has_exe_extension(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
}

std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One process's program, or none when the process is gone.
std::optional<fs::path> program_of(const fs::path& folder) {
  if (std::optional<fs::path> exe = read_link(folder / "exe")) {
    if (is_wine_loader(*exe)) {
      IoResult<std::string> maps = read_capped(folder / "maps", kMapsCap);
      IoResult<std::string> cmdline = read_capped(folder / "cmdline", kCmdlineCap);
      std::string argv0 = cmdline ? first_argument(*cmdline) : std::string();
      if (maps)
        if (std::optional<fs::path> mapped = mapped_program(*maps, argv0)) return mapped;
    }
    return exe;
  }
  // Another user's process (its program file cannot be read), a kernel
  // thread or a zombie; or one that has just ended, whose files are gone.
  if (IoResult<std::string> cmdline = read_capped(folder / "cmdline", kCmdlineCap)) {
    std::string argv0 = first_argument(*cmdline);
    if (!argv0.empty()) return fs::path(argv0);
  }
  if (IoResult<std::string> comm = read_capped(folder / "comm", 4096)) {
    std::string name = *comm;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (!name.empty()) return fs::path(name);
  }
  return std::nullopt;
}

}  // namespace

bool is_wine_loader(const fs::path& program) {
  const std::string name = program.filename().string();
  return name == "wine" || name == "wine64" || name == "wine-preloader" || name == "wine64-preloader";
}

std::optional<fs::path> mapped_program(std::string_view maps, std::string_view argv0) {
  const std::string wanted = lower_case(file_name_of(argv0));
  std::optional<fs::path> first;
  std::size_t start = 0;
  while (start < maps.size()) {
    std::size_t end = maps.find('\n', start);
    if (end == std::string_view::npos) end = maps.size();
    std::string path = map_path(maps.substr(start, end - start));
    start = end + 1;
    if (path.empty() || path.front() != '/' || !has_exe_extension(path)) continue;
    if (!wanted.empty() && lower_case(file_name_of(path)) == wanted) return fs::path(path);
    if (!first) first = fs::path(path);
  }
  return first;
}

IoResult<std::vector<fs::path>> list_in(const fs::path& proc_root) {
  DIR* dir = ::opendir(proc_root.c_str());
  if (dir == nullptr) return fail(IoError::from_errno(errno, proc_root.string()));
  std::vector<std::pair<std::uint64_t, std::string>> pids;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      int code = errno;
      ::closedir(dir);
      if (code != 0) return fail(IoError::from_errno(code, proc_root.string()));
      break;
    }
    if (std::optional<std::uint64_t> pid = process_id(entry->d_name)) pids.emplace_back(*pid, entry->d_name);
  }
  std::sort(pids.begin(), pids.end());

  std::vector<fs::path> programs;
  programs.reserve(pids.size());
  for (const auto& [pid, name] : pids)
    if (std::optional<fs::path> program = program_of(proc_root / name))
      programs.push_back(std::move(*program));
  return programs;
}

IoResult<std::vector<fs::path>> list() { return list_in("/proc"); }

namespace {

// The folder opened for listing, with a descriptor the *at calls can use.
IoResult<DIR*> open_listing(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(IoError::from_errno(errno, folder.string()));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return fail(IoError::from_errno(code, folder.string()));
  }
  return dir;
}

// The start time field of a /proc/<pid>/stat line (the 22nd), which with the
// id tells one process from a later one given the same id; empty when the
// line cannot be read. The name field may hold spaces and parentheses, so
// fields are counted from its last ")".
std::string start_time(const fs::path& stat_file) {
  IoResult<std::string> line = read_capped(stat_file, 4096);
  if (!line) return {};
  std::size_t at = line->rfind(')');
  if (at == std::string::npos) return {};
  // Fields 3 to 22 follow the name: the 20th of them.
  for (int field = 3; field <= 22; ++field) {
    at = line->find_first_not_of(' ', at + 1);
    if (at == std::string::npos) return {};
    const std::size_t end = line->find(' ', at);
    if (field == 22) return line->substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end == std::string::npos) return {};
    at = end;
  }
  return {};
}

}  // namespace

ProgramWalk::ProgramWalk() : ProgramWalk("/proc", static_cast<unsigned>(::getuid())) {}

ProgramWalk::ProgramWalk(fs::path proc_root, unsigned uid) : root_(std::move(proc_root)), uid_(uid) {}

std::uint64_t ProgramWalk::maps_read() const {
  std::lock_guard hold(mutex_);
  return maps_read_;
}

IoResult<std::vector<fs::path>> ProgramWalk::list() {
  std::lock_guard hold(mutex_);
  IoResult<DIR*> listing = open_listing(root_);
  if (!listing) return fail(std::move(listing.error()));
  DIR* dir = *listing;
  std::vector<std::pair<std::uint64_t, std::string>> pids;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (const int code = errno; code != 0) {
        ::closedir(dir);
        return fail(IoError::from_errno(code, root_.string()));
      }
      break;
    }
    std::optional<std::uint64_t> pid = process_id(entry->d_name);
    if (!pid) continue;
    struct stat owner {};
    if (::fstatat(::dirfd(dir), entry->d_name, &owner, 0) != 0 || owner.st_uid != uid_) continue;
    pids.emplace_back(*pid, entry->d_name);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());

  std::map<std::uint64_t, Known> known;
  std::vector<fs::path> programs;
  programs.reserve(pids.size());
  for (const auto& [pid, name] : pids) {
    const fs::path folder = root_ / name;
    std::optional<fs::path> exe = read_link(folder / "exe");
    if (!exe) continue;
    if (!is_wine_loader(*exe)) {
      programs.push_back(std::move(*exe));
      continue;
    }
    std::string started = start_time(folder / "stat");
    if (auto was = known_.find(pid); !started.empty() && was != known_.end() &&
                                     was->second.started == started && was->second.exe == *exe) {
      programs.push_back(was->second.program);
      known.insert(known_.extract(was));
      continue;
    }
    IoResult<std::string> maps = read_capped(folder / "maps", kMapsCap);
    ++maps_read_;
    IoResult<std::string> cmdline = read_capped(folder / "cmdline", kCmdlineCap);
    std::string argv0 = cmdline ? first_argument(*cmdline) : std::string();
    std::optional<fs::path> mapped = maps ? mapped_program(*maps, argv0) : std::nullopt;
    if (!mapped) {
      // Wine maps the Windows program a moment after it starts: look again.
      programs.push_back(std::move(*exe));
      continue;
    }
    if (!started.empty()) known.emplace(pid, Known{std::move(started), *exe, *mapped});
    programs.push_back(std::move(*mapped));
  }
  known_ = std::move(known);
  return programs;
}

namespace {

// Whether one of the process's descriptors names the file. A process whose
// descriptors cannot be listed (it ended, or it is not ours) holds nothing
// we could see.
bool holds(int proc_fd, const std::string& pid, dev_t device, ino_t inode) {
  const int fds = ::openat(proc_fd, (pid + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  DIR* dir = ::fdopendir(fds);
  if (dir == nullptr) {
    ::close(fds);
    return false;
  }
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (!process_id(entry->d_name)) continue;
    struct stat target {};
    // Following the descriptor's link reaches the open file itself, even one
    // whose name is gone.
    if (::fstatat(::dirfd(dir), entry->d_name, &target, 0) == 0 && target.st_dev == device &&
        target.st_ino == inode) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

IoResult<bool> held_open_in(const fs::path& proc_root, const fs::path& file, unsigned uid, long own_pid) {
  struct stat wanted {};
  if (::stat(file.c_str(), &wanted) != 0) return fail(IoError::from_errno(errno, file.string()));
  IoResult<DIR*> listing = open_listing(proc_root);
  if (!listing) return fail(std::move(listing.error()));
  DIR* dir = *listing;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int code = errno;
      ::closedir(dir);
      if (code != 0) return fail(IoError::from_errno(code, proc_root.string()));
      return false;
    }
    std::optional<std::uint64_t> pid = process_id(entry->d_name);
    if (!pid || static_cast<long>(*pid) == own_pid) continue;
    struct stat owner {};
    if (::fstatat(::dirfd(dir), entry->d_name, &owner, 0) != 0 || owner.st_uid != uid) continue;
    if (holds(::dirfd(dir), entry->d_name, wanted.st_dev, wanted.st_ino)) {
      ::closedir(dir);
      return true;
    }
  }
}

IoResult<bool> held_open_elsewhere(const fs::path& file) {
  return held_open_in("/proc", file, static_cast<unsigned>(::getuid()), static_cast<long>(::getpid()));
}

}  // namespace tessary::platform::processes
