/*
 * Checks how version texts are parsed and ranked. parse_version gives a value for a strict
 * semantic version within the length limit and an empty result otherwise, and compare ranks two
 * values that parsed. The parts are read as text, so a number has no upper bound other than the
 * length of the whole version.
 */
#include "platform/updater_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::platform::updater {
namespace {

TEST(UpdaterVersionTest, ReadsOnlyStrictSemanticVersions) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"1.0.2", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.1.0-alpha", true},
      {"1.1.0-alpha.1", true},
      {"1.1.0-0.3.7", true},
      {"1.1.0-x.7.z.92", true},
      {"1.1.0-x-y-z.--", true},
      {"1.1.0+build.5", true},
      {"1.1.0-rc.1+build.005", true},  // build identifiers may start with 0
      {"1.1.0+20240101", true},
      {"99999999999999999999999999999.0.0", true},  // no number is too large
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"1.2.3\n", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-01", false},  // numeric pre-release identifiers carry no leading zero
      {"1.2.3-", false},
      {"1.2.3+", false},
      {"1.2.3-alpha..1", false},
      {"1.2.3-alpha.", false},
      {"1.2.3+build..1", false},
      {"1.2.3-alpha_1", false},
      {"1.2.3+a+b", false},
      {"1.2.3/../x", false},
      {"-1.2.3", false},
      {"1.2.-3", false},
      {"1..3", false},
      {"1.2.3-\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    // The text is printed in quotes because some cases differ from a valid version only by a blank
    // or a line break at one end.
    EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << '"' << c.text << '"';
  }
}

TEST(UpdaterVersionTest, RefusesTextsLongerThan64Characters) {
  // The prefix "1.0.0-" has 6 characters and the 58 letters bring it to 64. The assertion ties
  // that sum to kLongestVersion, so a changed limit stops the test here instead of moving the
  // boundary away from the two checks below.
  const std::string at_most = "1.0.0-" + std::string(58, 'a');
  ASSERT_EQ(at_most.size(), kLongestVersion);
  EXPECT_TRUE(parse_version(at_most));
  EXPECT_FALSE(parse_version(at_most + "a"));
}

TEST(UpdaterVersionTest, ReadsTheParts) {
  auto version = parse_version("12.0.3-rc.1+linux.7");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, "12");
  EXPECT_EQ(version->minor, "0");
  EXPECT_EQ(version->patch, "3");
  // The pre-release part is split at its dots, while the build part stays one text, without its
  // plus sign.
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(version->build, "linux.7");
}

// Each version is older than the next.
TEST(UpdaterVersionTest, OrdersByPrecedence) {
  // Neighbours differ by one rule at a time: a longer identifier list beats its own beginning,
  // numbers come before words, and "beta.2" comes before "beta.11" because 2 < 11, although as
  // text it would sort after it.
  const std::vector<std::string> ascending = {
      "0.9.9",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.0.10",
      "1.2.0",
      "1.10.0",
      "2.0.0",
      "10.0.0",
      "18446744073709551616.0.0",  // past 64 bits
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto older = parse_version(ascending[i]);
    auto newer = parse_version(ascending[i + 1]);
    ASSERT_TRUE(older && newer) << ascending[i] << " " << ascending[i + 1];
    // Both directions are checked, since a compare that ignored the order of its arguments could
    // pass one of them.
    EXPECT_EQ(compare(*older, *newer), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(*newer, *older), std::strong_ordering::greater)
        << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(UpdaterVersionTest, BuildPartHasNoPrecedence) {
  auto a = parse_version("1.1.0+a");
  auto b = parse_version("1.1.0+b");
  auto plain = parse_version("1.1.0");
  ASSERT_TRUE(a && b && plain);
  // Equal here means equal rank, not equal text, so a caller can't use compare to tell two builds
  // apart.
  EXPECT_EQ(compare(*a, *b), std::strong_ordering::equal);
  EXPECT_EQ(compare(*a, *plain), std::strong_ordering::equal);
}

}  // namespace
}  // namespace tessary::platform::updater
