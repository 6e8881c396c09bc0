/*
 * Walks a Protocol Buffers message without a schema and collects the drive paths that belong to
 * the game. Reader hands out varints and byte runs with bounds checks; walk recurses into each
 * length-delimited field that is neither a path nor a product code. Paths travel outwards as
 * pending until a message holding a product code moves them to found. The views point into the
 * caller's bytes, so the public functions copy them into strings before returning.
 */
#include "game/product_db.h"

#include "core/utf8.h"
#include "game/build_info.h"

namespace tessary::game {
namespace {

// A varint has at most ten bytes.
constexpr std::size_t kLongestVarint = 10;

// Keeps position_ at or below the size of bytes_, which is what stops the subtraction in take from
// wrapping round.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return position_ == bytes_.size(); }

  // A base-128 varint; none when the bytes end first or its tenth byte still
  // says more follow.
  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kLongestVarint; ++i) {
      if (position_ >= bytes_.size()) return std::nullopt;
      const std::uint8_t byte = bytes_[position_++];
      // Each byte adds seven bits, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  // The next `count` bytes; none when fewer are left.
  std::optional<std::span<const std::uint8_t>> take(std::uint64_t count) {
    if (count > bytes_.size() - position_) return std::nullopt;
    const auto taken = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return taken;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// The walk keeps views into the bytes and copies only what it answers.
struct Strings {
  std::vector<std::string_view> found;
  std::vector<std::string_view> pending;
};

void append(std::vector<std::string_view>& to, const std::vector<std::string_view>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::optional<Strings> walk(std::span<const std::uint8_t> bytes, unsigned depth) {
  if (depth > kProductDbDepthLimit) return std::nullopt;
  Strings strings;
  bool holds_product = false;
  Reader reader(bytes);
  while (!reader.at_end()) {
    const auto key = reader.varint();
    // A key is the field number times 8 plus the wire type, so a value below 8 would mean field
    // number 0, which the format does not allow. Key 10 is field 1 with wire type 2.
    if (!key || *key < 8) return std::nullopt;
    switch (*key % 8) {
      case 0:
        // Scalar values are read only to step over them; continue goes on to the next field, while
        // the break of case 2 leads to the length-delimited handling below.
        if (!reader.varint()) return std::nullopt;
        continue;
      case 1:
        if (!reader.take(8)) return std::nullopt;
        continue;
      case 5:
        if (!reader.take(4)) return std::nullopt;
        continue;
      case 2:
        break;
      default:
        return std::nullopt;
    }
    const auto length = reader.varint();
    if (!length) return std::nullopt;
    const auto content = reader.take(*length);
    if (!content) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    if (is_drive_path(text)) {
      strings.pending.push_back(text);
    } else if (is_wow_product_code(text)) {
      // Only noted here, because the code may come before or after the paths it claims; the claim
      // waits until all fields are read.
      holds_product = true;
    } else if (auto inner = walk(*content, depth + 1)) {
      append(strings.found, inner->found);
      append(strings.pending, inner->pending);
    }
  }
  // The file's own level claims nothing: a product code there says nothing
  // about which of the installs it lists is the game.
  if (holds_product && depth > 0) {
    // Claimed paths leave pending, so a product code further out cannot add them a second time. A
    // path in a child message without a code is claimed here when its parent has one.
    append(strings.found, strings.pending);
    strings.pending.clear();
  }
  return strings;
}

std::vector<std::string> copies(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

}  // namespace

bool is_drive_path(std::string_view text) {
  // Checking validity first lets the loop below decode the text without handling broken sequences,
  // and the size check guards the three indexed bytes.
  if (!utf8::is_valid(text) || text.size() < 3) return false;
  const char letter = text[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return false;
  if (text[1] != ':' || (text[2] != '\\' && text[2] != '/')) return false;
  while (!text.empty()) {
    const utf8::Decoded next = utf8::decode_next(text);
    if (is_control(next.code_point)) return false;
    text.remove_prefix(next.length);
  }
  return true;
}

std::optional<ProductDbStrings> product_db_strings(std::span<const std::uint8_t> bytes, unsigned depth) {
  const auto strings = walk(bytes, depth);
  if (!strings) return std::nullopt;
  return ProductDbStrings{copies(strings->found), copies(strings->pending)};
}

std::vector<std::string> product_db_install_paths(std::span<const std::uint8_t> bytes) {
  // Paths still pending at the top are dropped, since no product code claimed them. A path named
  // in two claimed messages appears twice.
  const auto strings = walk(bytes, 0);
  if (!strings) return {};
  return copies(strings->found);
}

}  // namespace tessary::game
