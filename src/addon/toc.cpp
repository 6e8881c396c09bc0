/*
 * Builds the addon's paths inside a game folder and picks single header lines out of its .toc
 * text. The disk is touched by the path builders and read_toc; find_line works on views into text
 * the caller holds, and toc_version and toc_interface copy their result out of it.
 * installed_version chains the two halves, from path to text to version.
 */
#include "addon/toc.h"

#include "core/ascii.h"
#include "core/utf8.h"
#include "core/white_space.h"
#include "platform/wine.h"

namespace tessary::addon {

namespace fs = std::filesystem;
using platform::disk::Disk;

namespace {

constexpr std::uint64_t kTocReadLimit = std::uint64_t{1} << 20;

struct TocLine {
  std::string_view line;   // from its "##" to its end
  std::string_view value;  // after the first ":", trimmed
};

// The first line that carries `key`.
std::optional<TocLine> find_line(std::string_view text, std::string_view key) {
  // A mark left in place would keep the first line from beginning with "##".
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a further line break, end is npos and substr takes the whole rest, so an
    // unterminated last line is still examined.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("##")) continue;
    std::string_view rest = line.substr(2);
    const std::string_view inner = trim_white_space(rest);
    // inner is a view into rest, so the pointer difference is the number of leading blanks to
    // drop. With nothing but blanks, all of rest goes and the colon search fails.
    rest.remove_prefix(inner.empty() ? rest.size() : static_cast<std::size_t>(inner.data() - rest.data()));
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    // The first colon splits the line: "## Version: 1.2: beta" gives the key "Version" and the
    // value "1.2: beta".
    if (equal_ignoring_ascii_case(trim_white_space(rest.substr(0, colon)), key)) {
      return TocLine{line, trim_white_space(rest.substr(colon + 1))};
    }
  }
  return std::nullopt;
}

}  // namespace

fs::path addons_folder(Disk& disk, const fs::path& game_folder) {
  return platform::wine::join_windows(disk, game_folder, "Interface\\AddOns");
}

fs::path toc_path(Disk& disk, const fs::path& game_folder) {
  return platform::wine::join_windows(disk, game_folder,
                                      "Interface\\AddOns\\TessaryKeepmark\\TessaryKeepmark.toc");
}

std::optional<std::string> read_toc(Disk& disk, const fs::path& game_folder) {
  auto bytes = disk.read_range(toc_path(disk, game_folder), 0, kTocReadLimit);
  if (!bytes) return std::nullopt;
  // The read limit can cut a multi-byte character in two, which lossy decoding tolerates.
  return utf8::decode_lossy(platform::disk::text_of(*bytes));
}

std::optional<std::string> installed_version(Disk& disk, const fs::path& game_folder) {
  const std::optional<std::string> text = read_toc(disk, game_folder);
  if (!text) return std::nullopt;
  // The empty text keeps a readable file apart from a missing one; holder_of would show none as
  // not installed.
  return toc_version(*text).value_or(std::string());
}

std::optional<std::string> toc_version(std::string_view text) {
  if (auto found = find_line(text, "version")) return std::string(found->value);
  return std::nullopt;
}

std::optional<std::string> toc_interface(std::string_view text) {
  if (auto found = find_line(text, "interface")) return std::string(found->line);
  return std::nullopt;
}

}  // namespace tessary::addon
