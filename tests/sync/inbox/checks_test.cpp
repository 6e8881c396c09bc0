// The checks of the guild's data: every edge of the top object and of the
// datasets in one table, repeated names read as the game reads them, and
// bodies far deeper than anything kept.

#include "sync/inbox/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "support/inbox_json.h"
#include "support/shape_json.h"

namespace tessary::sync::inbox {
namespace {

std::string nested_lists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string answer(const std::string& datasets, const std::string& generated_at = "1700000000") {
  return R"({"generatedAt":)" + generated_at + R"(,"datasets":)" + datasets + "}";
}

const std::string kMains =
    R"({"version":1,"generatedAt":1767225600,"members":[{"main":{"name":"Aelrin"},"characters":[]}]})";

TEST(InboxChecksTest, EdgesOfTheAnswer) {
  const Breach not_json{"/", "not JSON"};
  const Breach not_instant{"/generatedAt", "not an instant in epoch seconds"};
  const Breach not_object{"/datasets", "not an object"};
  const struct {
    std::string body;
    std::optional<Breach> breach;  // none: it passes
  } cases[] = {
      {"", not_json},
      {answer("{}") + " x", not_json},
      {answer("{}") + "\r\n\t ", std::nullopt},
      {answer(R"({"x":"\ud800"})"), not_json},
      {answer("{}", "999999999"), not_instant},
      {answer("{}", "1000000000"), std::nullopt},
      {answer("{}", "4102444800"), std::nullopt},
      {answer("{}", "4102444801"), not_instant},
      {answer("{}", "1700000000.0"), not_instant},
      {answer("{}", "1.7e9"), not_instant},
      {answer("{}", "\"1700000000\""), not_instant},
      {answer("{}", "9223372036854775808"), not_instant},
      {R"({"datasets":{}})", not_instant},
      {"[1,2]", not_instant},
      {R"({"generatedAt":"x","generatedAt":1700000000,"datasets":{}})", not_instant},
      {R"({"generatedAt":1700000000,"generatedAt":"x","datasets":{}})", std::nullopt},
      {R"({"generatedAt":1700000000})", not_object},
      {answer("[]"), not_object},
      {answer("null"), not_object},
      {R"({"generatedAt":1700000000,"datasets":[],"datasets":{}})", not_object},
      {R"({"generatedAt":1700000000,"datasets":{},"datasets":[]})", std::nullopt},
      {answer(R"({"a/b":)" + nested_lists(33) + "}"),
       Breach{"/datasets/a~1b", "nested deeper than 32 levels"}},
      {answer(R"({"a/b":)" + nested_lists(32) + "}"), std::nullopt},
      {answer(R"({"x":{"y":)" + nested_lists(32) + "}}"),
       Breach{"/datasets/x", "nested deeper than 32 levels"}},
      {answer(R"({"x":[1,null]})"), Breach{"/datasets/x/1", "a null in a list"}},
      {answer(R"({"x~":{"a/":[{"b":[null]}]}})"), Breach{"/datasets/x~0/a~1/0/b/0", "a null in a list"}},
      {answer(R"({"x":{"y":null}})"), std::nullopt},
      // Depth comes before nulls within a dataset; datasets go in order.
      {answer(R"({"x":[null,)" + nested_lists(32) + "]}"),
       Breach{"/datasets/x", "nested deeper than 32 levels"}},
      {answer(R"({"x":[null],"y":)" + nested_lists(33) + "}"), Breach{"/datasets/x/0", "a null in a list"}},
      // A null in a known dataset is refused before any shape rule.
      {answer(R"({"mains":{"version":null}})"), Breach{"/datasets/mains/version", "a null"}},
      {answer(R"({"mains":{"members":[{"main":{"name":"A","guid":null}}]}})"),
       Breach{"/datasets/mains/members/0/main/guid", "a null"}},
      {answer(R"({"mains":)" + kMains + "}"), std::nullopt},
      {answer(R"({"mains":{"version":2,)" + kMains.substr(13) + "}"),
       Breach{"/datasets/mains/version", "an integer outside its bound"}},
      {answer(R"({"schedule":{"version":1}})"),
       Breach{"/datasets/schedule", "the required field weeks is missing"}},
      {answer(R"({"other":{"version":"anything"}})"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = check_answer(c.body);
    const std::string shown = c.body.size() > 200 ? c.body.substr(0, 200) + "..." : c.body;
    if (c.breach) {
      ASSERT_FALSE(checked) << shown;
      EXPECT_EQ(checked.error(), *c.breach) << shown;
    } else {
      EXPECT_TRUE(checked) << shown << " -> " << checked.error().pointer << ": " << checked.error().message;
    }
  }
}

TEST(InboxChecksTest, TheAcceptedDataKeepsTheDatasetsAsReceived) {
  auto checked = check_answer(answer(R"({"b":[1],"a":{"y":null,"y":2},"b":"again"})", "1700000001"));
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->generated_at, 1700000001);
  EXPECT_EQ(json_text(JsonValue(checked->datasets)), R"({"b":[1],"a":{"y":null,"y":2},"b":"again"})");

  auto empty = check_answer(answer("{}"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->datasets.empty());
}

// The game's table keeps the last entry of a repeated name, so the check reads
// that one, in either order.
TEST(InboxChecksTest, ARepeatedNameIsCheckedByItsLastEntry) {
  const std::string start = R"({"version":1,"generatedAt":1767225600,"members":[],)";
  auto wrong_last = check_answer(answer(R"({"mains":)" + start + R"("version":"x"}})"));
  ASSERT_FALSE(wrong_last);
  EXPECT_EQ(wrong_last.error(), (Breach{"/datasets/mains/version", "not an integer"}));

  EXPECT_TRUE(check_answer(answer(R"({"mains":{"version":"x",)" + start.substr(1) + R"("version":1}})")));
}

TEST(InboxChecksTest, CheckTopOnACopyOrAMove) {
  const JsonValue top = inbox_json(answer(R"({"x":[1]})"));
  auto copied = check_top(top);
  ASSERT_TRUE(copied);
  EXPECT_EQ(json_text(top), answer(R"({"x":[1]})"));
  JsonValue given = top;
  auto moved = check_top(std::move(given));
  ASSERT_TRUE(moved);
  EXPECT_EQ(json_text(JsonValue(moved->datasets)), R"({"x":[1]})");
}

TEST(InboxChecksTest, ToCheckedValue) {
  auto converted = to_checked_value(inbox_json(R"({"b":[1,2.5,"t",true],"a":{},"b":[false]})"), "/p");
  ASSERT_TRUE(converted);
  const shape::ShapeObject* object = converted->if_object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->size(), 2u);
  EXPECT_EQ(*object->find("b"), shape::ShapeValue(shape::ShapeValue::List{shape::ShapeValue(false)}));

  auto mixed = to_checked_value(inbox_json(R"({"a":[1,{"c":2.5,"d":null}]})"), "/p");
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), (Breach{"/p/a/1/d", "a null"}));
  auto root = to_checked_value(inbox_json("null"), "");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), (Breach{"/", "a null"}));
  auto integer = to_checked_value(inbox_json("5"), "");
  ASSERT_TRUE(integer);
  EXPECT_NE(integer->if_integer(), nullptr);
}

