// The inbox's JSON reader: what is JSON and what is not, integers apart from
// floats, repeated names kept in order, and levels beyond the kept ones read
// through and dropped.

#include "sync/inbox/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/inbox_json.h"

namespace tessary::sync::inbox {
namespace {

constexpr std::size_t kManyLevels = 64;

TEST(InboxJsonTest, WhatIsJson) {
  const struct {
    std::string text;
    bool json;
  } cases[] = {
      {"", false},
      {" \t\r\n", false},
      {"1", true},
      {" \t\r\n1 \t\r\n", true},
      {"1 x", false},
      {"{} {}", false},
      {"1\f", false},           // form feed is no JSON white space
      {"1\xC2\xA0", false},     // nor is a no-break space
      {"/* note */ 1", false},  // comments are not JSON
      {"1 // note", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"NaN", false},
      {"1e400", false},        // beyond a double
      {"\"\\ud800\"", false},  // a lone surrogate
      {"\"\\udc00\\ud800\"", false},
      {"\"\\ud83d\\ude00\"", true},  // a surrogate pair
      {"\"\xFF\"", false},           // not UTF-8
      {"\"\xC0\xAF\"", false},       // an overlong form
      {"\"a\tb\"", false},           // a raw control character
      {"\"\\u2028\"", true},
      {"[[[[[]]]]]", true},
      {"[[[[[1,]]]]]", false},  // broken below the kept levels is still broken
      {"[[[[[\"\\ud800\"]]]]]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text, 3).has_value(), c.json) << c.text;
  }
}

TEST(InboxJsonTest, NumbersKeepTheirKind) {
  const struct {
    std::string text;
    JsonValue expected;
  } cases[] = {
      {"0", JsonValue(0)},
      {"-0", JsonValue(0)},
      {"-0.0", JsonValue(-0.0)},
      {"42", JsonValue(42)},
      {"42.0", JsonValue(42.0)},
      {"4.2e1", JsonValue(42.0)},
      {"1E2", JsonValue(100.0)},
      {"9223372036854775807", JsonValue(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", JsonValue(std::numeric_limits<std::int64_t>::min())},
      // Beyond 64 signed bits: a float of the nearest value.
      {"9223372036854775808", JsonValue(9223372036854775808.0)},
      {"18446744073709551615", JsonValue(18446744073709551616.0)},
      {"18446744073709551616", JsonValue(18446744073709551616.0)},
      {"-9223372036854775809", JsonValue(-9223372036854775808.0)},
      {"123456789012345678901234567890", JsonValue(1.2345678901234568e29)},
  };
  for (const auto& c : cases) {
    const auto value = parse_json(c.text, 1);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(json_text(*value), json_text(c.expected)) << c.text;
    EXPECT_EQ(value->kind(), c.expected.kind()) << c.text;
  }
}

TEST(InboxJsonTest, ObjectsKeepEveryEntryInOrder) {
  const auto value = parse_json(R"({"b":1,"a":[true,null,"x"],"b":{"c":-2.5},"":{}})", kManyLevels);
  ASSERT_TRUE(value);
  EXPECT_EQ(json_text(*value), R"({"b":1,"a":[true,null,"x"],"b":{"c":-2.5},"":{}})");
  const JsonValue* b = first_entry(*value->if_object(), "b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(json_text(*b), "1");
  EXPECT_EQ(first_entry(*value->if_object(), "c"), nullptr);
}

TEST(InboxJsonTest, LevelsBeyondTheKeptOnesStandAsDeep) {
  // Kept: the outer object and "a"; what opens below stands as one deep value
  // under its own name, and the entries after it are read on as usual.
  const auto value = parse_json(R"({"a":{"b":[[1,{"x":2}]],"c":3,"d":{}},"e":[]})", 2);
  ASSERT_TRUE(value);
  EXPECT_EQ(json_text(*value), R"({"a":{"b":<deep>,"c":3,"d":<deep>},"e":[]})");
  EXPECT_EQ(nesting_depth(*value), 2 + kDeepLevels);

  const auto root = parse_json("[[1]]", 0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->kind(), JsonValue::Kind::deep);
}

TEST(InboxJsonTest, AMillionLevelsAreReadWithoutRecursion) {
  const std::size_t levels = 1'000'000;
  const std::string text = std::string(levels, '[') + std::string(levels, ']');
  const auto value = parse_json(text, 3);
  ASSERT_TRUE(value);
  EXPECT_EQ(json_text(*value), "[[[<deep>]]]");
  EXPECT_FALSE(parse_json(text + "]", 3));
}

TEST(InboxJsonTest, NestingDepth) {
  const struct {
    const char* text;
    std::size_t depth;
  } cases[] = {
      {"1", 0}, {"null", 0}, {"[]", 1}, {"{}", 1}, {"[1,[2]]", 2}, {R"({"a":[],"b":{"c":[[]]}})", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(nesting_depth(*parse_json(c.text, kManyLevels)), c.depth) << c.text;
}

TEST(InboxJsonTest, RemoveFieldRemovesEveryEntryOfTheName) {
  auto value = *parse_json(R"({"a":1,"b":2,"a":3,"c":{"a":4}})", kManyLevels);
  remove_field(value, "a");
  EXPECT_EQ(json_text(value), R"({"b":2,"c":{"a":4}})");
  remove_field(value, "absent");
  EXPECT_EQ(json_text(value), R"({"b":2,"c":{"a":4}})");
  auto list = *parse_json(R"([{"a":1}])", kManyLevels);
  remove_field(list, "a");
  EXPECT_EQ(json_text(list), R"([{"a":1}])");
}

}  // namespace
}  // namespace tessary::sync::inbox
