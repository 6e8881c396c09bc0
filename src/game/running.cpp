#include "game/running.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/lower_case.h"
#include "core/path_key.h"

namespace tessary::addon {

namespace {

constexpr std::string_view kCrashReporter = "blizzarderror.exe";

// A program path may be a host path or, for a process that only told its
// Windows command line, a Windows one; either separator splits it.
bool runs_directly_in(const std::filesystem::path& program, const std::string& folder_key) {
  const std::string text = game::path_text(program);
  const std::size_t cut = text.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  const std::string name = lower_case(std::string_view(text).substr(cut + 1));
  if (!name.ends_with(".exe") || name == kCrashReporter) return false;
  return game::path_key(text.substr(0, cut)) == folder_key;
}

}  // namespace

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return game::path_key(a) == game::path_key(b);
}

bool wow_runs_in(const std::vector<std::filesystem::path>& programs, const std::filesystem::path& folder) {
  const std::string key = game::path_key(folder);
  return std::any_of(programs.begin(), programs.end(),
                     [&](const std::filesystem::path& program) { return runs_directly_in(program, key); });
}

}  // namespace tessary::addon
