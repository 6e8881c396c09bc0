/*
 * Parses the build table and the flavour text, and works out versions and interface numbers. Table
 * text passes through lines_of and split into table_of, whose rows the public functions then
 * filter by the active and product columns. The lines, fields and Table are views into the
 * caller's text and must not outlive it, so results are copied into strings before they leave.
 * Damaged input gives an empty optional or false, or a 0 for a version part.
 */
#include "game/build_info.h"

#include <algorithm>
#include <charconv>

#include "core/white_space.h"

namespace tessary::game {
namespace {

// The text's lines: a line feed ends a line, a carriage return right before it
// belongs to the ending, and a final line feed does not start an empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\n\nb\n" gives "a", "" and "b": empty lines in the middle are kept, which matters to
  // flavor_product, where the line's position counts.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A carriage return on a last line without a line feed stays; the callers trim it away as
    // white space.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_blank(std::string_view line) { return trim_white_space(line).empty(); }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    // Empty parts are kept, so "a||b" gives three and columns stay aligned. Even an empty text
    // gives one empty part, so the result is never empty.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// An unsigned 32-bit decimal number with an optional leading "+", nothing else.
std::optional<std::uint32_t> plain_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what rejects "12a".
  // The error covers "++5", since no sign is accepted for unsigned types, and 4294967296, which is
  // one too large.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Zero-based positions in the header; empty when the header lacks that name.
struct Column {
  std::optional<std::size_t> active;
  std::optional<std::size_t> version;
  std::optional<std::size_t> product;
};

// The table as the rules read it: the used columns' positions and the rows' trimmed fields.
struct Table {
  Column columns;
  std::vector<std::vector<std::string_view>> rows;
};

std::optional<Table> table_of(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  // Blank lines before the header are skipped; the first line with content is taken as the header,
  // whatever it holds.
  auto line = std::find_if_not(lines.begin(), lines.end(), is_blank);
  if (line == lines.end()) return std::nullopt;
  Table table;
  const std::vector<std::string_view> header = split(*line, '|');
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The name ends at the first "!": "Active!x" reads as "Active". Without one, find gives npos
    // and substr keeps the whole field.
    const std::string_view name = trim_white_space(header[i].substr(0, header[i].find('!')));
    std::optional<std::size_t>* slot = name == "Active"    ? &table.columns.active
                                       : name == "Version" ? &table.columns.version
                                       : name == "Product" ? &table.columns.product
                                                           : nullptr;
    // When a name appears twice, the first column keeps it.
    if (slot != nullptr && !*slot) *slot = i;
  }
  for (++line; line != lines.end(); ++line) {
    if (is_blank(*line)) continue;
    std::vector<std::string_view> fields = split(*line, '|');
    for (std::string_view& field : fields) field = trim_white_space(field);
    table.rows.push_back(std::move(fields));
  }
  return table;
}

std::optional<std::string_view> field(const std::vector<std::string_view>& row,
                                      std::optional<std::size_t> column) {
  // Rows are not padded to the header's width, so a short row has no field here rather than an
  // out-of-range read.
  if (!column || *column >= row.size()) return std::nullopt;
  return row[*column];
}

bool is_active(const std::vector<std::string_view>& row, const Column& columns) {
  // A missing field compares unequal to "1", so such a row counts as inactive.
  return field(row, columns.active) == "1";
}

}  // namespace

std::optional<std::string> flavor_product(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  // Blank lines count here, unlike in table_of: a blank second line gives no product even if a
  // third line has text.
  if (lines.size() < 2) return std::nullopt;
  const std::string_view product = trim_white_space(lines[1]);
  if (product.empty()) return std::nullopt;
  return std::string(product);
}

bool is_wow_product_code(std::string_view text) {
  return text.size() >= 3 && text.starts_with("wow") && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

bool is_wow_build_table(std::string_view text) {
  const std::optional<Table> table = table_of(text);
  // "Version" is not required, so a table can pass here and still give no build_version.
  if (!table || !table->columns.active || !table->columns.product) return false;
  return std::any_of(table->rows.begin(), table->rows.end(), [&](const auto& row) {
    const auto product = field(row, table->columns.product);
    return is_active(row, table->columns) && product && is_wow_product_code(*product);
  });
}

std::vector<std::uint32_t> version_parts(std::string_view version) {
  std::vector<std::uint32_t> parts;
  // "1.15.x" becomes {1, 15, 0} and "1..3" becomes {1, 0, 3}: the positions of the other parts are
  // kept.
  for (std::string_view part : split(version, '.')) parts.push_back(plain_number(part).value_or(0));
  return parts;
}

std::optional<std::string> build_version(std::string_view text, std::string_view product) {
  const std::optional<Table> table = table_of(text);
  if (!table) return std::nullopt;
  const Column& columns = table->columns;
  if (!columns.active || !columns.version || !columns.product) return std::nullopt;
  std::optional<std::string_view> best;
  std::vector<std::uint32_t> best_parts;
  for (const auto& row : table->rows) {
    const auto version = field(row, columns.version);
    if (!version || !is_active(row, columns) || field(row, columns.product) != product) continue;
    // A row too short for any of the three columns was passed over above.
    std::vector<std::uint32_t> parts = version_parts(*version);
    // Not less means greater or equal, which lets a later equal row replace the earlier one. Parts
    // compare as numbers from the left, so 1.15 beats 1.9, which a comparison of texts would
    // reverse; with an equal beginning the longer version is greater.
    if (!best || !(parts < best_parts)) {
      best = *version;
      best_parts = std::move(parts);
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

std::optional<std::uint32_t> interface_number(std::string_view version) {
  const std::vector<std::string_view> parts = split(version, '.');
  if (parts.size() < 3) return std::nullopt;
  std::uint32_t numbers[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto number = plain_number(parts[i]);
    // Stricter than version_parts: a bad part among the first three gives no number instead of
    // counting as 0. "1.60.2.x" still gives 10000 + 6000 + 2 = 16002, as the fourth part is not
    // read.
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  // Unsigned arithmetic: an absurd version wraps rather than failing.
  return numbers[0] * 10000u + numbers[1] * 100u + numbers[2];
}

bool is_supported_interface(std::uint32_t number) {
  // Both bounds are included.
  return number >= kLowestInterface && number <= kHighestInterface;
}

}  // namespace tessary::game
