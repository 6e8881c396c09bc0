/*
 * Builds the Exec line from the program's path, wraps it in a desktop entry, and reads, writes and
 * removes that entry through the Disk. GLib's key-file functions do both the writing and the
 * parsing, so the escaping added on writing is undone on reading, and the line read back can be
 * compared with a fresh wanted_text. Nothing is cached: each read goes to the file.
 */
#include "platform/autostart.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/utf8.h"
#include "platform/app_paths.h"

namespace tessary::platform::autostart {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "Desktop Entry";

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// Takes over the error: the message is copied before the error is freed, so the caller must not
// use it afterwards.
std::string take_message(GError* error, const char* fallback) {
  std::string message = error != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return message;
}

// A boolean key of the entry, read as the desktop reads it; absent or not a
// boolean gives the fallback.
bool flag(GKeyFile* file, const char* key, bool fallback) {
  GError* error = nullptr;
  gboolean value = g_key_file_get_boolean(file, kGroup, key, &error);
  // GLib answers FALSE both for a stored false and for a failure; only the error tells them apart.
  if (error != nullptr) {
    g_error_free(error);
    return fallback;
  }
  return value != FALSE;
}

}  // namespace

std::string wanted_text(const fs::path& program) {
  const std::string path = utf8::decode_lossy(program.native());
  std::string line = "\"";
  // The path /opt/a$b%c becomes "/opt/a\$b%%c" --autostart. Going byte by byte is sound in UTF-8,
  // where no byte of a longer character equals one of these ASCII signs.
  for (char c : path) {
    switch (c) {
      case '%':
        line += "%%";
        break;
      case '"':
      case '`':
      case '$':
      case '\\':
        line += '\\';
        line += c;
        break;
      default:
        line += c;
    }
  }
  line += "\" --autostart";
  return line;
}

// Of the two escaping layers this adds the second: a\$b in the Exec line stands as a\\$b in the
// file.
std::string desktop_entry(std::string_view exec_line) {
  KeyFile file(g_key_file_new());
  g_key_file_set_string(file.get(), kGroup, "Type", "Application");
  g_key_file_set_string(file.get(), kGroup, "Name", "Tessary");
  // The key-file layer escapes backslashes and line breaks once more.
  g_key_file_set_string(file.get(), kGroup, "Exec", std::string(exec_line).c_str());
  gsize length = 0;
  gchar* data = g_key_file_to_data(file.get(), &length, nullptr);
  std::string text(data, length);
  g_free(data);
  // GLib writes a blank line after the group; the file ends at its last line.
  while (text.size() >= 2 && text.ends_with("\n\n")) text.pop_back();
  return text;
}

IoResult<fs::path> autostart_file() {
  const std::string name = std::string(kIdentifier) + ".desktop";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return fs::path(config) / "autostart" / name;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/')
    return fail(IoError{IoErrorKind::NotFound, "neither XDG_CONFIG_HOME nor HOME is set", {}});
  return fs::path(home) / ".config" / "autostart" / name;
}

IoResult<fs::path> own_program() {
  std::error_code ec;
  // The kernel's link names the real file, even when the program was started through a symbolic
  // link or found on the PATH.
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(IoError::from_errno(ec.value(), "the program's own path"));
  return program;
}

IoResult<std::optional<std::string>> RunEntry::read() {
  IoResult<disk::Bytes> bytes = disk_.read(file_);
  if (!bytes) {
    if (bytes.error().kind == IoErrorKind::NotFound) return std::optional<std::string>();
    return fail(bytes.error());
  }
  KeyFile file(g_key_file_new());
  // Shared by both GLib calls below, which need it null on entry: the second is reached only when
  // the first succeeded and left it untouched.
  GError* error = nullptr;
  std::string_view text = disk::text_of(*bytes);
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &error))
    return fail(IoError::invalid_data(file_.filename().string() +
                                      " is no desktop entry: " + take_message(error, "it cannot be read")));
  gchar* exec = g_key_file_get_string(file.get(), kGroup, "Exec", &error);
  if (exec == nullptr)
    return fail(IoError::invalid_data(file_.filename().string() +
                                      " holds no Exec line: " + take_message(error, "it is missing")));
  // Copied and freed before the switches are looked at, so that the early return leaks nothing.
  std::string line(exec);
  g_free(exec);
  // The fallbacks make an entry with neither key count as in force, which is the kind
  // desktop_entry writes.
  if (flag(file.get(), "Hidden", false) || !flag(file.get(), "X-GNOME-Autostart-enabled", true))
    return std::optional<std::string>();
  return std::optional<std::string>(std::move(line));
}

// The text is built anew and nothing of the old file is merged in, so a "Hidden=true" set there is
// gone and the entry is in force again.
IoStatus RunEntry::write(std::string_view exec_line) {
  return disk_.write(file_, disk::bytes_of(desktop_entry(exec_line)));
}

IoStatus RunEntry::remove() {
  IoStatus removed = disk_.remove_file(file_);
  if (!removed && removed.error().kind == IoErrorKind::NotFound) return ok_unit;
  return removed;
}

RunEntry run_entry(disk::Disk& disk, fs::path file) { return RunEntry(disk, std::move(file)); }

}  // namespace tessary::platform::autostart
