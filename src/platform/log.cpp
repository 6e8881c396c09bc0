#include "platform/log.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/lock.h"

namespace tessary::platform::log {

namespace fs = std::filesystem;

namespace {

// Lines below this level are dropped; raised to the file log's level at start.
std::atomic<int> g_threshold{static_cast<int>(Level::Info)};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text is a set-aside stamp: "dddd-dd-dd_dd-dd-dd".
bool is_stamp(std::string_view s) {
  static constexpr std::string_view kShape = "0000-00-00_00-00-00";
  if (s.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == '0' ? !is_digit(s[i]) : s[i] != kShape[i]) return false;
  }
  return true;
}

// A set-aside file found in the folder. A ".bak" copy holds the older of two
// files set aside in the same second, so it sorts just before its namesake.
struct SetAside {
  std::string stamp;
  bool bak;
  fs::path path;
  bool operator<(const SetAside& o) const { return stamp != o.stamp ? stamp < o.stamp : bak > o.bak; }
};

// Deletes set-aside files until at most `keep` are left, oldest first by the
// date-time in their names. Other files in the folder are never touched.
void prune(const fs::path& folder, const std::string& base, std::size_t keep) {
  const std::string prefix = base + "_";
  std::vector<SetAside> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    bool bak = rest.ends_with(".log.bak");
    if (bak) {
      rest.remove_suffix(4);
    }
    if (!rest.ends_with(".log")) continue;
    rest.remove_suffix(4);
    if (!is_stamp(rest)) continue;
    found.push_back({std::string(rest), bak, it->path()});
  }
  if (found.size() <= keep) return;
  std::sort(found.begin(), found.end());
  for (std::size_t i = 0; i + keep < found.size(); ++i) fs::remove(found[i].path, ec);
}

IoResult<int> open_log_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(IoError::from_errno(errno, path.string()));
  // An existing file keeps its old mode through open(2); the log is private.
  if (::fchmod(fd, 0600) != 0) {
    int code = errno;
    ::close(fd);
    return fail(IoError::from_errno(code, path.string()));
  }
  return fd;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A full or failing disk loses the line; there is nowhere to report it.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Decodes one UTF-8 sequence at the front of s; answers its length, or 0 when
// the front byte does not begin a well-formed sequence.
std::size_t decode_utf8(std::string_view s, char32_t& code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    code = b0;
    return 1;
  }
  std::size_t length;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// The file log's state. Everything here is guarded by the log's lock.
struct Sink {
  int fd = -1;
  FileLogSettings settings;
  std::uint64_t size = 0;
  Capture* capture = nullptr;

  fs::path live_path() const { return settings.folder / (settings.base_name + ".log"); }

  // Sets the live file aside under the current date-time and starts an empty
  // one. When a step fails the lines keep going to whichever file is open, so
  // nothing is lost; the next line tries again.
  void set_aside() {
    prune(settings.folder, settings.base_name, settings.kept_set_aside - 1);
    fs::path live = live_path();
    fs::path target =
        settings.folder / (settings.base_name + "_" + set_aside_stamp(settings.clock()) + ".log");
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) {
      fs::path bak = target;
      bak += ".bak";
      if (::rename(target.c_str(), bak.c_str()) != 0) return;
    }
    // A live file already gone (moved away by hand) only needs a new one.
    if (::rename(live.c_str(), target.c_str()) != 0 && errno != ENOENT) return;
    IoResult<int> fresh = open_log_file(live);
    if (!fresh) return;
    replace_file(*fresh);
  }

  void replace_file(int fresh) {
    if (fd >= 0) ::close(fd);
    fd = fresh;
    struct stat st;
    size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  void write_line(Level level, std::string_view target, std::string_view message) {
    if (capture != nullptr) capture->entries_.push_back({level, std::string(target), std::string(message)});
    if (fd < 0) return;
    std::string line = format_line(settings.clock(), target, level, message);
    // An empty file is never set aside: a single line longer than the limit
    // goes into a file of its own instead of pushing out a kept one.
    if (size > 0 && size + line.size() > settings.largest_bytes) set_aside();
    write_all(fd, line);
    size += line.size();
  }
};

