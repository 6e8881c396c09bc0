#pragma once
// How the addon side tells whether the game runs from a folder: by the
// running programs' paths alone, never asking the file system.

#include <filesystem>
#include <vector>

namespace tessary::addon {

// Whether the two paths name the same folder: their path keys are equal.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether one of the programs lies directly in `folder` (its parent names the
// same folder) with a file name that, lower-cased, ends in ".exe" and is not
// "blizzarderror.exe", the game maker's crash reporter. Programs in folders
// below it do not count.
bool wow_runs_in(const std::vector<std::filesystem::path>& programs, const std::filesystem::path& folder);

}  // namespace tessary::addon
