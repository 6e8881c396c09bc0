/*
 * Checks how read_index turns the text of a releases list into records, and what it reports when
 * it refuses one. A table pairs each text with the expected records or with a part of the error.
 * Two further tests pin whole messages with their positions and the refusal of deep nesting.
 * Reading is strict about the known keys and lenient about others.
 */
#include "addon/releases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary::addon {
namespace {

struct ListCase {
  const char* text;
  // An empty vector means a readable list without releases. The cases spell out its type because a
  // bare {} would give an empty optional, which means unreadable.
  std::optional<std::vector<Release>> releases;  // none: unreadable
  const char* error = "";                        // a part of the error, when unreadable
};

TEST(ReleasesTest, ReadsTheListStrictly) {
  const std::vector<Release> two = {{"2.1.0-beta", true}, {"2.0.3", false}};
  // The index and each record may be an object or an array read by position. In the second case
  // the outermost array is the index, the next its releases, and the innermost ones are records
  // with tag before prerelease. Such arrays must have the exact length. After the top-level value
  // only whitespace may follow.
  const ListCase cases[] = {
      {R"({"releases": [{"tag": "2.1.0-beta", "prerelease": true}, {"tag": "2.0.3", "prerelease": false}]})",
       two},
      {R"([[["2.1.0-beta", true], ["2.0.3", false]]])", two},
      {R"({"releases": [["2.1.0-beta", true], {"prerelease": false, "tag": "2.0.3"}]})", two},
      {R"({"releases": []})", std::vector<Release>{}},
      {" \r\n\t{\"releases\": []}\n ", std::vector<Release>{}},
      // Keys not in the records are passed over, however they are made.
      {R"({"v": 2, "releases": [{"tag": "2.0.3", "notes": {"a": [1, {"b": null}]}, "prerelease": false}],
          "releases2": [1]})",
       std::vector<Release>{{"2.0.3", false}}},
      {R"({"releases": [{"tag": "2.0.3", "x": 1, "x": 2, "prerelease": false}]})",
       std::vector<Release>{{"2.0.3", false}}},
      {R"({"releases": [{"tag": "2.0.3"}]})", std::nullopt, "missing field `prerelease`"},
      {R"({"releases": [{"prerelease": true}]})", std::nullopt, "missing field `tag`"},
      {R"({"releases": [{"tag": "2.0.3", "prerelease": false, "tag": "2.0.4"}]})", std::nullopt,
       "duplicate field `tag`"},
      {R"({"releases": [{"tag": "2.0.3", "prerelease": false, "prerelease": true}]})", std::nullopt,
       "duplicate field `prerelease`"},
      {R"({"releases": [], "releases": []})", std::nullopt, "duplicate field `releases`"},
      {R"({})", std::nullopt, "missing field `releases`"},
      {R"({"releases": [{"tag": 2, "prerelease": false}]})", std::nullopt,
       "invalid type: integer `2`, expected a string"},
      {R"({"releases": [{"tag": "2", "prerelease": "no"}]})", std::nullopt, "expected a boolean"},
      {R"({"releases": [["2.0.3"]]})", std::nullopt,
       "invalid length 1, expected struct Release with 2 elements"},
      {R"({"releases": [["2.0.3", false, 1]]})", std::nullopt, "expected struct Release with 2 elements"},
      {R"({"releases": ["2.0.3"]})", std::nullopt, "expected struct Release"},
      {R"({"releases": {}})", std::nullopt, "invalid type: map, expected a sequence"},
      {R"([])", std::nullopt, "invalid length 0, expected struct Index with 1 element"},
      {R"([[], []])", std::nullopt, "expected struct Index with 1 element"},
      {R"("releases")", std::nullopt, "expected struct Index"},
      {R"({"releases": []} x)", std::nullopt, ""},
      {R"({"releases": []}{})", std::nullopt, ""},
      {R"({"releases": [})", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto index = read_index(c.text);
    if (c.releases) {
      // Stops before the next line reads a list that is not there. It also ends the test, so later
      // cases do not run.
      ASSERT_TRUE(index.ok()) << index.error();
      EXPECT_EQ(index->releases, *c.releases);
    } else {
      ASSERT_FALSE(index.ok());
      // The part may stand anywhere in the message, so the table need not give positions.
      EXPECT_NE(index.error().find(c.error), std::string::npos) << index.error();
      EXPECT_TRUE(index.error().starts_with("the releases list: ")) << index.error();
    }
  }
}

TEST(ReleasesTest, SaysWhereTheListWentWrong) {
  auto index = read_index("{\"releases\": [\n  {\"tag\": \"2.0.3\", \"tag\": \"x\"}]}");
  ASSERT_FALSE(index.ok());
  // Lines and columns count from 1. Column 24 is the closing quote of the second "tag", so the
  // repeat is reported before its value is read.
  EXPECT_EQ(index.error(), "the releases list: duplicate field `tag` at line 2, column 24");
  // The space is column 1 and 17 fills columns 2 and 3, so the position is that of the last digit.
  EXPECT_EQ(read_index("{\"releases\": [[\n 17, true]]}").error(),
            "the releases list: invalid type: integer `17`, expected a string at line 2, column 3");
}

TEST(ReleasesTest, RefusesAValueNestedBeyondTheDepthLimitInsteadOfWalkingIt) {
  // The nesting sits under an unknown key ahead of releases, which shows that the limit also holds
  // for values that are passed over.
  const std::string deep =
      R"({"x": )" + std::string(100'000, '[') + std::string(100'000, ']') + R"(, "releases": []})";
  auto index = read_index(deep);
  ASSERT_FALSE(index.ok());
  EXPECT_NE(index.error().find("nested too deeply"), std::string::npos) << index.error();
  // Forty arrays inside the outer object are still accepted, so the limit must not drop below
  // that.
  const std::string shallow =
      R"({"x": )" + std::string(40, '[') + std::string(40, ']') + R"(, "releases": []})";
  EXPECT_TRUE(read_index(shallow).ok());
}

}  // namespace
}  // namespace tessary::addon
