#include "sync/shape/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "support/shape_json.h"

namespace tessary::sync::shape {
namespace {

TEST(ShapeJsonTextTest, WritesCompactTextThatReadsBackTheSameValue) {
  const std::vector<std::pair<ShapeValue, std::string>> cases = {
      {ShapeValue(5), "5"},
      {ShapeValue(-9007199254740991), "-9007199254740991"},
      // A number stays a number: 5.0 is not the integer 5.
      {ShapeValue(5.0), "5.0"},
      {ShapeValue(-0.25), "-0.25"},
      {ShapeValue(1e300), "1e+300"},
      {ShapeValue(123456789012345680000.0), "123456789012345683968.0"},
      {ShapeValue(true), "true"},
      {ShapeValue("a\"b\\c\n\t\x01\x7f é"), "\"a\\\"b\\\\c\\n\\t\\u0001\x7f é\""},
      {ShapeValue(ShapeValue::List{}), "[]"},
      {ShapeValue(), "{}"},
      {json_value(R"({"b": [1, 2.5, {"c": "d"}], "a": false, "a/b": ""})"),
       R"({"a":false,"a/b":"","b":[1,2.5,{"c":"d"}]})"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_of(value), text);
    EXPECT_EQ(value_of_json(json_of(value)), value) << json_of(value);
    // Any JSON reader reads it as the same document.
    EXPECT_EQ(nlohmann::json::parse(json_of(value)), nlohmann::json::parse(json_text(value)));
  }
  // Members come in the byte order of their keys, as the object holds them.
  EXPECT_EQ(json_of(ShapeValue(ShapeObject{{"b", 1}, {"a", 2}, {"B", 3}})), R"({"B":3,"a":2,"b":1})");
}

TEST(ShapeJsonTextTest, ReadsNothingFromWhatIsNotAValue) {
  EXPECT_EQ(value_of_json("{"), std::nullopt);
  EXPECT_EQ(value_of_json(R"({"a": null})"), std::nullopt);
  EXPECT_EQ(value_of_json("18446744073709551615"), std::nullopt);
  EXPECT_EQ(value_of_json(""), std::nullopt);
}

}  // namespace
}  // namespace tessary::sync::shape
