#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessary::utf8 {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += kFffd;
  return out;
}

TEST(Utf8Test, DecodeNextReadsOneCodePointOrTheMaximalSubpart) {
  struct Case {
    std::string_view bytes;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string_view("\0", 1), 0, 1},
      {"\xC3\xA4", U'\u00E4', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\x80", kReplacement, 1},                  // a lone continuation byte
      {"\xC0\xAF", kReplacement, 1},              // overlong lead bytes begin nothing
      {"\xC1\xBF", kReplacement, 1},              //
      {"\xF5\x80\x80\x80", kReplacement, 1},      // above U+10FFFF
      {"\xFF", kReplacement, 1},                  //
      {"\xE0\x80\x80", kReplacement, 1},          // overlong three-byte form
      {"\xED\xA0\x80", kReplacement, 1},          // a surrogate
      {"\xF0\x8F\xBF\xBF", kReplacement, 1},      // overlong four-byte form
      {"\xF4\x90\x80\x80", kReplacement, 1},      // above U+10FFFF
      {"\xE2\x82", kReplacement, 2},              // cut at the end
      {"\xE2\x82Z", kReplacement, 2},             // the "Z" is read again
      {"\xF0\x9F\x98", kReplacement, 3},          //
      {"\xF0\x9F\x98\xC3\xA4", kReplacement, 3},  //
      {"\xC3", kReplacement, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    const Decoded d = decode_next(c.bytes);
    EXPECT_EQ(d.code_point, c.code_point);
    EXPECT_EQ(d.length, c.length);
  }
}

TEST(Utf8Test, DecodeLossyReplacesEachMaximalSubpartLikeTextDecoder) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      // The example of the Unicode standard's "U+FFFD substitution of maximal subparts".
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd(3) + "b" + fffd(1) + "c" + fffd(2) + "d"},
      {"\xF4\x90\x80\x80", fffd(4)},
      {"\xED\xA0\xBD\xED\xB2\xA9", fffd(6)},  // a surrogate pair written as two sequences
      {"\xC0\xAF", fffd(2)},                  // an overlong "/" is no separator
      {"\xE0\x80\x9F", fffd(3)},
      {"\xF7\xBF\xBF\xBF", fffd(4)},
      {"caf\xC3", "caf" + fffd(1)},
      {"\xC4hnlich", fffd(1) + "hnlich"},  // Latin-1 is not guessed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(decode_lossy(c.bytes), c.expected);
    EXPECT_FALSE(is_valid(c.bytes));
  }
}

TEST(Utf8Test, ValidTextIsKeptAsItIs) {
  const std::string_view texts[] = {
      "",
      "plain ASCII that is longer than one machine word",
      "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      "\xEF\xBF\xBD is a character like any other",
      std::string_view("nul \0 inside", 12),
  };
  for (std::string_view text : texts) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_TRUE(is_valid(text));
    EXPECT_EQ(decode_lossy(text), text);
  }
}

// The ASCII fast path skips eight bytes at a time; a fault at or near a word's
// edge must not be skipped with it.
TEST(Utf8Test, InvalidByteIsFoundAtEveryPositionOfALongText) {
  for (std::size_t at = 0; at < 40; ++at) {
    std::string bytes(40, 'a');
    bytes[at] = '\xFF';
    std::string expected = std::string(at, 'a') + std::string(kFffd) + std::string(39 - at, 'a');
    SCOPED_TRACE(at);
    EXPECT_FALSE(is_valid(bytes));
    EXPECT_EQ(decode_lossy(bytes), expected);
  }
}

TEST(Utf8Test, AppendWritesTheShortestFormAtEveryLengthBoundary) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  };
  const Case cases[] = {
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(decode_next(c.bytes).code_point, c.code_point);
  }
}

}  // namespace
}  // namespace tessary::utf8
