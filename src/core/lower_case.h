#pragma once
// Lower-casing that gives, byte for byte, what JavaScript's
// String.prototype.toLowerCase gives: the screens and the native side compare
// the same texts and must agree. That is Unicode's full lower-case mapping
// without any language's rules: one character may become two (U+0130 becomes
// "i" followed by U+0307), and a capital sigma becomes the final form U+03C2
// when a cased letter precedes it and none follows it (case-ignorable
// characters in between are skipped both ways), else U+03C3.

#include <string>
#include <string_view>

namespace tessary {

// The lower case of a UTF-8 text. Invalid sequences are read as U+FFFD, as
// utf8::decode_lossy reads them, so the answer is always valid UTF-8.
std::string lower_case(std::string_view text);

}  // namespace tessary
