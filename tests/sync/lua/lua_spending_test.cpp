// A reading that spends its input gives back the bytes it has read past; its
// answer, errors and their places included, must be the one an ordinary
// reading gives. The give-back here overwrites what it is given, so that a
// reading that looked at those bytes again would read other values, or count
// other lines, and the steps are a few bytes, so that small sources cross many.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/saved_variables.h"
#include "sync/lua/lua_canonical.h"
#include "sync/lua/reader.h"
#include "sync/saved/saved.h"

namespace tessary::sync::lua {
namespace {

using testing::canonical;

const std::vector<std::string_view> kWanted = {"A", "B", "C"};

// Constructors opened on lines of their own, then closed on the last.
std::string nested_on_lines(std::size_t depth) {
  std::string out = "A = {\n";
  for (std::size_t i = 0; i < depth; ++i) out += "{\n";
  return out + std::string(depth, '}');
}

std::string many_records(std::size_t count) {
  std::string out = "A = {";
  for (std::size_t i = 0; i < count; ++i) out += "{x = 'a repeated long text', y = {true, false}}, ";
  return out + "}";
}

// Line breaks: bytes given back and then counted again would move every place.
const char* overwrite(const char* from, const char* to) {
  std::memset(const_cast<char*>(from), '\n', static_cast<std::size_t>(to - from));
  return to;
}

std::string outcome(const Result<LuaGlobals, LuaError>& result) {
  if (!result) {
    const LuaError& e = result.error();
    return "error: " + e.message + " at " + std::to_string(e.line) + ":" + std::to_string(e.column) +
           (e.too_large ? " (too large)" : "");
  }
  return canonical(*result);
}

std::string read_plain(std::string_view source, std::size_t budget) {
  return outcome(parse(source, kWanted, budget));
}

std::string read_spent(std::string_view source, std::size_t budget, std::size_t step) {
  std::string bytes(source);
  return outcome(parse(bytes, kWanted, budget, Spending{.step = step, .give_back = overwrite}));
}

const std::vector<std::size_t> kSteps = {1, 2, 3, 5, 8, 64};

struct Case {
  std::string source;
  std::string expected;  // the ordinary reading's outcome
  std::size_t budget = kNoBudget;
};

void PrintTo(const Case& c, std::ostream* os) { *os << ::testing::PrintToString(c.source); }

class LuaSpendingTest : public ::testing::TestWithParam<Case> {};

TEST_P(LuaSpendingTest, AnswersAsTheOrdinaryReading) {
  const Case& c = GetParam();
  ASSERT_EQ(read_plain(c.source, c.budget), c.expected);
  for (std::size_t step : kSteps)
    EXPECT_EQ(read_spent(c.source, c.budget, step), c.expected) << "step " << step;
}

const std::string kLiterals = "SavedVariables hold only literal values";

INSTANTIATE_TEST_SUITE_P(
    Places, LuaSpendingTest,
    ::testing::Values(
        // The braces of open constructors, named long after the reading passed them.
        Case{"A = {\n  {1, 2},\n  {3, 4},\n", "error: an unfinished table at 1:5"},
        Case{"A = {\n x = {\r\n  y = {1,\r 2,\n", "error: an unfinished table at 3:7"},
        Case{"-- a comment\nA = {1, 2, {3, 4, {5, 6}}, 7,\n 8, 9, 10, 11,",
             "error: an unfinished table at 2:5"},
        Case{"A = {\n  {1, 2, 3, 4, 5, 6, 7, 8},\n  {1, 2, 3, 4, 5, 6, 7, 8},\n}",
             "error: the file's values take more memory than its reading may use at 2:3 (too large)", 200},
        Case{"A = {\n  {1, 2, 3, 4, 5, 6, 7, 8},\n  {1, 2, 3, 4, 5, 6, 7, 8},\n}",
             "error: the file's values take more memory than its reading may use at 3:3 (too large)", 400},
        Case{"A = {\n  {1, 2, 3, 4, 5, 6, 7, 8},\n  {1, 2, 3, 4, 5, 6, 7, 8},\n}",
             "error: the file's values take more memory than its reading may use at 1:5 (too large)", 700},
        // The brackets of keys whose value was read before the key was refused.
        Case{"A = {\n  [{\n 1, 2, 3 }] = 1 }", "error: a table cannot be a key here at 2:3"},
        Case{"A = {\n  [nil] = {\n 1,\n 2,\n 3 } }", "error: a table index is nil at 2:3"},
        Case{"A = {\n [0/0] = 1 }", "error: expected ']' after a key at 2:4"},
        Case{"A = {\n  ['\\255'] = 1,\n  ['\\255'] = {\n 1, 2 } }",
             "error: two keys decode to one string because they are not UTF-8 at 3:3"},
        // Lines of every kind, with a step of one byte landing between "\r" and "\n".
        Case{"A = {1,\r\n2,\r\n3,\r4,\n\r5,\r\n\r\n6, x}", "error: " + kLiterals + " at 8:4"},
        Case{"A = {1,\n\n\n\r\r\r2, 'three', [[\nfour\r\n]], x = 5} B = {C}",
             "error: " + kLiterals + " at 9:17"},
        Case{"A = " + std::string(201, '{'), "error: tables nested too deep at 1:205"},
        Case{nested_on_lines(199) + ",", "error: an unfinished table at 1:5"},
        Case{"A = {1, 2, 3} + 1", "error: SavedVariables hold only literal values, not expressions at 1:15"},
        // Read values: the names of globals and keys outlive the bytes they were read from.
        Case{"A = {1, 2, 3, 4, 5, 6, 7, 8, 9}",
             "A={n1=n1;n2=n2;n3=n3;n4=n4;n5=n5;n6=n6;n7=n7;n8=n8;n9=n9;}\n"},
        Case{"Z = {1, 2, 3}\nA = {x = {1, 2}, [\"a key longer than fourteen\"] = 'a text longer than "
             "fourteen'}\n"
             "B = {[[\nlong\r\n]], \"\\65\\66\"} B = {B = 1}",
             "A={s26:a key longer than fourteen=s27:a text longer than fourteen;s1:x={n1=n1;n2=n2;};}\n"
             "B={s1:B=n1;}\n"},
        Case{many_records(30) + "\nA = nil\nC = 1", "C=n1\n"}));

// A file cut anywhere is refused somewhere or read: at every cut, as the
// ordinary reading answers.
TEST(LuaSpendingCutTest, EveryCutAnswersAsTheOrdinaryReading) {
  const std::string source =
      "A = {\r\n"
      "\t[\"loot\"] = {\n"
      "\t\t{ [\"id\"] = \"loot:0001\", [\"at\"] = 1.5e9, [\"by\"] = \"a character's long key\" }, -- [1]\n"
      "\t\t{ id = 'loot:0002', tags = { \"a\", \"b\", [10] = true }, [ [[key]] ] = -2 },\r"
      "\t},\n"
      "\t[\"lines\"] = { [[first\r\nsecond]], \"\\\"quoted\\\"\\n\", --[==[ a comment ]==] 0x1F, },\n"
      "}\n"
      "B = { [1] = { [2] = { [3] = {} } }, 'x' }\n";
  for (std::size_t cut = 0; cut <= source.size(); ++cut) {
    const std::string_view part = std::string_view(source).substr(0, cut);
    const std::string expected = read_plain(part, kNoBudget);
    for (std::size_t step : {1, 7, 40}) {
      EXPECT_EQ(read_spent(part, kNoBudget, step), expected) << "cut at " << cut << ", step " << step;
    }
  }
}

// The pages of a large input go back to the system, and what is left of them
// reads as the system answers (zeros): the answer does not depend on them.
TEST(LuaSpendingCutTest, GivingBackRealPagesKeepsTheAnswer) {
  std::string source = "A = {\n";
  for (int i = 1; i <= 20000; ++i) {
    source += "\t{ [\"id\"] = \"loot:" + std::to_string(i) + "\", [\"seq\"] = " + std::to_string(i) +
              ", [\"by\"] = \"Somebody-Somewhere\" },\n";
  }
  source += "\t{ [\"id\"] = oops },\n}\n";
  const std::string expected = read_plain(source, kNoBudget);
  ASSERT_EQ(expected, "error: SavedVariables hold only literal values at 20002:13");
  std::string bytes = source;
  EXPECT_EQ(outcome(parse(bytes, kWanted, kNoBudget, Spending{.step = 4096})), expected);
  const std::string whole = source.substr(0, source.rfind("\t{ [\"id\"] = oops"));
  std::string more = whole + "}\n";
  EXPECT_EQ(outcome(parse(more, kWanted, kNoBudget, Spending{.step = 4096})),
            read_plain(whole + "}\n", kNoBudget));
}

}  // namespace
}  // namespace tessary::sync::lua

