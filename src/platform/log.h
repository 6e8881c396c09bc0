#pragma once
// The application's log: one file, "app.log", in the data folder, shared by
// every thread. Until `start` succeeds, lines go nowhere; a fatal error never
// relies on the log (it writes to standard error itself).
//
//   log::info("tessary_lib", "Tessary {} started", version);
//   log::warn("tessary_lib::settings", "config.json could not be read: {}", cause);
//
// Each line is "[date][time][target][LEVEL] message" in local time. Control
// characters in targets and messages are written as escapes, so one call is
// always exactly one line.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io_error.h"

namespace tessary::platform::log {

// Most severe first; a line is kept when its level is at or above the
// threshold (Error < Warn < Info < Debug < Trace in this order).
enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// A wall-clock reading in local time, as the line and the set-aside names
// show it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  static LocalTime now();
  bool operator==(const LocalTime&) const = default;
};

// Where the log reads the time; tests inject a fixed or stepping clock.
using LocalClock = std::function<LocalTime()>;

inline constexpr std::uint64_t kLargestFile = 5'242'880;  // 5 MiB
inline constexpr std::size_t kKeptSetAside = 2;

struct FileLogSettings {
  std::filesystem::path folder;
  std::string base_name = "app";  // "app.log", set aside as "app_<date-time>.log"
  std::uint64_t largest_bytes = kLargestFile;
  std::size_t kept_set_aside = kKeptSetAside;
  Level level = Level::Info;
  LocalClock clock = &LocalTime::now;
};

// The file log's settings for the data folder: "app.log", info and above,
// the given largest size, two set-aside files kept, local time.
FileLogSettings log_plugin(const std::filesystem::path& data_folder, std::uint64_t largest_bytes);

// Makes the folder private (creating it when missing), opens the log file for
// appending (0600), sets it aside at once when it has reached the largest
// size, and deletes set-aside files beyond the kept number. From then on lines
// at or above the settings' level go to the file. A failure leaves the
// previous state (nothing, or an earlier started log) in place.
IoStatus start(FileLogSettings settings);

// Closes the file; lines go nowhere again. For tests and shut-down paths.
void stop();

// Pushes what was written to the disk (for Quit).
void flush();

// Whether a line of this level would be kept; lets callers skip costly work.
bool enabled(Level level);

// Writes one line. Safe from any thread; lines never interleave.
void write(Level level, std::string_view target, std::string_view message);

// The text with control characters (C0, DEL, C1) and bytes that are not UTF-8
// written as escapes: "\n", "\r", "\t", "\x1b", "\u0085". Backslashes stay as
// they are (paths read better that way).
std::string escape(std::string_view text);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n"; target and message are
// written as given (escape them first).
std::string format_line(const LocalTime& time, std::string_view target, Level level,
                        std::string_view message);

// "YYYY-MM-DD_HH-MM-SS", the date-time part of a set-aside file's name.
std::string set_aside_stamp(const LocalTime& time);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

// With arguments, the message is a fmt template checked at compile time. It
// is only formatted when the line is kept.
template <typename A, typename... Args>
void write(Level level, std::string_view target, fmt::format_string<A, Args...> format, A&& a,
           Args&&... args) {
  if (!enabled(level)) return;
  write(level, target,
        std::string_view(fmt::format(format, std::forward<A>(a), std::forward<Args>(args)...)));
}

#define TESSARY_LOG_LEVEL_FUNCTION(name, level)                                                      \
  template <typename A, typename... Args>                                                            \
  void name(std::string_view target, fmt::format_string<A, Args...> format, A&& a, Args&&... args) { \
    write<A, Args...>(level, target, format, std::forward<A>(a), std::forward<Args>(args)...);       \
  }
TESSARY_LOG_LEVEL_FUNCTION(error, Level::Error)
TESSARY_LOG_LEVEL_FUNCTION(warn, Level::Warn)
TESSARY_LOG_LEVEL_FUNCTION(info, Level::Info)
TESSARY_LOG_LEVEL_FUNCTION(debug, Level::Debug)
TESSARY_LOG_LEVEL_FUNCTION(trace, Level::Trace)
#undef TESSARY_LOG_LEVEL_FUNCTION

// For tests of any module: while one lives, every kept line is also recorded
// here (whether or not the file log runs), so a test can check what was
// logged. One at a time; a newer one hides an older one until it ends.
class Capture {
 public:
  struct Entry {
    Level level;
    std::string target;
    std::string message;  // as written: escaped
    bool operator==(const Entry&) const = default;
  };

  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Entry> entries() const;
  // Whether a line of that level and target contains the text.
  bool contains(Level level, std::string_view target, std::string_view text) const;

 private:
  friend struct Sink;
  Capture* previous_ = nullptr;
  std::vector<Entry> entries_;  // guarded by the log's lock
};

}  // namespace tessary::platform::log

namespace tessary {
namespace log = platform::log;
}
