#pragma once
// The Battle.net agent's product database names where each product is
// installed. It is a Protocol Buffers message whose schema is not ours, so it
// is read from the wire format alone: a string field that looks like a
// Windows drive path is an install path, and it belongs to World of Warcraft
// when the nearest message around it carries a World of Warcraft product code
// among its own fields. The bytes come from another program and are trusted
// for nothing: every length is checked before it is used, and nesting is bounded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::game {

// Deeper messages are passed over, with any paths inside them.
inline constexpr unsigned kProductDbDepthLimit = 32;

struct ProductDbStrings {
  std::vector<std::string> found;    // paths claimed by a message that holds a product code
  std::vector<std::string> pending;  // paths still waiting for such a message further out
  bool operator==(const ProductDbStrings&) const = default;
};

// Whether the text is an install path as the database writes one: valid
// UTF-8 of at least three characters, an ASCII letter, ":", then "\" or "/",
// and no control character anywhere.
bool is_drive_path(std::string_view text);

// The bytes walked as a message at `depth` (0 for the whole file); none when
// they are not a message. For the whole file only `found` counts.
std::optional<ProductDbStrings> product_db_strings(std::span<const std::uint8_t> bytes, unsigned depth);

// The World of Warcraft install paths of a whole database, in the walk's
// order; nothing when the bytes are not a message.
std::vector<std::string> product_db_install_paths(std::span<const std::uint8_t> bytes);

}  // namespace tessary::game
