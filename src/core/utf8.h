#pragma once
// UTF-8 as everything outside the program may hand it to us: file names, file
// contents, other programs' data. Invalid bytes never stop a reader; they turn
// into U+FFFD exactly where a browser's TextDecoder would put them, so that the
// screens and the native side see the same text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// One code point read from the front of a byte string.
struct Decoded {
  char32_t code_point;  // kReplacement for an invalid sequence
  std::size_t length;   // bytes consumed, at least 1
};

// Reads the code point at the start of `bytes`, which must not be empty. An
// invalid sequence answers kReplacement and the length of its maximal subpart
// (the longest prefix that could still have begun a valid sequence, or one
// byte), so a decoder that advances by `length` replaces each maximal subpart
// with one U+FFFD.
Decoded decode_next(std::string_view bytes);

// Appends the UTF-8 form of a code point (a Unicode scalar value) to `out`.
void append(std::string& out, char32_t code_point);

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The text of `bytes`: valid UTF-8 is copied unchanged; every maximal subpart
// of an invalid sequence becomes one U+FFFD.
std::string decode_lossy(std::string_view bytes);

}  // namespace tessary::utf8