namespace tessary::sync::saved {
namespace {

const char* overwrite(const char* from, const char* to) {
  std::memset(const_cast<char*>(from), '\n', static_cast<std::size_t>(to - from));
  return to;
}

std::string outcome(const Result<SavedData, SavedRefusal>& read) {
  if (read)
    return "kept " + std::to_string(read->streams.size()) + " streams, left out " +
           std::to_string(read->left_out.size());
  if (const auto* unreadable = std::get_if<refusal::Unreadable>(&read.error())) {
    return "unreadable: " + unreadable->error.message + " at " + std::to_string(unreadable->error.line) +
           ":" + std::to_string(unreadable->error.column);
  }
  return "refused " + std::to_string(read.error().index());
}

// The saved-data read of a spent file keeps and leaves out what the ordinary
// one does, and refuses what it refuses, at the same place.
TEST(SavedSpendingTest, ReadsAsTheOrdinaryRead) {
  const std::string file = test::generate_saved_variables(256 << 10, 5);
  const std::vector<std::string> sources = {file, file.substr(0, file.size() / 2),
                                            file.substr(0, file.size() - 3)};
  for (const std::string& source : sources) {
    const auto expected = read(source, 0);
    for (std::size_t step : {std::size_t{1}, std::size_t{4096}}) {
      std::string bytes = source;
      const lua::Spending spending{.step = step, .give_back = overwrite};
      const auto spent = read(bytes, 0, read_budget(bytes.size()), &spending);
      EXPECT_EQ(outcome(spent), outcome(expected)) << source.size() << " bytes, step " << step;
      EXPECT_TRUE(spent ? expected && *spent == *expected : !expected && spent.error() == expected.error());
    }
  }
}

}  // namespace
}  // namespace tessary::sync::saved
