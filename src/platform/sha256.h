#pragma once
// The program's one SHA-256: downloads are checked with it and folder keys
// are made with it. OpenSSL's digest is used because it is several times
// faster than a portable one on the archives and installers we check.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessary::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view text);

}  // namespace tessary::platform
