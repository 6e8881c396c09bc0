#pragma once
// The game's own description of what is installed: the build table
// ".build.info" in a World of Warcraft folder (one row per installed product)
// and ".flavor.info" in each flavour folder (the product it holds). Both are
// read as text; nothing here touches the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::game {

// The lowest and highest interface number of the one flavour this application supports.
inline constexpr std::uint32_t kLowestInterface = 16000;
inline constexpr std::uint32_t kHighestInterface = 16999;

// The product code of a ".flavor.info": its second line, trimmed; none when
// there is no second line or it is blank.
std::optional<std::string> flavor_product(std::string_view text);

// Whether the table names a World of Warcraft product in an active row.
bool is_wow_build_table(std::string_view text);

// The "Version" field of the active row for `product` (matched exactly) with
// the greatest version, the later row among equals; none without such a row
// or when the header lacks one of "Active", "Version" and "Product".
std::optional<std::string> build_version(std::string_view text, std::string_view product);

// A version as compared: its "."-separated parts as numbers, a part that is
// not a plain unsigned 32-bit number counting as 0.
std::vector<std::uint32_t> version_parts(std::string_view version);

// first * 10000 + second * 100 + third (wrapping) of a version whose first
// three parts are unsigned 32-bit numbers; none otherwise.
std::optional<std::uint32_t> interface_number(std::string_view version);

// Whether the interface number is that of the supported flavour.
bool is_supported_interface(std::uint32_t number);

// Whether the text looks like a World of Warcraft product code: at least
// three bytes, beginning with "wow", only "a"-"z", "0"-"9" and "_".
bool is_wow_product_code(std::string_view text);

}  // namespace tessary::game