namespace {

NamedLock<Sink>& sink() {
  // Never destroyed: detached threads may still log while the process exits.
  static auto* lock = new NamedLock<Sink>("the log");
  return *lock;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

LocalTime LocalTime::now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string format_line(const LocalTime& t, std::string_view target, Level level, std::string_view message) {
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, target, level_name(level), message);
}

std::string set_aside_stamp(const LocalTime& t) {
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    std::size_t length = decode_utf8(text, code);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
      length = 1;
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x20 || code == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(code));
    } else if (code >= 0x80 && code <= 0x9F) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(code));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

FileLogSettings log_plugin(const fs::path& data_folder, std::uint64_t largest_bytes) {
  FileLogSettings settings;
  settings.folder = data_folder;
  settings.largest_bytes = largest_bytes;
  return settings;
}

IoStatus start(FileLogSettings settings) {
  if (settings.largest_bytes == 0 || settings.kept_set_aside == 0 || settings.base_name.empty() ||
      !settings.clock)
    return fail(IoError::invalid_input("the log's settings are incomplete"));
  IoStatus folder = ensure_private_folder(settings.folder);
  if (!folder) return folder;
  fs::path live = settings.folder / (settings.base_name + ".log");
  IoResult<int> fd = open_log_file(live);
  if (!fd) return fail(fd.error());

  auto guard = sink().lock();
  guard->settings = std::move(settings);
  guard->replace_file(*fd);
  if (guard->size >= guard->settings.largest_bytes) guard->set_aside();
  prune(guard->settings.folder, guard->settings.base_name, guard->settings.kept_set_aside);
  g_threshold.store(static_cast<int>(guard->settings.level), std::memory_order_relaxed);
  return ok_unit;
}

void stop() {
  auto guard = sink().lock();
  if (guard->fd >= 0) ::close(guard->fd);
  guard->fd = -1;
  guard->size = 0;
}

void flush() {
  auto guard = sink().lock();
  if (guard->fd >= 0) ::fdatasync(guard->fd);
}

namespace {

std::optional<Level> glib_level(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return Level::Error;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return Level::Warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return Level::Info;
  return std::nullopt;
}

std::string_view field_text(const GLogField& field) {
  const char* value = static_cast<const char*>(field.value);
  if (value == nullptr) return {};
  return field.length < 0 ? std::string_view(value)
                          : std::string_view(value, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_glib_line(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  if (sink().lock()->fd < 0) return g_log_writer_default(flags, fields, count, nullptr);
  if (std::optional<Level> level = glib_level(flags)) {
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
      const std::string_view key = fields[i].key;
      if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
      if (key == "MESSAGE") message = field_text(fields[i]);
    }
    write(*level, domain, message);
  }
  if ((flags & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0) {
    flush();
    return g_log_writer_default(flags, fields, count, nullptr);
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void take_glib_lines() {
  // GLib takes one writer per process, for good.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&write_glib_line, nullptr, nullptr); });
}

bool enabled(Level level) { return static_cast<int>(level) <= g_threshold.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::string safe_target = escape(target);
  std::string safe_message = escape(message);
  sink().lock()->write_line(level, safe_target, safe_message);
}

Capture::Capture() {
  auto guard = sink().lock();
  previous_ = guard->capture;
  guard->capture = this;
}

Capture::~Capture() {
  auto guard = sink().lock();
  // Unlink this one wherever it sits, so out-of-order ends stay safe.
  for (Capture** p = &guard->capture; *p != nullptr; p = &(*p)->previous_) {
    if (*p == this) {
      *p = previous_;
      break;
    }
  }
}

std::vector<Capture::Entry> Capture::entries() const {
  auto guard = sink().lock();
  return entries_;
}

bool Capture::contains(Level level, std::string_view target, std::string_view text) const {
  auto guard = sink().lock();
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.level == level && e.target == target && e.message.find(text) != std::string::npos;
  });
}

}  // namespace tessary::platform::log
