#pragma once
// Where a strict JSON reader stopped, for its error messages: lines count
// from 1, columns count the bytes before the place on its line (0 at a
// line's start), as the readers' messages have always given them.

#include <cstddef>
#include <string_view>

namespace tessary {

struct JsonPlace {
  std::size_t line = 1;
  std::size_t column = 0;
};

// The place just after the first `end` bytes of `text`.
inline JsonPlace json_place(std::string_view text, std::size_t end) {
  JsonPlace place;
  for (std::size_t i = 0; i < end && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 0;
    } else {
      ++place.column;
    }
  }
  return place;
}

// The JSON library's message without its "[json.exception.parse_error.101] "
// tag, which means nothing to a reader of ours.
inline std::string_view json_library_message(std::string_view what) {
  if (auto tag_end = what.find("] "); what.starts_with("[json.exception.") && tag_end != what.npos) {
    what.remove_prefix(tag_end + 2);
  }
  return what;
}

}  // namespace tessary
