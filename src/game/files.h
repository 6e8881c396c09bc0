#pragma once
// Reading other programs' files: the game's build and flavour files, the
// Battle.net agent's and client's files, other addon tools' JSON. None of them
// is ours, so every read has a size cap (a file larger than its cap counts as
// unreadable) and JSON has a nesting cap; a file that cannot be read counts as
// absent, silently.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "platform/disk.h"

namespace tessary::game {

// The caps. The game's info files and Battle.net.config are a few kilobytes;
// the product database and other tools' JSON (which lists every addon) are
// larger but nowhere near these.
inline constexpr std::uint64_t kInfoFileLimit = 1ull << 20;   // 1 MiB
inline constexpr std::uint64_t kDataFileLimit = 16ull << 20;  // 16 MiB
inline constexpr int kJsonDepthLimit = 64;

// The whole file, or none when it cannot be read or holds more than `limit` bytes.
std::optional<platform::disk::Bytes> read_capped(platform::disk::Disk& disk,
                                                 const std::filesystem::path& path, std::uint64_t limit);

// The file's text, invalid UTF-8 replaced by U+FFFD; none when it cannot be read.
std::optional<std::string> read_text(platform::disk::Disk& disk, const std::filesystem::path& path,
                                     std::uint64_t limit = kInfoFileLimit);

// The bytes as one JSON document; none when they are not one or nest more
// than kJsonDepthLimit arrays and objects deep.
std::optional<nlohmann::json> parse_json(std::span<const std::uint8_t> bytes);

// The file parsed as one JSON document; none when it cannot be read or is not JSON.
std::optional<nlohmann::json> read_json(platform::disk::Disk& disk, const std::filesystem::path& path,
                                        std::uint64_t limit = kDataFileLimit);

}  // namespace tessary::game
