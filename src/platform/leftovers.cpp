/*
 * Walks a folder, splits each file's name into its parts and deletes the file when its pid, its
 * intended name and its type all pass. The name is tested first, so the disk is asked about a
 * file's type just for the few that match.
 */
#include "platform/leftovers.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/log.h"

namespace tessary::platform::disk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tessary_lib::platform::disk";
constexpr std::string_view kSuffix = ".tmp";

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Reads from the right, as the file's own name may hold dots and dashes: ".a-b.txt.41-7.tmp" loses
// ".tmp", then "-7", then ".41", and leaves "a-b.txt" with pid 41.
std::optional<TempNameParts> temp_name_parts(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return std::nullopt;
  // For the bare name ".tmp" the length wraps round to the largest value and rest becomes "tmp",
  // which has no dash and is refused below.
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size());
  const std::size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  rest = rest.substr(0, dash);
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view pid_text = rest.substr(dot + 1);
  std::uint32_t pid = 0;
  if (!all_digits(pid_text)) return std::nullopt;
  const auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // A pid too large for 32 bits ends here instead of being cut to some other number.
  if (error != std::errc() || end != pid_text.data() + pid_text.size()) return std::nullopt;
  return TempNameParts{std::string(rest.substr(0, dot)), pid};
}

std::size_t sweep_leftovers(Disk& disk, const fs::path& folder, Depth depth,
                            const std::vector<std::string>& of) {
  auto entries = disk.read_dir(folder);
  if (!entries) return 0;
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::size_t removed = 0;
  for (const DirEntry& entry : *entries) {
    if (entry.name_replaced) continue;
    const fs::path path = folder / entry.name;
    if (entry.is_dir) {
      if (depth == Depth::tree) removed += sweep_leftovers(disk, path, depth, of);
      continue;
    }
    const std::optional<TempNameParts> parts = temp_name_parts(entry.name);
    // This process may still be about to rename its own temporary files, so they stay.
    if (!parts || parts->pid == own) continue;
    if (!of.empty() && std::find(of.begin(), of.end(), parts->file) == of.end()) continue;
    // A link or anything else with such a name is not ours to remove.
    auto kind = disk.identity(path);
    if (!kind || kind->type != FileType::Regular) continue;
    if (IoStatus gone = disk.remove_file(path); !gone) {
      log::warn(kLogTarget, "a temporary file left by an earlier run could not be deleted: {}",
                gone.error().message);
      continue;
    }
    ++removed;
  }
  return removed;
}

}  // namespace tessary::platform::disk
