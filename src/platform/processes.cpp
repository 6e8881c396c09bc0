#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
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

}  // namespace tessary::platform::processes
