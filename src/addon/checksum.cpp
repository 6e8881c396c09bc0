#include "addon/checksum.h"

#include <string>

#include "core/utf8.h"
#include "core/white_space.h"
#include "platform/sha256.h"

namespace tessary::addon::install {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Where the first character with (or without) the White_Space property begins.
std::size_t find_white_space(std::string_view text, bool white) {
  std::size_t at = 0;
  while (at < text.size()) {
    const utf8::Decoded next = utf8::decode_next(text.substr(at));
    if (is_white_space(next.code_point) == white) break;
    at += next.length;
  }
  return at;
}

// Whether the line lists `digest` for `name`.
bool line_matches(std::string_view line, std::string_view digest, std::string_view name) {
  const std::size_t split = find_white_space(line, true);
  if (split == line.size()) return false;  // no white space: not a listing line
  const std::string_view hash = line.substr(0, split);
  std::string_view rest = line.substr(split);
  // Leading white space, then every "*" (the binary-mode mark), then trailing
  // white space; white space after a "*" belongs to the name.
  rest.remove_prefix(find_white_space(rest, false));
  while (rest.starts_with('*')) rest.remove_prefix(1);
  const std::string_view inner = trim_white_space(rest);
  rest =
      rest.substr(0, inner.empty() ? 0 : static_cast<std::size_t>(inner.data() - rest.data()) + inner.size());
  return rest == name && equal_ignoring_ascii_case(hash, digest);
}

}  // namespace

bool checksum_listed(std::span<const std::uint8_t> archive, std::span<const std::uint8_t> sums,
                     std::string_view archive_name) {
  const std::string digest = platform::sha256_hex(archive);
  const std::string text =
      utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(sums.data()), sums.size()));
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line_matches(line, digest, archive_name)) return true;
  }
  return false;
}

}  // namespace tessary::addon::install
