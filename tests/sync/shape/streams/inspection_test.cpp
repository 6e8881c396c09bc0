// What an inspection of another player read, their gear and their talents:
// realistic records pass whole; every bound of the reference data, broken
// once, answers the walker's message at its pointer; the edits below show the
// cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/shape_json.h"
#include "support/stream_cases.h"

namespace tessary::sync::shape::inspection_cases {
namespace {

using Json = nlohmann::json;

// The first item has a link and the second has none, so the link is optional. The itemLevel is a
// fraction on purpose, as the field takes numbers and not just integers.
Json gear_inspect() {
  return record("gear_inspect", R"json({
    "targetGuid": "Player-4395-0DEF5678", "targetName": "Brannoc", "classFile": "WARRIOR", "level": 60,
    "itemLevel": 62.5,
    "items": [{"slot": 1, "id": 12640, "link": "item:12640::::::::60:::::"}, {"slot": 16, "id": 17076}],
    "unreadSlots": 2, "gearHash": "00112233aabbccdd"
  })json");
}

std::string items(std::size_t n) {
  // Starting from an array keeps items(0) at "[]"; a default Json would dump as "null".
  Json list = Json::array();
  // Slots stop at 19, the highest allowed. For n = 20 the last two items both get slot 19, so the
  // record breaks the length of the array and no slot bound, and the answer comes from /items and
  // not from an item inside it.
  for (std::size_t i = 1; i <= n; ++i) list.push_back({{"slot", i > 19 ? 19 : i}, {"id", 1000 + i}});
  return list.dump();
}

TEST(InspectionRecordsTest, GearInspect) {
  expect_stream_samples("gear_inspect", {gear_inspect()});
  // Zero is outside the range of itemLevel but 0.0001 is inside, and 10000.0 itself still passes.
  // An unreadSlots of 0 is refused while a missing one passes, so a writer with nothing to report
  // must leave the field out. A gearHash is exactly 16 small hex digits: the samples with 15 and
  // 17 fail just like the one in capitals.
  expect_edits(
      stream_shape("gear_inspect"), gear_inspect(),
      {
          set("/items", "[]", "/items", "an array outside its bound"),
          set("/items", items(19)),
          set("/items", items(20), "/items", "an array outside its bound"),
          set("/items/0/slot", "0", "/items/0/slot", "an integer outside its bound"),
          set("/items/0/slot", "20", "/items/0/slot", "an integer outside its bound"),
          drop("/items/0/id", "/items/0", "the required field id is missing"),
          set("/itemLevel", "0.0", "/itemLevel", "a number outside its bound"),
          set("/itemLevel", "0.0001"),
          set("/itemLevel", "10000.0"),
          set("/itemLevel", "10000.5", "/itemLevel", "a number outside its bound"),
          set("/unreadSlots", "0", "/unreadSlots", "an integer outside its bound"),
          drop("/unreadSlots"),
          set("/gearHash", R"("00112233AABBCCDD")", "/gearHash", "a string that does not match its pattern"),
          set("/gearHash", R"("00112233aabbccd")", "/gearHash", "a string that does not match its pattern"),
          set("/gearHash", R"("00112233aabbccdde")", "/gearHash", "a string that does not match its pattern"),
          set("/classFile", R"("DEATH_KNIGHT")"),
          set("/classFile", R"("Warrior")", "/classFile", "a string that does not match its pattern"),
      });
}

TEST(InspectionRecordsTest, GearInspectItemsAreNotBagItems) {
  Json sample = gear_inspect();
  // Adds three fields that the item of the bank log has. They must not cause a refusal here, but
  // they must not be kept either.
  sample["items"][0].update(Json::parse(R"({"n": 1, "q": 4, "bound": true})"));
  const auto answer = check(json_value(sample.dump()), stream_shape("gear_inspect"), "", false);
  // Stops the test on a refusal, because the next statement reads the answer's value.
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  // Comparing the whole text proves that n, q and bound are gone and that id, link and slot
  // survive. The expected keys are in alphabetical order, not in the order of the sample.
  EXPECT_EQ(json_text(answer->if_object()->find("items")->if_list()->at(0)),
            R"({"id":12640,"link":"item:12640::::::::60:::::","slot":1})");
}

// The second tree has no name, which shows that a name is optional there.
Json talent_inspect() {
  return record("talent_inspect", R"json({
    "targetGuid": "Player-4395-0DEF5678", "targetName": "Brannoc", "classFile": "DEATH_KNIGHT",
    "talentHash": "0123456789abcdef", "specId": 250,
    "treePoints": [{"groupId": 1, "name": "Blood", "spent": 31}, {"groupId": 2, "spent": 20}],
    "nodes": "96:1,97:2:3", "importString": "BoPAAAAAAAAAAAAAAAAAAAAAAAAgkk", "primaryTree": 1
  })json");
}

TEST(InspectionRecordsTest, TalentInspect) {
  expect_stream_samples("talent_inspect", {talent_inspect()});
  // All five fields cut in the first edit are optional, but being absent and being empty are
  // different things: an empty nodes string passes, while an empty importString and an empty
  // treePoints are refused. A writer with no trees must leave treePoints out.
  expect_edits(stream_shape("talent_inspect"), talent_inspect(),
               {
                   changes({cut("/specId"), cut("/treePoints"), cut("/nodes"), cut("/importString"),
                            cut("/primaryTree")}),
                   set("/nodes", R"("")"),
                   set("/importString", R"("")", "/importString", "a string that does not match its pattern"),
                   set("/talentHash", R"("0123456789ABCDEF")", "/talentHash",
                       "a string that does not match its pattern"),
                   set("/treePoints", "[]", "/treePoints", "an array outside its bound"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::inspection_cases
