#pragma once
// What the stand-ins of the installed program share (updater_*_child.cpp):
// small programs that the self-update tests install, switch between and
// start through the real launcher, in place of Tessary itself.
//
// The tests hand them, in the environment:
//   STAND_IN_DIR              the scenario's folder: "journal", one line per event, which the
//                             tests read; "trigger", an install to make once ("with-restart",
//                             "silent" or "passive"); "downloads/", the downloads base's objects
//   STAND_IN_KEY              the updater key, as the built-in configuration holds it
//   XDG_DATA_HOME             where the installation and the data folder (app.log) lie
//   DBUS_SESSION_BUS_ADDRESS  a private bus, on which one instance is the primary one
//
// A stand-in's version is the name of the version folder it runs from.

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/updater.h"

namespace tessary::test::stand_in {

inline std::filesystem::path scenario() {
  const char* dir = std::getenv("STAND_IN_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

// One line into the journal, in one write, so that lines of several
// processes never mix.
inline void journal(std::string line) {
  line += '\n';
  int fd = ::open((scenario() / "journal").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

inline std::filesystem::path own_program() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

inline std::string own_version() { return own_program().parent_path().filename().string(); }

// The descriptors open in this process, as "0,1,2".
inline std::string open_descriptors() {
  std::vector<int> fds;
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return "?";
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(listing)) fds.push_back(fd);
  }
  ::closedir(listing);
  std::sort(fds.begin(), fds.end());
  std::string text;
  for (int fd : fds) text += (text.empty() ? "" : ",") + std::to_string(fd);
  return text;
}

// "<version> start <arguments joined by |> fds <descriptors>".
inline void journal_start(int argc, char** argv, const std::string& fds) {
  std::string line = own_version() + " start ";
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "|" : "") + std::string(argv[i]);
  journal(line + " fds " + fds);
}

// The downloads base as a folder of files.
class FolderFetch final : public platform::updater::Fetch {
 public:
  Result<platform::updater::Bytes, std::string> fetch(std::string_view path, std::uint64_t most,
                                                      std::chrono::seconds) override {
    std::ifstream in(scenario() / "downloads" / std::string(path), std::ios::binary);
    if (!in) return fail(std::string("HTTP status 404"));
    // Read whole: the release is this program, tens of MB in an instrumented build.
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::file_size(scenario() / "downloads" / std::string(path), error);
    if (error) return fail(std::string("HTTP status 404"));
    if (size > most) return fail(std::string("the answer is too large"));
    platform::updater::Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in) return fail(std::string("the answer was cut short"));
    return bytes;
  }
};

// Whether this process now holds the name on the session bus: the single
// instance, as the program's shell asks the bus for it.
inline bool become_primary(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // The connection is kept for the process's life, as the program's shell
  // keeps it: the bus holds the name for as long as it stays open.
  if (reply == nullptr) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
}

// Whether this process's connection is the name's owner on the session bus.
inline bool holds_name(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name.c_str()),
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  const gchar* owner = nullptr;
  if (reply != nullptr) g_variant_get(reply, "(&s)", &owner);
  const bool own = owner != nullptr && std::string_view(owner) == g_dbus_connection_get_unique_name(bus);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
  return own;
}

}  // namespace tessary::test::stand_in