// 64 MiB of brackets inside a dataset: read without recursion and answered as
// too deep. Bodies of brackets alone (a million levels) answer by the top.
TEST(InboxChecksTest, SixtyFourMebibytesOfNestedListsAnswerTheirBreach) {
  const std::string deep = answer(R"({"x":)" + nested_lists(std::size_t{32} << 20) + "}");
  ASSERT_GE(deep.size(), std::size_t{64} << 20);
  auto checked = check_answer(deep);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), (Breach{"/datasets/x", "nested deeper than 32 levels"}));

  const std::size_t levels = 1'000'000;
  auto top = check_answer(nested_lists(levels));
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), (Breach{"/generatedAt", "not an instant in epoch seconds"}));
  auto cut = check_answer(std::string(levels, '['));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), (Breach{"/", "not JSON"}));
}

// A dataset of 32 nested lists whose innermost list holds zeros: within the
// answer's 64 MiB and 32 levels, but the values are past what "Data.lua" may
// take, so the body is refused once one value more than the cap has been read.
std::string nested_zeros(std::size_t zeros) {
  std::string zeros_text;
  zeros_text.reserve(zeros * 2);
  for (std::size_t i = 0; i < zeros; ++i) zeros_text += i == 0 ? "0" : ",0";
  return answer(R"({"x":)" + std::string(32, '[') + zeros_text + std::string(32, ']') + "}");
}

TEST(InboxChecksTest, AnAnswerOfMoreValuesThanTheDataFileMayTakeIsRefused) {
  const Breach too_many{"/", "more than 8388608 values"};
  // 33.5 million zeros: 64 MiB of text, which would render to 1.16 GiB.
  const std::string body = nested_zeros(33'554'000);
  ASSERT_LE(body.size(), std::size_t{64} << 20);
  auto checked = check_answer(body);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), too_many);

  // The top object, "datasets", "generatedAt", the dataset's 32 lists and its
  // zeros count: the cap itself passes, one more is refused.
  const std::size_t frame = 1 + 1 + 1 + 32;
  EXPECT_TRUE(check_answer(nested_zeros(kMaxValues - frame)));
  auto one_more = check_answer(nested_zeros(kMaxValues - frame + 1));
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error(), too_many);
}

}  // namespace
}  // namespace tessary::sync::inbox
