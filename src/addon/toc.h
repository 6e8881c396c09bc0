#pragma once
// Where the addon lies in a game folder, and what its table of contents
// (".toc") says: its version, and the interface line the game checks.
//
// A game folder usually lies in a Wine prefix, where names match whatever
// their case, so every path below is matched component by component as Wine
// matches it: the installer, the version reader and the data addon's writer
// all find the same folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/disk.h"

namespace tessary::addon {

// G\Interface\AddOns.
std::filesystem::path addons_folder(platform::disk::Disk& disk, const std::filesystem::path& game_folder);
// G\Interface\AddOns\TessaryKeepmark\TessaryKeepmark.toc.
std::filesystem::path toc_path(platform::disk::Disk& disk, const std::filesystem::path& game_folder);

// The addon's .toc as text (UTF-8, invalid bytes replaced); none when it
// cannot be read. Only its first mebibyte is read: the lines that count come
// first, and a larger file is not one the game wrote.
std::optional<std::string> read_toc(platform::disk::Disk& disk, const std::filesystem::path& game_folder);

// None: the addon is not installed (its .toc cannot be read). The empty text:
// installed, version unknown (no version line).
std::optional<std::string> installed_version(platform::disk::Disk& disk,
                                             const std::filesystem::path& game_folder);

// The value of the first "## Version: ..." line, trimmed; none without one.
// Leading byte-order marks are skipped; a line counts when it begins with
// "##" and the text before its first ":", trimmed, is the key in any case.
std::optional<std::string> toc_version(std::string_view text);
// The first "## Interface: ..." line by the same rule, whole and unchanged
// (without its line break); none without one.
std::optional<std::string> toc_interface(std::string_view text);

}  // namespace tessary::addon
