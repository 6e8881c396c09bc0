#pragma once
// The programs running on this machine, as host paths, from a scan of /proc.
//
// A Windows program runs under Wine inside a Wine loader process, whose own
// program file says nothing about the game; the Windows program's file is
// among the files the process has mapped, so its host path is read from
// /proc/<pid>/maps. Other processes are listed by their program file
// (/proc/<pid>/exe), or, when that cannot be read (another user's process),
// by argv[0], or by the kernel's short name (kernel threads).

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"

namespace tessary::platform::processes {

// The running programs, one path per process, in process-id order. Fails
// only when /proc cannot be listed; a process that ends during the scan is
// left out.
IoResult<std::vector<std::filesystem::path>> list();

// The same scan over another folder laid out as /proc (tests).
IoResult<std::vector<std::filesystem::path>> list_in(const std::filesystem::path& proc_root);

// Whether a program file is a Wine loader (wine, wine64, wine-preloader,
// wine64-preloader, as Wine, Proton and their launchers install them).
bool is_wine_loader(const std::filesystem::path& program);

// The Windows program among the files a process has mapped (the text of its
// maps file): the mapped ".exe" (any letter case) whose name is the file name
// of argv[0] (a Windows or host path), else the first mapped ".exe".
std::optional<std::filesystem::path> mapped_program(std::string_view maps, std::string_view argv0);

// The running programs of one user, named as `list` names them, for a caller
// that asks every few seconds: each look costs little beside the game.
// Processes of other users are passed over, and so are those without a
// program file (kernel threads, zombies), at once. A Wine process's Windows
// program, once its maps file named one, is remembered by the process's id,
// start time and program file, so that the game's maps file (and its
// memory-map lock) is read once, not at every look. Safe from any thread.
class ProgramWalk {
 public:
  // Over /proc, for this user.
  ProgramWalk();
  // Over another folder laid out as /proc, for `uid` (tests).
  ProgramWalk(std::filesystem::path proc_root, unsigned uid);

  // One path per process, in process-id order. Fails only when the folder
  // cannot be listed.
  IoResult<std::vector<std::filesystem::path>> list();
  // How many maps files the looks have read (the cost's measure).
  std::uint64_t maps_read() const;

 private:
  struct Known {
    std::string started;  // the start time, as /proc/<pid>/stat writes it
    std::filesystem::path exe;
    std::filesystem::path program;
  };

  std::filesystem::path root_;
  unsigned uid_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Known> known_;
  std::uint64_t maps_read_ = 0;
};

// Whether a process of this user other than this one holds the file open:
// a descriptor of it names the file's device and inode, whatever name the
// file now has. A file renamed over the path leaves such a process writing
// into the old one, so a writer that replaces the file asks first. Fails
// when the file has no metadata or /proc cannot be listed.
IoResult<bool> held_open_elsewhere(const std::filesystem::path& file);

// The same over another folder laid out as /proc (tests): the processes
// owned by `uid`, other than `own_pid`.
IoResult<bool> held_open_in(const std::filesystem::path& proc_root, const std::filesystem::path& file,
                            unsigned uid, long own_pid);

}  // namespace tessary::platform::processes
