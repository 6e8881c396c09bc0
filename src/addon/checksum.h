#pragma once
// Whether a downloaded archive is the one its release's "SHA256SUMS" lists.

#include <cstdint>
#include <span>
#include <string_view>

namespace tessary::addon::install {

// True when a line of the listing names `archive_name` exactly (case counts;
// any leading "*" and surrounding white space aside) beside the archive's
// SHA-256 in hexadecimal (either case). The listing is read as UTF-8 with
// replacements; a line with the right name and another digest does not end
// the search. Never fails: whatever cannot be read or matched is false.
bool checksum_listed(std::span<const std::uint8_t> archive, std::span<const std::uint8_t> sums,
                     std::string_view archive_name);

}  // namespace tessary::addon::install
