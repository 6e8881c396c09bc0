/*
 * Runs the build table parsing against inputs held in memory, with no disk access. Each test is a
 * list of inputs and expected answers walked by one loop, and the checks are EXPECTs, so one
 * failing row does not hide the rows after it. The tests build on one another in meaning: rows are
 * ranked by the numbers their version splits into, and the interface number made from a version is
 * what the supported range is tested with.
 */
#include "game/build_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary::game {
namespace {

constexpr std::string_view kHeader = "Branch!STRING:0|Active!DEC:1|Version!STRING:0|Product!STRING:0\n";

struct VersionCase {
  const char* name;
  std::string table;
  std::string product;
  // Empty where no row qualifies or where a needed column is absent from the header.
  std::optional<std::string> version;
};

TEST(BuildInfoTest, VersionOfAProduct) {
  const std::string h(kHeader);
  const std::vector<VersionCase> cases = {
      {"one active row", h + "eu|1|1.61.0.1|wow\n", "wow", "1.61.0.1"},
      {"blank lines before the header", "\n  \t\n\r\n" + h + "eu|1|1.61.0.1|wow\n", "wow", "1.61.0.1"},
      {"crlf line endings", "Active|Version|Product\r\n1|1.2|wow\r\n", "wow", "1.2"},
      {"header without Version", "Active|Product\n1|wow\n", "wow", std::nullopt},
      {"header without Active", "Version|Product\n1.2|wow\n", "wow", std::nullopt},
      {"10 is greater than 7 as a number", h + "eu|1|1.15.10.1|wow\neu|1|1.15.7.1|wow\n", "wow", "1.15.10.1"},
      {"equal as numbers: the later row", h + "eu|1|01.2|wow\neu|1|1.2|wow\n", "wow", "1.2"},
      {"equal as numbers: the later row, reversed", h + "eu|1|1.2|wow\neu|1|01.2|wow\n", "wow", "01.2"},
      {"a prefix is smaller", h + "eu|1|1.2.0|wow\neu|1|1.2|wow\n", "wow", "1.2.0"},
      {"7a counts as 0", h + "eu|1|1.7a|wow\neu|1|1.0|wow\n", "wow", "1.0"},
      {"inactive rows are no candidates", h + "eu|0|9.0|wow\neu|1|1.0|wow\n", "wow", "1.0"},
      {"active 1 followed by a space", h + "eu|1 |1.0|wow\n", "wow", "1.0"},
      {"active true is not active", h + "eu|true|1.0|wow\n", "wow", std::nullopt},
      {"product matched exactly", h + "eu|1|1.0|WOW\neu|1|2.0|wow_classic\n", "wow", std::nullopt},
      {"fields trimmed, unicode spaces too", h + "eu|\u00a01\u3000|  1.5 |\twow \n", "wow", "1.5"},
      {"a short row is passed over", h + "eu|1|3.0\neu|1|1.0|wow\n", "wow", "1.0"},
      {"the first of two same-named columns", "Active|Version|Product|Version\n1|1.0|wow|9.0\n", "wow",
       "1.0"},
      {"column types after ! ignored, names trimmed", " Active !DEC| Version!X |Product\n1|4.5|wow\n", "wow",
       "4.5"},
      {"empty table", "", "wow", std::nullopt},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_version(c.table, c.product), c.version);
  }
}

// A part that is no 32-bit number becomes 0 and is not dropped, so later parts keep their places:
// 1..2 gives 1, 0, 2. The largest accepted part is 4294967295; one more gives 0. Empty text still
// yields one part, and a leading plus is allowed before digits.
TEST(BuildInfoTest, VersionParts) {
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
      {"1.15.7.1", {1, 15, 7, 1}},
      {"+1.+2", {1, 2}},
      {"1.7a", {1, 0}},
      {"1. 2.-3", {1, 0, 0}},
      {"4294967295", {4294967295u}},
      {"4294967296.1", {0, 1}},
      {"", {0}},
      {"1..2", {1, 0, 2}},
      {"+", {0}},
  };
  for (const auto& [version, parts] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(version_parts(version), parts);
  }
}

