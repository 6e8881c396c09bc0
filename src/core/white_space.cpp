/*
 * Trims by decoding whole code points, first from the front and then from the back, so a blank of
 * several bytes goes in one step. The answer is a view into the caller's text and must not outlive
 * it.
 */
#include "core/white_space.h"

#include "core/utf8.h"

namespace tessary {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const utf8::Decoded first = utf8::decode_next(text);
    if (!is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    // The last code point begins at the last byte that is not a continuation byte.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // With U+3000 (E3 80 80) at the end, start has moved back two bytes to E3, so all three go.
    const utf8::Decoded last = utf8::decode_next(text.substr(start));
    if (!is_white_space(last.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace tessary
