#pragma once
// Where the application keeps its own files on this machine.

#include <filesystem>
#include <string_view>

#include "core/io_error.h"

namespace tessary::platform {

// The reverse-domain application identifier; names the data folder, the
// single-instance bus name and the autostart file.
inline constexpr std::string_view kIdentifier = "gg.tessary.desktop";

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share: where the
// user's programs keep their data (self-update installs the program there).
IoResult<std::filesystem::path> data_home();

// $XDG_DATA_HOME (default ~/.local/share) joined with the identifier. Every
// file of the application lies directly in it. Not created here.
IoResult<std::filesystem::path> data_folder();

// $XDG_CACHE_HOME (default ~/.cache) joined with the identifier: our private
// temporary folder. Not created here.
IoResult<std::filesystem::path> cache_folder();

// Creates the folder (and its parents) and makes it private to the user (0700).
IoStatus ensure_private_folder(const std::filesystem::path& folder);

}  // namespace tessary::platform
