/*
 * Tests the value type that shapes are checked against, and the step that turns whole
 * floating-point numbers into integers. Objects keep their members sorted by key with each key
 * once, and equality, lookup and the JSON text used in the expectations build on that order.
 * Integers and floating-point numbers are different kinds that never compare equal, which is why
 * normalising matters before values are compared.
 */
#include "sync/shape/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/shape_json.h"

namespace tessary::sync::shape {
namespace {

// Lists the keys in the order the object stores them, without sorting, so the tests see the real
// order.
std::vector<std::string> keys_of(const ShapeObject& object) {
  std::vector<std::string> keys;
  for (const ShapeMember& m : object) keys.push_back(m.key);
  return keys;
}

TEST(ShapeValueTest, ObjectsKeepTheirKeysInByteOrder) {
  ShapeObject object{{"b", 1}, {"a", "x"}, {"B", true}, {"é", 2.5}, {"aa", 3}};
  // Bytes decide, not the alphabet: 'B' (0x42) is below 'a' (0x61), and "é" starts with the UTF-8
  // byte 0xC3, above all ASCII, so it stays last even after "zz" is added.
  EXPECT_EQ(keys_of(object), (std::vector<std::string>{"B", "a", "aa", "b", "é"}));

  object.insert_or_assign("0", 1);
  object.insert_or_assign("zz", 2);
  object.insert_or_assign("ab", 3);
  EXPECT_EQ(keys_of(object), (std::vector<std::string>{"0", "B", "a", "aa", "ab", "b", "zz", "é"}));
}

TEST(ShapeValueTest, EachKeyOnceAndTheLaterValueKept) {
  ShapeObject object{{"a", 1}, {"b", 2}, {"a", 3}};
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(*object.find("a"), ShapeValue(3));

  object.insert_or_assign("b", "two");
  ASSERT_EQ(object.size(), 2u);
  EXPECT_EQ(*object.find("b"), ShapeValue("two"));

  // Repeated keys in an unsorted list: z goes from 1 to 3 and y from 2 to 4, the later value
  // winning each time, and x moves to the front.
  auto built = ShapeObject::from_members({{"z", 1}, {"y", 2}, {"z", 3}, {"y", 4}, {"x", 5}});
  EXPECT_EQ(json_text(ShapeValue(built)), R"({"x":5,"y":4,"z":3})");
}

TEST(ShapeValueTest, FindEraseAndRelease) {
  ShapeObject object{{"a", 1}, {"c", 3}};
  EXPECT_EQ(object.find("b"), nullptr);
  EXPECT_TRUE(object.contains("c"));
  *object.find("c") = ShapeValue("three");
  EXPECT_EQ(*object.find("c"), ShapeValue("three"));
  EXPECT_FALSE(object.erase("b"));
  EXPECT_TRUE(object.erase("a"));
  EXPECT_EQ(keys_of(object), std::vector<std::string>{"c"});
  // release() is called on an rvalue and hands the members over, so the object is not used again
  // after this line.
  std::vector<ShapeMember> members = std::move(object).release();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].key, "c");
}

TEST(ShapeValueTest, KindsAndEquality) {
  EXPECT_EQ(ShapeValue("x").kind(), ShapeValue::Kind::text);
  EXPECT_EQ(ShapeValue(std::string("x")).kind(), ShapeValue::Kind::text);
  EXPECT_EQ(ShapeValue(7).kind(), ShapeValue::Kind::integer);
  EXPECT_EQ(ShapeValue(std::int64_t{-7}).kind(), ShapeValue::Kind::integer);
  EXPECT_EQ(ShapeValue(7.0).kind(), ShapeValue::Kind::number);
  EXPECT_EQ(ShapeValue(false).kind(), ShapeValue::Kind::boolean);
  EXPECT_EQ(ShapeValue(ShapeValue::List{1, "a"}).kind(), ShapeValue::Kind::list);
  // A value made from nothing is an object, not a null.
  EXPECT_EQ(ShapeValue().kind(), ShapeValue::Kind::object);

  EXPECT_NE(ShapeValue(1), ShapeValue(1.0));
  EXPECT_NE(ShapeValue("1"), ShapeValue(1));
  // Key order in the text makes no difference, as objects are sorted; the order of list elements
  // does.
  EXPECT_EQ(json_value(R"({"a":[1,{"b":true}],"c":"x"})"), json_value(R"({"c":"x","a":[1,{"b":true}]})"));
  EXPECT_NE(json_value(R"({"a":[1,{"b":true}]})"), json_value(R"({"a":[1,{"b":false}]})"));
  EXPECT_NE(json_value("[1,2]"), json_value("[2,1]"));
  EXPECT_NE(json_value(R"({"a":1})"), json_value(R"({"a":1,"b":1})"));
}

TEST(ShapeValueTest, NormaliseNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Whole numbers up to 2^53 - 1 either way become integers, and -0.0 becomes plain 0.
  // 9007199254740992.0 is 2^53, one past the limit, and stays a floating-point number, as do
  // fractions and infinities. Text such as "5.0" is not touched.
  const std::vector<std::pair<ShapeValue, ShapeValue>> cases = {
      {5.0, 5},
      {-3.0, -3},
      {9007199254740991.0, std::int64_t{9007199254740991}},
      {-9007199254740991.0, std::int64_t{-9007199254740991}},
      {-0.0, 0},
      {0.0, 0},
      {9007199254740992.0, 9007199254740992.0},
      {0.5, 0.5},
      {-2.5, -2.5},
      {1e300, 1e300},
      {inf, inf},
      {-inf, -inf},
      {7, 7},
      {"5.0", "5.0"},
      {true, true},
  };
  for (const auto& [input, expected] : cases) {
    const ShapeValue answer = normalise_numbers(input);
    EXPECT_EQ(answer, expected) << json_text(input);
    EXPECT_EQ(answer.kind(), expected.kind()) << json_text(input);
  }
  // NaN is unequal even to itself, so it cannot be a row of the table above.
  const ShapeValue nan = normalise_numbers(std::nan(""));
  ASSERT_NE(nan.if_number(), nullptr);
  EXPECT_TRUE(std::isnan(*nan.if_number()));
}

TEST(ShapeValueTest, NormaliseReachesEveryDepthAndKeepsKeys) {
  const ShapeValue answer =
      normalise_numbers(json_value(R"({"b":[1.0,[2.0,{"c":3.5,"d":4.0}]],"a":{"e":-0.0,"f":"6.0"}})"));
  EXPECT_EQ(json_text(answer), R"({"a":{"e":0,"f":"6.0"},"b":[1,[2,{"c":3.5,"d":4}]]})");

  ShapeObject entries{{"x", 2.0}, {"y", 2.25}};
  // Works on the object in place, where normalise_numbers answers a new value.
  normalise_entries(entries);
  EXPECT_EQ(json_text(ShapeValue(entries)), R"({"x":2,"y":2.25})");
}

}  // namespace
}  // namespace tessary::sync::shape