// The number is first * 10000 + second * 100 + third, so 1.59.99 gives 10000 + 5900 + 99 = 15999.
// Unlike version_parts, a missing or unreadable part among the first three refuses the whole
// version. The arithmetic is modulo 2^32: 429497 * 10000 is 4294970000, which wraps to 2704.
TEST(BuildInfoTest, InterfaceNumber) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"1.60.0", 16000},
      {"1.59.99", 15999},
      {"1.69.99", 16999},
      {"1.70.0", 17000},
      {"1.60", std::nullopt},
      {"1.60.0.51234", 16000},
      {"1.60.0.x-y", 16000},  // parts after the third are not looked at
      {"1.60.7a", std::nullopt},
      {"+1.+60.+0", 16000},
      {"1.60.", std::nullopt},
      {"1..0", std::nullopt},
      {"-1.60.0", std::nullopt},
      {" 1.60.0", std::nullopt},
      {"1.60.4294967296", std::nullopt},
      {"429497.0.0", static_cast<std::uint32_t>(429497ull * 10000ull)},  // wraps
  };
  for (const auto& [version, number] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(interface_number(version), number);
  }
}

// Both ends belong to the range, 16000 and 16999, which are the numbers of 1.60.0 and 1.69.99. The
// values just outside guard against an off-by-one at either end.
TEST(BuildInfoTest, SupportedInterfaceRange) {
  EXPECT_FALSE(is_supported_interface(15999));
  EXPECT_TRUE(is_supported_interface(16000));
  EXPECT_TRUE(is_supported_interface(16999));
  EXPECT_FALSE(is_supported_interface(17000));
}

// One active row with a fitting product is enough, whatever the other rows hold. The match is
// case-sensitive and looks at what follows wow: t and _classic_era pass, -x and X do not. Active
// and Product must both be in the header.
TEST(BuildInfoTest, WorldOfWarcraftBuildTable) {
  const std::string h(kHeader);
  const std::vector<std::pair<std::string, bool>> cases = {
      {h + "eu|1|1.0|wow\n", true},
      {h + "eu|1|1.0|wowt\n", true},
      {h + "eu|1|1.0|wow_classic_era\n", true},
      {h + "eu|1|1.0|Wow\n", false},
      {h + "eu|1|1.0|wo\n", false},
      {h + "eu|1|1.0|wow-x\n", false},
      {h + "eu|1|1.0|wowX\n", false},
      {h + "eu|0|1.0|wow\n", false},
      {h + "eu|1|1.0|bna\neu|1|1.0|wow_beta\n", true},
      {"Active|Product\n1|wow\n", true},  // no Version needed
      {"Branch|Product\neu|wow\n", false},
      {"Active|Branch\n1|wow\n", false},
      {h, false},
  };
  for (const auto& [table, is_wow] : cases) {
    SCOPED_TRACE(table);
    EXPECT_EQ(is_wow_build_table(table), is_wow);
  }
}

// The product is the trimmed second line. The first line is skipped without a look at its text, so
// an empty one serves as well. A blank second line ends the search, and a name on the third is not
// used.
TEST(BuildInfoTest, FlavorProduct) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Product Flavor!STRING:0\nwow_classic\n", "wow_classic"},
      {"Product Flavor!STRING:0\r\n  wow \r\n", "wow"},
      {"Product Flavor!STRING:0\nwow\nwowt\n", "wow"},
      {"Product Flavor!STRING:0\n", std::nullopt},
      {"Product Flavor!STRING:0", std::nullopt},
      {"Product Flavor!STRING:0\n \t\nwow\n", std::nullopt},
      {"\nwow", "wow"},
      {"", std::nullopt},
  };
  for (const auto& [text, product] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(flavor_product(text), product);
  }
}

}  // namespace
}  // namespace tessary::game
