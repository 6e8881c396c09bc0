#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace tessary::utf8 {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The bytes that may follow a lead byte form a narrower range for some lead
// bytes; this is what rules out overlong forms, surrogates and code points
// above U+10FFFF (the table of well-formed byte sequences in the Unicode
// standard).
struct Lead {
  std::size_t continuation_count;  // 0 for a byte that cannot begin a sequence
  unsigned char low;               // range of the first continuation byte
  unsigned char high;
};

Lead lead_of(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
  return {0, 0, 0};
}

// Skips ASCII eight bytes at a time; answers the position of the first
// non-ASCII byte at or after `pos`, or the size.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
  while (pos + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, sizeof word);
    if (word & kHighBits) break;
    pos += 8;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

struct Step {
  Decoded decoded;
  bool valid;
};

Step decode_step(std::string_view bytes) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first < 0x80) return {{first, 1}, true};
  const Lead lead = lead_of(first);
  if (lead.continuation_count == 0) return {{kReplacement, 1}, false};

  char32_t code_point = first & (0x3F >> lead.continuation_count);
  unsigned char low = lead.low;
  unsigned char high = lead.high;
  for (std::size_t i = 1; i <= lead.continuation_count; ++i) {
    if (i >= bytes.size()) return {{kReplacement, i}, false};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The offending byte is not part of the maximal subpart: it is read again
    // as the start of what follows.
    if (byte < low || byte > high) return {{kReplacement, i}, false};
    low = 0x80;
    high = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {{code_point, lead.continuation_count + 1}, true};
}

// The length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_prefix(std::string_view bytes) {
  std::size_t pos = 0;
  for (;;) {
    pos = skip_ascii(bytes, pos);
    if (pos == bytes.size()) return pos;
    const Step step = decode_step(bytes.substr(pos));
    if (!step.valid) return pos;
    pos += step.decoded.length;
  }
}

}  // namespace

Decoded decode_next(std::string_view bytes) { return decode_step(bytes).decoded; }

void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool is_valid(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

std::string decode_lossy(std::string_view bytes) {
  std::size_t pos = valid_prefix(bytes);
  std::string out(bytes.substr(0, pos));
  if (pos == bytes.size()) return out;
  out.reserve(bytes.size() + 8);
  while (pos < bytes.size()) {
    const std::size_t ascii_end = skip_ascii(bytes, pos);
    out.append(bytes.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos == bytes.size()) break;
    const Decoded d = decode_next(bytes.substr(pos));
    append(out, d.code_point);
    pos += d.length;
  }
  return out;
}

}  // namespace tessary::utf8
