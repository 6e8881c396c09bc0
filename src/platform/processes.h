#pragma once
// The programs running on this machine, as host paths, from a scan of /proc.
//
// A Windows program runs under Wine inside a Wine loader process, whose own
// program file says nothing about the game; the Windows program's file is
// among the files the process has mapped, so its host path is read from
// /proc/<pid>/maps. Other processes are listed by their program file
// (/proc/<pid>/exe), or, when that cannot be read (another user's process),
// by argv[0], or by the kernel's short name (kernel threads).

#include <filesystem>
#include <optional>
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

}  // namespace tessary::platform::processes
