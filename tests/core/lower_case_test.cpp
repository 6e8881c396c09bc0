#include "core/lower_case.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace tessary {
namespace {

// Node's own answers at every edge of the lower-casing table, written by
// tools/gen_lower_case_table.mjs. The generator's exhaustive check covers every
// code point; this keeps the edges checked in every build.
TEST(LowerCaseTest, MatchesJavaScriptAtEveryTableEdge) {
  std::ifstream file(TESSARY_SOURCE_DIR "/tests/data/lower_case_samples.json");
  ASSERT_TRUE(file) << "missing lower_case_samples.json";
  const auto samples = nlohmann::json::parse(file);
  ASSERT_GT(samples.size(), 1000u);
  for (const auto& sample : samples) {
    const auto input = sample.at(0).get<std::string>();
    EXPECT_EQ(lower_case(input), sample.at(1).get<std::string>()) << ::testing::PrintToString(input);
  }
}

TEST(LowerCaseTest, CapitalSigmaIsFinalOnlyAfterACasedLetterAndBeforeNone) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // What String.prototype.toLowerCase answers for each.
  const Case cases[] = {
      {"ΑΣ", "ας"},
      {"ΑΣ.", "ας."},
      {"Σ", "σ"},
      {"ΑΣΑ", "ασα"},
      {"Α.Σ", "α.ς"},            // the dot is skipped backwards
      {"ΑΣ.txt", "ασ.txt"},      // and forwards
      {"ΑΣ .txt", "ας .txt"},    // a space is not skipped
      {"ΑΣ\u0301", "ας\u0301"},  // a combining mark is skipped
      {"ΑΣ\u0301Α", "ασ\u0301α"},
      {"Α\u0345Σ", "α\u0345ς"},  // cased and case-ignorable: skipped
      {"\u0345Σ", "\u0345σ"},    // so nothing cased precedes
      {"\u1D43Σ", "\u1D43σ"},    // a modifier letter likewise
      {"ΑΣΣ", "ασς"},
      {"1Σ", "1σ"},
      {"aΣ", "aς"},
      {"ΑΣ\uFFFD", "ας\uFFFD"},
      {"ΑΣ\\", "ας\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_case(c.input), c.expected) << c.input;
}

TEST(LowerCaseTest, SigmaContextReachesAcrossLongRunsOfIgnorableCharacters) {
  std::string marks;
  for (int i = 0; i < 2000; ++i) marks += "\u0301";
  EXPECT_EQ(lower_case("Α" + marks + "Σ" + marks), "α" + marks + "ς" + marks);
  EXPECT_EQ(lower_case("Α" + marks + "Σ" + marks + "Α"), "α" + marks + "σ" + marks + "α");
}

TEST(LowerCaseTest, FullMappingAndNoLanguageRules) {
  EXPECT_EQ(lower_case("İSTANBUL"), "i\u0307stanbul");
  EXPECT_EQ(lower_case("IıI"), "iıi");  // no Turkish dotless i
  EXPECT_EQ(lower_case("STRAẞE Straße"), "straße straße");
  EXPECT_EQ(lower_case("ÄΩЖ\u212A\U00010400"), "äωжk\U00010428");
  EXPECT_EQ(lower_case("plain ascii 123 ~"), "plain ascii 123 ~");
}

TEST(LowerCaseTest, InvalidBytesReadAsReplacementCharacters) {
  EXPECT_EQ(lower_case("A\xFF"
                       "B\xE2\x82"),
            "a\uFFFDb\uFFFD");
  // A Latin-1 capital is not guessed at, with or without a sigma elsewhere.
  EXPECT_EQ(lower_case("\xC4Σ"), "\uFFFDσ");
  EXPECT_EQ(lower_case("ΑΣ\xC4"), "ας\uFFFD");
}

}  // namespace
}  // namespace tessary
