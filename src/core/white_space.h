#pragma once
// Trimming as other programs' text files need it: every Unicode White_Space
// character counts, not only ASCII blanks, so a no-break space or an
// ideographic space around a field does not make it a different value.

#include <string_view>

namespace tessary {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without White_Space characters at either end. The text must be
// valid UTF-8 (as utf8::decode_lossy answers it).
std::string_view trim_white_space(std::string_view text);

}  // namespace tessary
