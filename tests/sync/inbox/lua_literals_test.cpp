// The literals of the data file: strings and keys that service text cannot
// break out of, numbers as ECMAScript writes them, and the time in line 1.

#include "sync/inbox/lua_literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace tessary::sync::inbox_file {
namespace {

// Compares the exact text that strings, keys, numbers and times get in the data file. write_string
// and write_key append to a string the caller passes in, so two small wrappers give them an empty
// one for each case; the other writers return their text. The cases sit mostly at the edges:
// control bytes, reserved words, the ends of the 64-bit range and the points where a number
// changes its notation.
std::string string_literal(std::string_view text) {
  std::string out;
  write_string(text, out);
  return out;
}

std::string key(std::string_view name) {
  std::string out;
  write_key(name, out);
  return out;
}

// Newline and carriage return get letter escapes, other control bytes three decimal digits: 0x1f
// is 31 and becomes \031. Lua reads up to three digits after a backslash, so with fewer, a digit
// following in the text would be taken into the escape.
TEST(InboxLiteralsTest, Strings) {
  const struct {
    // Has to be a std::string to carry a zero byte; that row passes its length, 7, because a plain
    // C string would end at "nul".
    std::string text;
    std::string literal;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\tb\rc\"d", R"("a\009b\rc\"d")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"back\\slash", R"("back\\slash")"},
      {std::string("nul\0end", 7), R"("nul\000end")"},
      {"\x01\x1f\x7f", R"("\001\031\127")"},
      {"]] --[[ \" end", R"("]] --[[ \" end")"},
      // Beyond ASCII every byte is copied: U+2028, U+00E9, U+1F600.
      {"\xE2\x80\xA8\xC3\xA9\xF0\x9F\x98\x80", "\"\xE2\x80\xA8\xC3\xA9\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(string_literal(c.text), c.literal) << c.text;
}

// A name stands bare when it is made of ASCII letters, digits and underscores, does not start with
// a digit and is not reserved. Any other is written as a string in brackets, with the same
// escapes, so a quote inside cannot end it.
TEST(InboxLiteralsTest, Keys) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"abc12345", "abc12345"},
      {"_a1", "_a1"},
      {"A_z", "A_z"},
      {"end", R"(["end"])"},
      {"nil", R"(["nil"])"},
      {"while", R"(["while"])"},
      {"End", "End"},    // reserved words are lower case
      {"goto", "goto"},  // not reserved in Lua 5.1
      {"abc-123", R"(["abc-123"])"},
      {"", R"([""])"},
      {"1st", R"(["1st"])"},
      {"a b", R"(["a b"])"},
      {"caf\xC3\xA9", "[\"caf\xC3\xA9\"]"},
      {"x\"]=1 os.exit() --", R"(["x\"]=1 os.exit() --"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.name), c.written) << c.name;
  // The 21 reserved words of Lua 5.1, each of which would be a syntax error as a bare key.
  for (const char* word :
       {"and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "if",   "in",
        "local", "nil",   "not", "or",   "repeat", "return", "then",  "true", "until",    "while"}) {
    EXPECT_FALSE(is_bare_key(word)) << word;
  }
}

TEST(InboxLiteralsTest, Integers) {
  EXPECT_EQ(write_integer(0), "0");
  EXPECT_EQ(write_integer(42), "42");
  EXPECT_EQ(write_integer(-7), "-7");
  EXPECT_EQ(write_integer(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  // The smallest value has no positive counterpart in 64 bits, so writing it by negating first
  // would overflow.
  EXPECT_EQ(write_integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// What ECMAScript's Number::toString gives for each.
TEST(InboxLiteralsTest, FloatsAsEcmaScriptWritesThem) {
  // Plain notation runs from 0.000001 to below 1e21, and exponents are used outside it. The digits
  // are the fewest that read back as the same double. 9007199254740993 has no double of its own,
  // so the literal is already ...992. Infinities and NaN are written as 0.
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {2.0, "2"},
      {-0.0, "0"},
      {0.0, "0"},
      {1500.0, "1500"},
      {12.5, "12.5"},
      {-12.5, "-12.5"},
      {0.0015, "0.0015"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.2345e21, "1.2345e+21"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
      {std::nan(""), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_number(c.number), c.text) << c.text;
}

// Seconds before 1970 have to round down to the day: -1 is the last second of 1969-12-31, where
// division toward zero would give day 0.
TEST(InboxLiteralsTest, IsoTime) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {1700000000, "2023-11-14T22:13:20.000Z"},   {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.000Z"},           {951782400, "2000-02-29T00:00:00.000Z"},
      {1000000000, "2001-09-09T01:46:40.000Z"},   {4102444800, "2100-01-01T00:00:00.000Z"},
      {-62135596800, "0001-01-01T00:00:00.000Z"}, {253402300799, "9999-12-31T23:59:59.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_time(c.seconds), c.text) << c.seconds;
  // Any instant has a text.
  EXPECT_TRUE(iso_time(std::numeric_limits<std::int64_t>::max()).ends_with("-12-04T15:30:07.000Z"));
  // At the ends of the range the year is far beyond four digits, so only the part after it is
  // compared.
  EXPECT_TRUE(iso_time(std::numeric_limits<std::int64_t>::min()).ends_with("-01-27T08:29:52.000Z"));
}

}  // namespace
}  // namespace tessary::sync::inbox_file
