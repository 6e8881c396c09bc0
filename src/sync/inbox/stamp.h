#pragma once
// The stamp of a data file already in a folder: when its generatedAt lies
// close to now and the text is what the same data would give, the folder is
// left alone.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::sync::inbox_file {

// The generatedAt of a data file of this format (format 2), read with the
// saved-data Lua reader up to its first "local F" line: the parts after it are
// most of a large file and say nothing of the stamp. Nothing when the text is
// not such a file; a stamp beyond 64 bits is clamped.
std::optional<std::int64_t> read_stamp(std::string_view text);

}  // namespace tessary::sync::inbox_file
