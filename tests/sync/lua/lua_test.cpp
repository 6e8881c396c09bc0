/*
 * Checks the reader of SavedVariables sources from outside: each test hands a source to parse and
 * compares either the canonical text of the globals it answers or the message, line and column of
 * its error. Tables of cases cover accepted literals, UTF-8 repair and refusals. Further tests
 * build large or cut sources in code, to reach line counting, key orders, store batches and the
 * memory budget. The last ones change, move, copy and drop the values read, to show that these own
 * what they need once the parse result is gone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sync/lua/lua_canonical.h"
#include "sync/lua/reader.h"

namespace tessary::sync::lua {
namespace {

using testing::canonical;

// The globals asked for in nearly all tests. Others are still read in full and can refuse the
// file, as "Z = {bad} A = 1" shows, but they are left out of the answer.
const std::vector<std::string_view> kWanted = {"A", "B", "C"};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The canonical text of global A, "absent" when the file leaves it unset, or
// the error.
std::string read_a(std::string_view source) {
  // Errors and values end up in one string, so a single comparison in a test covers both outcomes.
  auto result = parse(source, kWanted);
  if (!result) {
    const LuaError& e = result.error();
    return "error: " + e.message + " at " + std::to_string(e.line) + ":" + std::to_string(e.column);
  }
  // A global set to nil and one never assigned look the same here: neither has an entry.
  auto it = result->find("A");
  return it == result->end() ? "absent" : canonical(it->second);
}

// The expected text may also be an error, as for "A = 1B = 2", because read_a answers errors in
// the same string.
struct Accepted {
  std::string source;
  std::string value;  // canonical text of A
};

// Long sources print their start and size.
void PrintTo(const Accepted& c, std::ostream* os) {
  // Some sources hold over a million digits; printing them whole would bury the failure.
  if (c.source.size() <= 200) {
    *os << ::testing::PrintToString(c.source);
  } else {
    *os << ::testing::PrintToString(c.source.substr(0, 40)) << "... (" << c.source.size() << " bytes)";
  }
}

class LuaAcceptedTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(LuaAcceptedTest, ReadsTheValue) {
  EXPECT_EQ(read_a(GetParam().source), GetParam().value) << ::testing::PrintToString(GetParam());
}

// Fifty positional items are one full batch: Lua 5.1 stores positional items fifty at a time and
// keyed fields at once, so fifty is where the winner of a duplicate index changes.
const std::string kFifty = repeat("0, ", 50);

// Numbers are expected with 17 significant digits, so 0.1 shows as 0.10000000000000001, and
// 9007199254740993, which is 2^53 + 1, as its even neighbour 9007199254740992. For duplicate
// indices the later store wins, which need not be the later field: in {[1] = 'k', 'p'} and in
// {'p', [1] = 'k'} alike, 'p' waits for its batch and overwrites 'k'.
INSTANTIATE_TEST_SUITE_P(
    Literals, LuaAcceptedTest,
    ::testing::Values(
        // statements
        Accepted{"A = 1", "n1"}, Accepted{";;A = 1;;", "n1"},
        Accepted{"A = 1B = 2", "error: a malformed number at 1:5"}, Accepted{"A = 1 B = 2", "n1"},
        Accepted{"A = 1 A = 2", "n2"}, Accepted{"A = 1 A = nil", "absent"},
        Accepted{"A = nil A = 'x'", "s1:x"}, Accepted{"A=true", "b1"}, Accepted{"A = false", "b0"},
        Accepted{"_x = 1 A = 2", "n2"},
        // words
        Accepted{"A = INF", "ninf"}, Accepted{"A = Infinity", "ninf"}, Accepted{"A = -inf", "n-inf"},
        Accepted{"A = nan", "nnan"}, Accepted{"A = NaN(ind)", "nnan"}, Accepted{"A = nan(0x7ff8 q)", "nnan"},
        // numbers
        Accepted{"A = 1.#INF", "ninf"}, Accepted{"A = -1.#INF", "n-inf"}, Accepted{"A = -1.#IND", "nnan"},
        Accepted{"A = 1.#QNAN", "nnan"}, Accepted{"A = 1.#SNAN", "nnan"}, Accepted{"A = 1.#IND00", "nnan"},
        Accepted{"A = 1.#inf", "ninf"}, Accepted{"A = 0x1F", "n31"}, Accepted{"A = 0Xff", "n255"},
        Accepted{"A = 5.", "n5"}, Accepted{"A = .5", "n0.5"}, Accepted{"A = 1e999", "ninf"},
        Accepted{"A = -1e999", "n-inf"}, Accepted{"A = 1e-999", "n0"}, Accepted{"A = 0.0001e-330", "n0"},
        Accepted{"A = 1000e306", "ninf"}, Accepted{"A = 1E+2", "n100"}, Accepted{"A = 25e-1", "n2.5"},
        Accepted{"A = 5.e1", "n50"}, Accepted{"A = 0.1", "n0.10000000000000001"},
        Accepted{"A = 9007199254740993", "n9007199254740992"},
        Accepted{"A = 123456789012345678901234567890", "n1.2345678901234568e+29"},
        Accepted{"A = 2.2250738585072011e-308", "n2.2250738585072009e-308"},
        Accepted{"A = 4.9e-324", "n4.9406564584124654e-324"}, Accepted{"A = 1700000000", "n1700000000"},
        Accepted{"A = 0.000000000000000000000000000001", "n1.0000000000000001e-30"},
        // More digits than any exponent the reader could hold in 32 bits: the
        // exponent still decides the side.
        Accepted{"A = 1" + std::string(1'100'000, '0') + "e-99999999", "n0"},
        Accepted{"A = 0." + std::string(1'100'000, '0') + "1e99999999", "ninf"},
        Accepted{"A = 1" + std::string(1'100'000, '0') + "e-1100001", "n0.10000000000000001"},
        Accepted{"A = 1" + std::string(1'100'000, '0') + "e-1099999", "n10"},
        Accepted{"A = 0." + std::string(1'100'000, '0') + "1e1100010", "n1000000000"},
        Accepted{"A = 1e-99999999999999999999999999", "n0"},
        Accepted{"A = 1e99999999999999999999999999", "ninf"},
        // unary minus
        Accepted{"A = - -5", "n5"}, Accepted{"A = -0", "n0"}, Accepted{"A = - --[[c]] 5", "n-5"},
        Accepted{"A = -\n-\n-7", "n-7"}, Accepted{"A = " + repeat("- ", 200) + "5", "n5"},
        Accepted{"A = {" + repeat("- ", 199) + "5}", "{n1=n-5;}"},
        // quoted strings
        Accepted{"A = 'a\\65\\066\\0670'", "s5:aABC0"}, Accepted{"A = '\\q'", "s1:q"},
        Accepted{"A = \"it's\"", "s4:it's"}, Accepted{"A = '\"'", "s1:\""},
        Accepted{"A = '\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\''", "s10:\a\b\f\n\r\t\v\\\"'"},
        Accepted{"A = 'a\\\nb'", "s3:a\nb"}, Accepted{"A = 'a\\\r\nb'", "s3:a\nb"},
        Accepted{"A = 'a\\\n\rb'", "s3:a\nb"},
        Accepted{"A = 'a\\\n\nb'", "error: an unfinished string at 1:5"},
        Accepted{"A = '\\0001'", "s2:" + std::string("\0"
                                                     "1",
                                                     2)},
        Accepted{"A = '\\255'", "s3:\xEF\xBF\xBD"}, Accepted{"A = ''", "s0:"},
        Accepted{"A = 'a long text beyond fourteen bytes'", "s33:a long text beyond fourteen bytes"},
        // long brackets
        Accepted{"A = [[\nx]]", "s1:x"}, Accepted{"A = [[\r\nx]]", "s1:x"},
        Accepted{"A = [[\n\nx]]", "s2:\nx"}, Accepted{"A = [==[a]]b]==]", "s4:a]]b"},
        Accepted{"A = [=[a[[b]=]", "s4:a[[b"}, Accepted{"A = [[a\r\nb\n\rc\rd\ne]]", "s9:a\nb\nc\nd\ne"},
        Accepted{"A = [[a]=]b]]", "s5:a]=]b"}, Accepted{"A = [[]]", "s0:"},
        // comments
        Accepted{"-- x\nA = 1 -- y", "n1"}, Accepted{"A = --[==[ c ]] ]==] 1", "n1"},
        Accepted{"A = 1 --[[ never closed", "n1"}, Accepted{"A = 1\r-- comment\rB = 2", "n1"},
        Accepted{"A = 1 --[[\n]] B = 2", "n1"},
        // table constructors and the order fields are stored in
        Accepted{"A = {}", "{}"}, Accepted{"A = {1, 2,}", "{n1=n1;n2=n2;}"},
        Accepted{"A = {1; 2;}", "{n1=n1;n2=n2;}"}, Accepted{"A = {[1] = 'k', 'p'}", "{n1=s1:p;}"},
        Accepted{"A = {'p', [1] = 'k'}", "{n1=s1:p;}"},
        Accepted{"A = {" + kFifty + "[1] = 'k'}",
                 [] {
                   // The full batch is stored before the keyed field that follows it, so here [1]
                   // = 'k' comes last and stays.
                   std::string s = "{n1=s1:k;";
                   for (int i = 2; i <= 50; ++i) s += "n" + std::to_string(i) + "=n0;";
                   return s + "}";
                 }()},
        Accepted{"A = {" + repeat("0, ", 49) + "[50] = 'k', 'p'}",
                 [] {
                   // 'p' is the fiftieth item, so its batch is still waiting when [50] = 'k' is
                   // stored, and 'p' then replaces it.
                   std::string s = "{";
                   for (int i = 1; i <= 49; ++i) s += "n" + std::to_string(i) + "=n0;";
                   return s + "n50=s1:p;}";
                 }()},
        Accepted{"A = {" + kFifty + "[51] = 'k', 'p'}",
                 [] {
                   // The first fifty are stored already, but 'p', item 51, starts a new batch that
                   // is stored at the closing brace, after [51] = 'k'.
                   std::string s = "{";
                   for (int i = 1; i <= 50; ++i) s += "n" + std::to_string(i) + "=n0;";
                   return s + "n51=s1:p;}";
                 }()},
        Accepted{"A = {" + repeat("0, ", 120) + "[1] = 'k', [101] = 'k', 'p'}",
                 [] {
                   // Two batches, items 1 to 100, are stored when the keyed fields come. So [1] =
                   // 'k' stays, while [101] = 'k' is overwritten by the zero at 101, which still
                   // waits with items 101 to 121.
                   std::string s = "{n1=s1:k;";
                   for (int i = 2; i <= 120; ++i) s += "n" + std::to_string(i) + "=n0;";
                   return s + "n121=s1:p;}";
                 }()},
        // stores of nil in an inner constructor remove nothing from the outer one
        Accepted{"A = {x = 2, [3] = 7, [true] = 1, {x = nil, [3] = nil, [true] = nil}}",
                 "{s1:x=n2;n1={};n3=n7;b1=n1;}"},
        Accepted{"A = {x = 2, {x = 1, x = nil}, {y = 1, [2] = nil}}", "{s1:x=n2;n1={};n2={s1:y=n1;};}"},
        Accepted{"A = {nil, 2}", "{n2=n2;}"}, Accepted{"A = {[1] = 1, nil}", "{}"},
        Accepted{"A = {a = 1, ['a'] = nil}", "{}"}, Accepted{"A = {['a'] = 1, ['a'] = 2}", "{s1:a=n2;}"},
        Accepted{"A = {b = 1, [2] = 1, a = 1, [1.5] = 1, [true] = 1, [false] = 1, [-3] = 1}",
                 "{s1:a=n1;s1:b=n1;n-3=n1;n1.5=n1;n2=n1;b0=n1;b1=n1;}"},
        Accepted{"A = {['b'] = 1, ['ab'] = 2, ['\xC3\xA9'] = 3, ['B'] = 4}",
                 "{s1:B=n4;s2:ab=n2;s1:b=n1;s2:\xC3\xA9=n3;}"},
        Accepted{"A = {[-0] = 1}", "{n0=n1;}"},
        Accepted{"A = {[inf] = 1, [-inf] = 2}", "{n-inf=n2;ninf=n1;}"},
        Accepted{"A = {true, false, nil, inf}", "{n1=b1;n2=b0;n4=ninf;}"},
        Accepted{"A = {x = 1, y = {z = 'w'}}", "{s1:x=n1;s1:y={s1:z=s1:w;};}"},
        Accepted{"A = {[ [[k]] ] = 1, [[v]]}", "{s1:k=n1;n1=s1:v;}"}, Accepted{"A = {x\n=\n1}", "{s1:x=n1;}"},
        Accepted{"A = {['\\255'] = nil, ['\\255'] = 1}", "{s3:\xEF\xBF\xBD=n1;}"},
        Accepted{"A = {['\xEF\xBF\xBD'] = 1, ['\xEF\xBF\xBD'] = 2}", "{s3:\xEF\xBF\xBD=n2;}"},
        Accepted{"A = {\n\t[\"id\"] = \"loot:1\", -- [1]\n}", "{s2:id=s6:loot:1;}"},
        // keys in the game's form, at and past the inline size, and near the end
        Accepted{"A = {[\"fourteen bytes\"] = 1, [\"fifteen bytes!!\"] = 2, [\"\"] = 3, [\"x\"]= 4}      ",
                 "{s0:=n3;s15:fifteen bytes!!=n2;s14:fourteen bytes=n1;s1:x=n4;}"},
        Accepted{"A = {[\"a\\\"b\"] = 1, [\"\xC3\xA9\"] = 2, [\"t\\tab\"] = 3, [\"x\"] = 4}",
                 "{s3:a\"b=n1;s4:t\tab=n3;s1:x=n4;s2:\xC3\xA9=n2;}"},
        Accepted{"A = " + repeat("{", 200) + repeat("}", 200),
                 repeat("{n1=", 199) + "{}" + repeat(";}", 199)}));

// What a string literal's bytes become: valid UTF-8 unchanged, every maximal
// invalid subsequence one U+FFFD.
struct Decoded {
  // Goes unescaped between single quotes and between long brackets, so a case must not hold a
  // quote, a backslash, a line break or "]]".
  std::string bytes;
  std::string text;
};

void PrintTo(const Decoded& c, std::ostream* os) { *os << ::testing::PrintToString(c.bytes); }

class LuaDecodeTest : public ::testing::TestWithParam<Decoded> {};

// Reads the same bytes as a quoted and as a long string, since both must repair bad UTF-8 in the
// same way.
TEST_P(LuaDecodeTest, ReplacesMaximalSubparts) {
  const std::string& bytes = GetParam().bytes;
  // The count is of bytes after the repair: a lone \xC3 is one byte in the source and gives "s3:".
  std::string expected = "s" + std::to_string(GetParam().text.size()) + ":" + GetParam().text;
  EXPECT_EQ(read_a("A = '" + bytes + "'"), expected);
  EXPECT_EQ(read_a("A = [[" + bytes + "]]"), expected);
}

// U+FFFD takes three bytes in UTF-8, so a repaired text can be longer than its source: "a\xFFb"
// goes in with 3 bytes and comes out with 5.
const std::string R = "\xEF\xBF\xBD";

// How many replacements appear depends on which bytes could still begin a character. \xE0\xA0 is a
// valid start cut short, so it is one; in \xE0\x80 the second byte may not follow \xE0, so each
// stands alone. \xED\xA0\x80 would be a surrogate and \xF4\x90\x80\x80 lies above U+10FFFF, which
// gives three and four.
INSTANTIATE_TEST_SUITE_P(
    Utf8, LuaDecodeTest,
    ::testing::Values(Decoded{"h\xC3\xA9llo \xF0\x9F\x98\x80", "h\xC3\xA9llo \xF0\x9F\x98\x80"},
                      Decoded{"a\xFF"
                              "b",
                              "a" + R + "b"},
                      Decoded{"\xC3", R},
                      Decoded{"\xC3"
                              "a",
                              R + "a"},
                      Decoded{"\xE0\x80", R + R}, Decoded{"\xE0\xA0", R}, Decoded{"\xF0\x9F\x98", R},
                      Decoded{"\xF0\x9F\x98"
                              "abcdefgh",
                              R + "abcdefgh"},
                      Decoded{"\xED\xA0\x80", R + R + R}, Decoded{"\xED\x9F\xBF", "\xED\x9F\xBF"},
                      Decoded{"\xF4\x90\x80\x80", R + R + R + R},
                      Decoded{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}, Decoded{"\xC0\xAF", R + R},
                      Decoded{"\xF8\x88\x80\x80\x80", R + R + R + R + R}, Decoded{"\x80\x80", R + R},
                      Decoded{"abcdefgh\xE2\x82\xACijklmnop\xE2\x82", "abcdefgh\xE2\x82\xACijklmnop" + R}));

// Lines and columns start at 1, and columns count bytes, not characters: in "A = '\xC3\xA9' + 1"
// the two-byte letter puts the plus sign at column 10.
struct Refused {
  std::string source;
  std::string message;
  std::size_t line;
  std::size_t column;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << ::testing::PrintToString(c.source); }

class LuaRefusedTest : public ::testing::TestWithParam<Refused> {};

TEST_P(LuaRefusedTest, ReportsTheMessageAndPlace) {
  const Refused& c = GetParam();
  auto result = parse(c.source, kWanted);
  // Must stop the test here on a source that was read, because the next line asks for an error
  // that would not exist.
  ASSERT_FALSE(result) << c.source;
  EXPECT_EQ(result.error(), (LuaError{c.message, c.line, c.column})) << c.source;
}

// Recognised by the byte order mark alone, in either byte order, and placed at the first byte.
// Without a mark, UTF-16 text fails at its first zero byte as an ordinary syntax error.
const std::string kUtf16 = "the file is UTF-16, and SavedVariables are UTF-8";
const std::string kAssignments = "SavedVariables hold only 'Name = value' assignments";
// Given when a complete value is followed by something that would continue it; the place is that
// of the operator, so "A = 1 + 2" fails at column 7.
const std::string kExpressions = "SavedVariables hold only literal values, not expressions";
// Given where a value should start but a name stands; the place is that of the name, even when it
// would begin a call or a function.
const std::string kLiterals = "SavedVariables hold only literal values";
// The place is where the number starts, not the byte that spoils it: "A = 12abc" fails at column
// 5. A minus sign is not part of the number, so "{-1.5_}" points past it.
const std::string kNumber = "a malformed number";
// The place is that of the operand, not of the sign: in "A = -true" the minus stands at column 5
// and the error at 6.
const std::string kMinus = "a unary minus applies only to a number";
// Names where the string or comment opens. It is not given where a value or a separator is due:
// there an open comment runs to the end, and the error is the missing value or separator just past
// the last byte.
const std::string kLong = "an unfinished long string or comment";
// Placed at the bracket of the second key. Equal keys that are valid UTF-8 simply replace each
// other; once one of the two had to be repaired, the file is refused, even when the second field
// stores nil.
const std::string kCollide = "two keys decode to one string because they are not UTF-8";
// Placed at what stands where the separator should be: in "A = {1 2}" that is the 2, at column 8.
const std::string kSeparator = "expected ',' or '}' in a table";

// The depth cases pin the limit of 200 from its far side. 201 braces fail at the last one, column
// 4 + 201 = 205. Minus signs share the count with the table around them: 200 are read at the top
// level and 199 inside one table, while 200 inside a table are refused, at the first sign.
INSTANTIATE_TEST_SUITE_P(
    Messages, LuaRefusedTest,
    ::testing::Values(
        Refused{"\xFF\xFE"
                "A = 1",
                kUtf16, 1, 1},
        Refused{"\xFE\xFF", kUtf16, 1, 1},
        Refused{"A\0 \0=\0 \0"
                "1\0",
                "expected '=' after a global's name", 1, 2},
        Refused{"A = 1, B = 2", kExpressions, 1, 6}, Refused{"A = 1 + 2", kExpressions, 1, 7},
        Refused{"A = = 1", kAssignments, 1, 5}, Refused{"local A = 1", kAssignments, 1, 1},
        Refused{"A = 1 return", kAssignments, 1, 7}, Refused{"1 = 2", "expected a global name", 1, 1},
        Refused{"\xEF\xBB\xBF?", "expected a global name", 1, 4},
        Refused{"A 1", "expected '=' after a global's name", 1, 3},
        Refused{"A", "expected '=' after a global's name", 1, 2}, Refused{"A = B", kLiterals, 1, 5},
        Refused{"A = print('x')", kLiterals, 1, 5}, Refused{"A = function() end", kLiterals, 1, 5},
        Refused{"A = nan(x\n)", "a malformed nan", 1, 5}, Refused{"A = nan(", "a malformed nan", 1, 5},
        Refused{"A = inf(1)", kExpressions, 1, 8}, Refused{"A = 1.#FOO", kNumber, 1, 5},
        Refused{"A = 1.#INF.", kNumber, 1, 5}, Refused{"A = 1.#INF0x", kNumber, 1, 5},
        Refused{"A = 0x", kNumber, 1, 5}, Refused{"A = 0x1G", kNumber, 1, 5},
        Refused{"A = 0x1.8", kNumber, 1, 5}, Refused{"A = 1e", kNumber, 1, 5},
        Refused{"A = 1e+", kNumber, 1, 5}, Refused{"A = 1..2", kNumber, 1, 5},
        Refused{"A = 12abc", kNumber, 1, 5}, Refused{"A = 1e5x", kNumber, 1, 5},
        Refused{"A = {-1.5_}", kNumber, 1, 7}, Refused{"A = .", "expected a value", 1, 5},
        Refused{"A = --5", "expected a value", 1, 8}, Refused{"A = ", "expected a value", 1, 5},
        Refused{"A = )", "expected a value", 1, 5}, Refused{"A = [=x", "expected a value", 1, 5},
        Refused{"A = " + repeat("- ", 201) + "5", "expressions nested too deep", 1, 5},
        Refused{"A = {" + repeat("- ", 200) + "5}", "expressions nested too deep", 1, 6},
        Refused{"A = -true", kMinus, 1, 6}, Refused{"A = -nil", kMinus, 1, 6},
        Refused{"A = -{}", kMinus, 1, 6}, Refused{"A = -'5'", kMinus, 1, 6}, Refused{"A = -", kMinus, 1, 6},
        Refused{"A = - x", kLiterals, 1, 7},
        Refused{"A = " + repeat("{", 201), "tables nested too deep", 1, 205},
        Refused{"A = '\\256'", "an escape sequence above 255", 1, 6},
        Refused{"A = 'ab\\9999'", "an escape sequence above 255", 1, 8},
        Refused{"A = 'ab\ncd'", "an unfinished string", 1, 5},
        Refused{"A = 'ab\rcd'", "an unfinished string", 1, 5},
        Refused{"A = \"abc", "an unfinished string", 1, 5},
        Refused{"A = 'abc\\", "an unfinished string", 1, 5},
        Refused{"A = 'abc\"", "an unfinished string", 1, 5},
        Refused{"A = [[a[[b]]", "a nested [[ in a level-0 long string, which Lua 5.1 refuses", 1, 8},
        Refused{"A = [==[ x ]=]", kLong, 1, 5}, Refused{"A = --[[ never closed", "expected a value", 1, 22},
        Refused{"A --[[ never closed", kLong, 1, 3}, Refused{"A = --[=[ ]]", "expected a value", 1, 13},
        Refused{"A = {", "an unfinished table", 1, 5}, Refused{"A = {1,", "an unfinished table", 1, 5},
        Refused{"A = {1 2}", kSeparator, 1, 8}, Refused{"A = {1", kSeparator, 1, 7},
        Refused{"A = {,}", "expected a value", 1, 6},
        Refused{"A = {[1 = 2}", "expected ']' after a key", 1, 9},
        Refused{"A = {[0/0] = 1}", "expected ']' after a key", 1, 8},
        Refused{"A = {[1] 2}", "expected '=' after a key", 1, 10}, Refused{"A = {[1] --[[x", kLong, 1, 10},
        Refused{"A = {[1 --[[x", kLong, 1, 9}, Refused{"A = {x --[[ open", kLiterals, 1, 6},
        Refused{"A = {true --[[ open", kSeparator, 1, 20},
        Refused{"A = {[1] = 1 --[[ open", kSeparator, 1, 23},
        Refused{"A = {true = 1}", "a reserved word cannot be a field name", 1, 6},
        Refused{"A = {x}", kLiterals, 1, 6}, Refused{"A = {x == 1}", kLiterals, 1, 6},
        Refused{"A = {[nil] = 1}", "a table index is nil", 1, 6},
        Refused{"A = {[nan] = 1}", "a table index is NaN", 1, 6},
        Refused{"A = {[-1.#IND] = 1}", "a table index is NaN", 1, 6},
        Refused{"A = {[{}] = 1}", "a table cannot be a key here", 1, 6},
        Refused{"A = {[{}] = B}", kLiterals, 1, 13},
        Refused{"A = {['\\255'] = 1, ['\\254'] = 2}", kCollide, 1, 20},
        Refused{"A = {['\\255'] = 1, ['\\255'] = 2}", kCollide, 1, 20},
        Refused{"A = {['\xEF\xBF\xBD'] = 1, ['\xFF'] = 2}", kCollide, 1, 19},
        Refused{"A = {['\xFF'] = 1, ['\xEF\xBF\xBD'] = 2}", kCollide, 1, 17},
        Refused{"A = {['\xFF'] = 1, ['\xEF\xBF\xBD'] = nil}", kCollide, 1, 17},
        Refused{"A = {['\xFF'] = 1, a = 1, [\"\xEF\xBF\xBD\"] = 2}", kCollide, 1, 24},
        Refused{"Z = {bad} A = 1", kLiterals, 1, 6},
        // places on later lines
        Refused{"A = 1\nB = 2\nC = ?", "expected a value", 3, 5},
        Refused{"A = 1\r\nB = 2\r\nC = ?", "expected a value", 3, 5},
        Refused{"A = 1\rB = 2\rC = ?", "expected a value", 3, 5},
        Refused{"A = 1\n\rC = ?", "expected a value", 3, 5},
        Refused{"A = '\xC3\xA9' + 1", kExpressions, 1, 10}, Refused{"A =\r", "expected a value", 2, 1},
        Refused{"A =\r\n", "expected a value", 2, 1}, Refused{"A = [[\n\n\n", kLong, 1, 5},
        Refused{"A = {\n  [1] = 1,\n  [2] = x,\n}", kLiterals, 3, 9}));

// Sources of nothing but blanks, comments, semicolons or a byte order mark are a success with no
// entries, not an error.
TEST(LuaReaderTest, EmptyInputsAnswerNoGlobals) {
  for (std::string source : {"", "  \n\t ", "-- only a comment", "--[[ long\n comment ]] ;; ; -- x",
                             "\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n;"}) {
    auto result = parse(source, kWanted);
    // The message is evaluated only when the assertion fails, so error() is not asked of a
    // successful result.
    ASSERT_TRUE(result) << source << ": " << result.error().message;
    EXPECT_TRUE(result->empty());
  }
}

// Names are compared with their case, so a does not set A. Other is read and dropped, and B = nil
// leaves no entry rather than an empty one.
TEST(LuaReaderTest, OnlyWantedGlobalsAreAnswered) {
  auto result = parse("A = 1 Other = {1, 2} a = 3 B = nil C = 'c'", kWanted);
  ASSERT_TRUE(result);
  EXPECT_EQ(canonical(*result), "A=n1\nC=s1:c\n");
}

// Between statements an open comment just ends the file, so the finished globals are kept and C,
// being inside the comment, is not seen. The same comment after a global's name is refused.
TEST(LuaReaderTest, AnUnclosedLongCommentAtAStatementEndsTheFile) {
  auto result = parse("A = 1\nB = 2\n--[==[ cut here\nC = 3", kWanted);
  ASSERT_TRUE(result);
  EXPECT_EQ(canonical(*result), "A=n1\nB=n2\n");
}

TEST(LuaReaderTest, NoNegativeZeroAnywhere) {
  // The three zeros take different paths: a key, a keyed value and a positional value with a blank
  // after its sign. The last one gets index 1, so the table has the two keys 0 and 1.
  auto result = parse("A = -0 B = {[-0] = -0.0, - 0}", kWanted);
  ASSERT_TRUE(result);
  // The sign bit is looked at directly because the canonical text drops the sign of a zero and
  // would hide a negative one.
  EXPECT_FALSE(std::signbit(result->at("A").number()));
  const LuaTable& b = result->at("B").table();
  ASSERT_EQ(b.numbers.size(), 2u);
  for (const auto& [key, value] : b.numbers) {
    EXPECT_FALSE(std::signbit(key));
    EXPECT_FALSE(std::signbit(value.number()));
  }
}

// Two kinds of place at the end of the input: after a separator the error goes back to the brace
// that was never closed, 1:5, while after an item it names the missing separator. The second line
// there holds six bytes, so the place is column 7.
TEST(LuaReaderTest, ErrorNamesTheByteJustPastTheEnd) {
  std::string source = "A = {\n" + repeat("  'x',\n", 3);
  auto result = parse(source, kWanted);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (LuaError{"an unfinished table", 1, 5}));
  result = parse("A = {\n  'x' ", kWanted);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (LuaError{"expected ',' or '}' in a table", 2, 7}));
}

// Lines are counted in blocks of bytes, with every other byte's place left to
// an error that asks: a far error's line and column must count each ending,
// "\r\n" as one and a lone "\r" as one, wherever in a block it falls, across
// lines far longer than a block and runs of blank lines, with the input spent
// or not.
TEST(LuaReaderTest, AFarErrorsPlaceCountsEveryLineEnding) {
  // No lone "\r" may be followed in a cycle by an entry that starts with "\n": the two would join
  // into one ending and the count in lines would be too high.
  const std::vector<std::vector<std::string>> endings = {
      {"\n"}, {"\r\n"}, {"\r"}, {"\r\n", "\n"}, {"\n", "\r", "\r\n", "\n", "\n"}};
  for (const auto& ending : endings) {
    std::size_t lines = 0;
    // Takes the endings in turn and counts each one written, so lines gives the expected place
    // without a second line counter in the test.
    auto end_line = [&](std::string& to) { to += ending[lines++ % ending.size()]; };
    std::string source = "A = {";
    end_line(source);
    for (std::size_t i = 0; i < 700; ++i) {
      // Lines of 4 to 130 bytes, and now and then one of thousands without an ending.
      source += "\t\"" + std::string(i % 97 == 13 ? 9000 + i : (i * 37) % 127, 'x') + "\",";
      end_line(source);
    }
    // Blank lines, as many endings in a row as a block holds.
    for (std::size_t i = 0; i < 20000; ++i) end_line(source);
    // The error far from its line's start.
    source += "\t" + std::string(300, ' ') + "{ [\"id\"] = oops";
    // The error is on the line after the last ending. Its column is one tab, 300 blanks and the 11
    // bytes of { ["id"] = before the name: 1 + 300 + 11 + 1 = 313.
    const LuaError expected{"SavedVariables hold only literal values", lines + 1, 313};
    auto result = parse(source, kWanted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected) << ::testing::PrintToString(ending);
    // A step of 100 bytes gives back input many times within the longest lines, a step of 4096
    // only now and then; the place must not depend on it. The callback leaves the bytes alone, so
    // this checks only the counting.
    for (std::size_t step : {std::size_t{100}, std::size_t{4096}}) {
      std::string bytes = source;
      result = parse(bytes, kWanted, kNoBudget,
                     Spending{.step = step, .give_back = [](const char*, const char* to) { return to; }});
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), expected) << ::testing::PrintToString(ending) << " step " << step;
    }
  }
}

// Records that cycle through more key orders than the reader remembers, some
// storing a key twice or storing nil, read as the same records written with
// their keys in order: each record's own order, never that of another with
// as many keys.
TEST(LuaReaderTest, RecordsInManyKeyOrdersReadAsInKeyOrder) {
  // Eight names, so a record can have from three to eight distinct keys.
  const std::vector<std::string> names = {"id", "n", "q", "link", "slot", "bound", "at", "who"};
  std::string shuffled = "A = {\n", in_order = "A = {\n";
  for (int record = 0; record < 200; ++record) {
    // Records of one kind share their key order, since the shuffle is seeded with the kind. The 23
    // kinds come round again and again, so each order is met anew after 22 others.
    const int kind = record % 23;
    std::vector<std::string> keys = names;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(kind));
    // Orders of one length that part only after their first key.
    std::iter_swap(keys.begin(), std::find(keys.begin(), keys.end(), "id"));
    // The length is 3 + kind % 6, so several kinds have equally many keys in different orders:
    // kinds 0, 6, 12 and 18 all start from three.
    keys.resize(3 + kind % 6);
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 0; i < keys.size(); ++i)
      fields.emplace_back(keys[i], std::to_string(record * 100 + i));
    // Stores one of the record's keys a second time, after its first value, so "again" must win.
    if (kind % 3 != 2) fields.emplace_back(keys[kind % keys.size()], "\"again\"");
    // Removes the second key at the end. For kind 1 the record has four keys and the line above
    // repeats keys[1], so that key is stored twice and then removed.
    if (kind % 4 == 1) fields.emplace_back(keys[1], "nil");
    // Holds fields by reference, so the same function writes the shuffled order now and the sorted
    // order after the sort below.
    auto write = [&](std::string& to) {
      to += "\t{";
      for (const auto& [key, value] : fields) to += " [\"" + key + "\"] = " + value + ",";
      to += " },\n";
    };
    write(shuffled);
    // The sort must be stable: fields with equal keys keep the order they were written in, so the
    // same one still wins in both sources. An unstable sort could put a nil before the value it
    // removes.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    write(in_order);
  }
  shuffled += "}\n";
  in_order += "}\n";
  auto read = parse(shuffled, kWanted);
  auto expected = parse(in_order, kWanted);
  ASSERT_TRUE(read && expected);
  EXPECT_EQ(canonical(*read), canonical(*expected));
}

// A table as the game writes it, one of each kind of value.
const std::string kSaved =
    "\nA = {\n"
    "\t[\"characters\"] = {\n"
    "\t\t[\"Player-1-0ABC\"] = {\n"
    "\t\t\t[\"name\"] = \"Ayla\",\n"
    "\t\t\t[\"level\"] = 60,\n"
    "\t\t\t[\"gold\"] = 12.5,\n"
    "\t\t\t[\"guildless\"] = false,\n"
    "\t\t\t[\"note\"] = \"two\\nlines and a \\\"quote\\\" \\\\ done\",\n"
    "\t\t},\n"
    "\t},\n"
    "\t[\"streams\"] = {\n"
    "\t\t[\"loot\"] = {\n"
    "\t\t\t{\n"
    "\t\t\t\t[\"id\"] = \"loot:0000000000000001\",\n"
    "\t\t\t\t[\"seq\"] = 1,\n"
    "\t\t\t\t[\"at\"] = 1700000000,\n"
    "\t\t\t}, -- [1]\n"
    "\t\t\t{\n"
    "\t\t\t\t[\"id\"] = \"loot:0000000000000002\",\n"
    "\t\t\t\t[\"seq\"] = 2,\n"
    "\t\t\t\t[\"at\"] = 1700000060,\n"
    "\t\t\t\t[\"roll\"] = {\n"
    "\t\t\t\t\t98, -- [1]\n"
    "\t\t\t\t\t12, -- [2]\n"
    "\t\t\t\t},\n"
    "\t\t\t}, -- [2]\n"
    "\t\t},\n"
    "\t},\n"
    "}\n"
    "B = {\n"
    "\t[\"lines\"] = {\n"
    "\t\t\"[12:00] a sim code\", -- [1]\n"
    "\t},\n"
    "}\n";

// Follows the tables down through find, which answers a pointer to the value. This also shows that
// the [1] and [2] comments are only comments: the two loot records get their indices from their
// positions.
TEST(LuaReaderTest, ReadsTheGamesLayout) {
  auto result = parse(kSaved, kWanted);
  ASSERT_TRUE(result) << result.error().message;
  const LuaTable& a = result->at("A").table();
  const LuaValue* character = a.strings.find("characters")->table().strings.find("Player-1-0ABC");
  ASSERT_NE(character, nullptr);
  EXPECT_EQ(character->table().strings.find("note")->text(), "two\nlines and a \"quote\" \\ done");
  EXPECT_EQ(character->table().strings.find("gold")->number(), 12.5);
  const LuaTable& loot = a.strings.find("streams")->table().strings.find("loot")->table();
  ASSERT_EQ(loot.numbers.size(), 2u);
  EXPECT_EQ(loot.numbers.begin()->first, 1.0);
  // Keys come out in byte order, at, id, roll, seq, and not in the order of the source.
  EXPECT_EQ(canonical(*loot.numbers.find(2)),
            "{s2:at=n1700000060;s2:id=s21:loot:0000000000000002;s4:roll={n1=n98;n2=n12;};s3:seq=n2;}");
  EXPECT_EQ(canonical(result->at("B")), "{s5:lines={n1=s18:[12:00] a sim code;};}");
}

// A file caught while the game writes it is cut somewhere: it must be refused,
// or read whole; a table is never answered with part of its entries.
TEST(LuaReaderTest, ACutFileIsRefusedOrReadWhole) {
  auto whole = parse(kSaved, kWanted);
  ASSERT_TRUE(whole);
  const std::string a = canonical(whole->at("A"));
  const std::string b = canonical(whole->at("B"));
  // The index of the line break after A's closing brace, so a cut exactly here still holds all of
  // A.
  const std::size_t a_end = kSaved.find("\nB = {");
  std::size_t refused = 0;
  for (std::size_t cut = 0; cut < kSaved.size(); ++cut) {
    auto result = parse(std::string_view(kSaved).substr(0, cut), kWanted);
    if (!result) {
      ++refused;
      continue;
    }
    std::string read = canonical(*result);
    // Before this point only cuts 0 and 1 can be read, the first holding nothing and the second
    // only the line break that opens the source; both answer no globals.
    if (cut < a_end) {
      EXPECT_EQ(read, "") << "cut at " << cut;
    } else if (cut < kSaved.size() - 1) {
      // Only two cuts are read here, with and without the line break before B. From the B onward
      // the second statement is unfinished and the whole file is refused, so A is not answered
      // alone.
      EXPECT_EQ(read, "A=" + a + "\n") << "cut at " << cut;
    } else {
      EXPECT_EQ(read, "A=" + a + "\nB=" + b + "\n") << "cut at " << cut;
    }
  }
  // Only cuts in the white space around the two statements can be read.
  EXPECT_EQ(refused, kSaved.size() - 5);
}

TEST(LuaReaderTest, RandomCutsOfALargeFileAreRefusedOrReadWhole) {
  std::string source = "A = {\n";
  for (int i = 1; i <= 1000; ++i) {
    source += "\t{ [\"id\"] = \"loot:" + std::to_string(i) + "\", [\"seq\"] = " + std::to_string(i) +
              ", [\"at\"] = 1.5e9, [\"tags\"] = { \"a\", \"b\", [10] = true } }, -- [" + std::to_string(i) +
              "]\n";
  }
  source += "}\n";
  auto whole = parse(source, kWanted);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->at("A").table().numbers.size(), 1000u);
  std::mt19937 random(7);
  // The last two bytes are the closing brace and a line break, so a cut of at most size - 2 always
  // loses the brace, and one of at least 1 keeps the A. No cut in this range can be read.
  std::uniform_int_distribution<std::size_t> offset(1, source.size() - 2);
  for (int round = 0; round < 200; ++round) {
    std::size_t cut = offset(random);
    auto result = parse(std::string_view(source).substr(0, cut), kWanted);
    EXPECT_FALSE(result) << "cut at " << cut;
  }
}

TEST(LuaTableTest, InsertFieldKeepsTheOrdersAndRemovesOnNil) {
  LuaTable table;
  insert_field(table, LuaText("b"), LuaValue(1.0));
  insert_field(table, LuaText("a long key that lives on the heap"), LuaValue("v"));
  insert_field(table, LuaText("A"), LuaValue(true));
  insert_field(table, 2.0, LuaValue(2.0));
  // The key is given with a minus sign and must be stored as plain zero, or a later look at its
  // sign would tell two equal keys apart.
  insert_field(table, -0.0, LuaValue(0.0));
  insert_field(table, -1.5, LuaValue(3.0));
  insert_field(table, true, LuaValue(1.0));
  insert_field(table, false, LuaValue(0.0));
  // A NaN key leaves the table as it was: the expected text below has no entry for it.
  insert_field(table, std::nan(""), LuaValue(9.0));
  insert_field(table, LuaText("b"), LuaValue("replaced"));
  EXPECT_EQ(canonical(LuaValue(table)),
            "{s1:A=b1;s33:a long key that lives on the "
            "heap=s1:v;s1:b=s8:replaced;n-1.5=n3;n0=n0;n2=n2;b0=n0;b1=n1;}");
  // Number keys are in numeric order, -1.5, 0, 2, so the entry at index 1 is the zero.
  EXPECT_FALSE(std::signbit(table.numbers.begin()[1].first));
  // An empty optional removes the field. The key 0.0 removes what was stored under -0.0, and
  // removing a key that is not there changes nothing.
  insert_field(table, LuaText("b"), std::nullopt);
  insert_field(table, 0.0, std::nullopt);
  insert_field(table, true, std::nullopt);
  insert_field(table, LuaText("missing"), std::nullopt);
  EXPECT_EQ(canonical(LuaValue(table)),
            "{s1:A=b1;s33:a long key that lives on the heap=s1:v;n-1.5=n3;n2=n2;b0=n0;}");
  EXPECT_EQ(table.strings.find("A")->boolean(), true);
  EXPECT_EQ(table.numbers.find(2.0)->number(), 2.0);
  EXPECT_FALSE(table.strings.contains("b"));
}

TEST(LuaTableTest, ValuesCopyDeeplyAndCompareByContent) {
  auto result = parse("A = {x = {y = 'a text longer than fourteen bytes', [1] = 2}, 'z'}", kWanted);
  ASSERT_TRUE(result);
  LuaValue original = result->at("A");
  LuaValue copy = original;
  EXPECT_EQ(copy, original);
  // Changes a text two tables down in the copy. The original must keep its own, which a copy that
  // shared inner tables would break.
  copy.table().strings.find("x")->table().strings.insert_or_assign(LuaText("y"), LuaValue("changed"));
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.table().strings.find("x")->table().strings.find("y")->text(),
            "a text longer than fourteen bytes");
  LuaValue moved = std::move(copy);
  EXPECT_EQ(moved.table().strings.find("x")->table().strings.find("y")->text(), "changed");
  // Assigns over a value that already holds a table, the case where the old content has to be
  // released and the new one copied.
  moved = original;
  EXPECT_EQ(moved, original);
  EXPECT_EQ(LuaValue(1.0), LuaValue(1.0));
  // Values of different kinds are unequal whatever they hold, and a NaN value is unequal even to
  // another NaN, as with plain doubles.
  EXPECT_NE(LuaValue(1.0), LuaValue(true));
  EXPECT_NE(LuaValue("1"), LuaValue(1.0));
  EXPECT_NE(LuaValue(std::nan("")), LuaValue(std::nan("")));
}

// The reader keeps a table's entries in the table's own block and shares equal
// long texts; neither may show: a table moved out of its value, a map that
// grows, and copies all outlive the parse result (AddressSanitizer watches).
TEST(LuaTableTest, ReadTablesAndTextsOutliveTheirResult) {
  // Long enough not to fit the short form that holds up to fourteen bytes, and used three times in
  // the source, so that the texts can be shared.
  const std::string link = "|cffa335ee|Hitem:19019::::::::60:::::|h[Thunderfury]|h|r";
  auto result =
      parse("A = {x = {'" + link + "', '" + link + "', k = 1}, y = 2, z = '" + link + "'}", kWanted);
  ASSERT_TRUE(result);
  // Takes the table out of its value before any copy is made, so what follows works on the moved
  // table and not on the result.
  LuaTable moved = std::move(result->at("A").table());
  ASSERT_TRUE(moved.strings.contains("z"));
  LuaValue text_copy = *moved.strings.find("z");
  LuaValue inner_copy = *moved.strings.find("x");
  result = parse("", kWanted);  // the first result is gone
  EXPECT_EQ(text_copy.text(), link);
  EXPECT_EQ(canonical(inner_copy), "{s1:k=n1;n1=s" + std::to_string(link.size()) + ":" + link + ";n2=s" +
                                       std::to_string(link.size()) + ":" + link + ";}");
  // Growing and shrinking maps that still lie in the block they were read into.
  LuaTable& x = *moved.strings.find("x")->if_table();
  // The new keys go before and after the existing k, so the map must grow at both ends and stay
  // sorted.
  x.strings.insert_or_assign(LuaText("a"), LuaValue("first"));
  x.strings.insert_or_assign(LuaText("zz"), LuaValue("last"));
  // Removing index 1 does not renumber the list: the second item stays under key 2.
  EXPECT_TRUE(x.numbers.erase(1.0));
  EXPECT_EQ(canonical(LuaValue(x)),
            "{s1:a=s5:first;s1:k=n1;s2:zz=s4:last;n2=s" + std::to_string(link.size()) + ":" + link + ";}");
  EXPECT_TRUE(moved.strings.erase("y"));
  EXPECT_FALSE(moved.strings.contains("y"));
  LuaTable copy = moved;
  EXPECT_EQ(copy, moved);
}

// A reading carves its tables out of shared chunks of memory: tables kept from
// the first and the last chunk outlive all the others, and every chunk is
// freed with its last table (LeakSanitizer watches).
TEST(LuaTableTest, TablesKeptFromManyChunksOutliveTheRest) {
  std::string source = "A = {";
  for (int i = 1; i <= 40000; ++i) source += "{[\"a\"] = " + std::to_string(i) + ", [\"b\"] = 'x'},";
  source += "}";
  auto result = parse(source, kWanted);
  ASSERT_TRUE(result);
  LuaTable& items = result->at("A").table();
  ASSERT_EQ(items.numbers.size(), 40000u);
  // Each value is moved out on its own, so after the next parse replaces the result nothing else
  // of that reading is held.
  LuaValue first = std::move(*items.numbers.find(1.0));
  LuaValue last = std::move(*items.numbers.find(40000.0));
  result = parse("", kWanted);
  EXPECT_EQ(canonical(first), "{s1:a=n1;s1:b=s1:x;}");
  EXPECT_EQ(canonical(last), "{s1:a=n40000;s1:b=s1:x;}");
  // This table was read with text keys only, so the insertion gives it a first number key long
  // after its reading ended.
  first.table().numbers.insert_or_assign(1.0, LuaValue(true));
  EXPECT_EQ(canonical(first), "{s1:a=n1;s1:b=s1:x;n1=b1;}");
}

// A list of items long enough that the reader builds its table where it kept
// the items: every item in place, the table copied, moved out and freed with
// its value (LeakSanitizer watches), beside lists that end with nil or hold a
// keyed field and are built the usual way.
TEST(LuaTableTest, LongListsOfItemsKeepEveryItem) {
  constexpr int kItems = 100000;
  // Odd places hold numbers and even ones one of five long texts, so neighbours differ in kind and
  // an item moved by one place shows. Place 2 holds the text ending in 2, and place 100000 the one
  // ending in 0.
  auto item = [](int i) {
    return i % 2 ? std::to_string(i) : "'a text longer than fourteen " + std::to_string(i % 5) + "'";
  };
  std::string list;
  for (int i = 1; i <= kItems; ++i) list += item(i) + ", ";
  // The three lists differ only in their end: A has nothing more, B a nil that takes index 100001
  // and stores nothing, C a text key. All three must hold the same 100000 items.
  auto result = parse("A = {" + list + "} B = {" + list + "nil} C = {" + list + "x = 1}", kWanted);
  ASSERT_TRUE(result);
  for (std::string_view name : kWanted) {
    SCOPED_TRACE(name);
    const LuaTable& items = result->at(std::string(name)).table();
    ASSERT_EQ(items.numbers.size(), std::size_t{kItems});
    EXPECT_EQ(items.strings.size(), name == "C" ? 1u : 0u);
    // Looks at both ends, where an item lost or shifted while the list grows would show.
    for (int i : {1, 2, 3, 10, kItems - 1, kItems}) {
      const LuaValue* value = items.numbers.find(i);
      ASSERT_NE(value, nullptr) << i;
      EXPECT_EQ(i % 2 ? "n" + std::to_string(i) : "s29:a text longer than fourteen " + std::to_string(i % 5),
                canonical(*value));
    }
  }
  LuaValue copy = result->at("A");
  EXPECT_EQ(copy, result->at("A"));
  LuaTable taken = std::move(result->at("A").table());
  // Drops the reading while the moved table and the copy live on; comparing them reads every item
  // of both again.
  result = parse("", kWanted);
  EXPECT_EQ(taken, copy.table());
}

// An empty table costs its cell alone: a budget that holds ten thousand `{}`
// at 100 bytes each does not hold as many `{1}`.
TEST(LuaBudgetTest, EmptyTablesCostTheirCellAlone) {
  constexpr std::size_t kItems = 10000;
  const std::string_view wanted[] = {"A"};
  // The budget comes to 100 bytes an item, 1000000 in all. An empty table and a one-byte text fit
  // into that, while a table with a single number does not.
  const struct {
    std::string_view item;
    bool fits;
  } cases[] = {{"{}", true}, {"{1}", false}, {"'x'", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    std::string source = "A = {";
    for (std::size_t i = 0; i < kItems; ++i) (source += c.item) += ',';
    source += "}";
    auto result = parse(source, wanted, kItems * 100);
    EXPECT_EQ(result.ok(), c.fits);
    if (!result) {
      EXPECT_TRUE(result.error().too_large);
      EXPECT_EQ(result.error().message, "the file's values take more memory than its reading may use");
    }
    // The same source is read without a budget, so a refusal above comes from the memory limit and
    // not from the text.
    EXPECT_TRUE(parse(source, wanted, kNoBudget).ok());
  }
}

// The empty tables of a reading share one table; changing one changes no other.
TEST(LuaBudgetTest, AChangedEmptyTableIsItsOwn) {
  auto result = parse("A = {{}, {}} B = {}", kWanted);
  ASSERT_TRUE(result);
  LuaTable& items = result->at("A").table();
  // Writes into the first empty table only. The second, the one in B and a copy made afterwards
  // must all stay empty.
  items.numbers.find(1.0)->table().strings.insert_or_assign("k", LuaValue(1.0));
  const LuaValue copy = *items.numbers.find(2.0);
  EXPECT_EQ(canonical(result->at("A")), "{n1={s1:k=n1;};n2={};}");
  EXPECT_TRUE(result->at("B").table().empty());
  EXPECT_TRUE(copy.table().empty());
  // A later reading must also get an empty table, which shows that the change did not reach
  // whatever is shared.
  auto again = parse("C = {}", {"C"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->at("C").table().empty());
}

// Long texts are shared by reference counts; copies and their ends on several
// threads at once must neither free a text early nor leak it.
TEST(LuaValueConcurrencyTest, SharedTextsCopyOnManyThreads) {
  std::string source = "A = {";
  for (int i = 0; i < 200; ++i) source += "'a shared text longer than fourteen bytes', ";
  source += "}";
  auto result = parse(source, kWanted);
  ASSERT_TRUE(result);
  const LuaValue& shared = result->at("A");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads only read the shared value through the reference; what they change is the count
    // behind its texts. The result outlives them because they are joined before the test returns.
    threads.emplace_back([&shared] {
      for (int round = 0; round < 50; ++round) {
        // Each round copies the whole table and then each text once more, and all of these end
        // within the round, so counts rise and fall on four threads at once.
        LuaValue copy = shared;
        for (const auto& [key, item] : copy.table().numbers) {
          LuaValue text = item;
          // A failed ASSERT returns from the function it stands in, here the thread's own, so the
          // other threads go on and the join below still ends.
          ASSERT_EQ(text.text().size(), 40u);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared.table().numbers.size(), 200u);
}

}  // namespace
}  // namespace tessary::sync::lua
