// Constants as the data file counts them, the cutting of a dataset into
// pieces, merging, and equality of values.

#include "sync/inbox/pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/inbox_json.h"

namespace tessary::sync::inbox_file {
namespace {

using inbox::inbox_json;
using inbox::json_text;

std::size_t constants_of(const std::string& json) {
  ConstantSet set;
  count_constants(inbox_json(json), set);
  return set.size();
}

TEST(InboxConstantsTest, CountedByTheirWrittenText) {
  const struct {
    const char* json;
    std::size_t constants;
  } cases[] = {
      {R"("a")", 1},
      {"[true,false]", 0},
      {"[]", 0},
      {R"({"a":null})", 0},  // a key of a null entry is not written
      {R"({"a":1,"b":"a"})", 3},
      {R"([2,2.0,"2"])", 2},  // 2 and 2.0 are both written 2; "2" is a string
      {"[-0.0,0,0.0]", 1},
      {"[0.5,5e-1]", 1},
      {"[9007199254740993,9007199254740992]", 2},
      {"[9007199254740993,9007199254740992.0]", 2},  // the float's text is ...992
      {"[1152921504606847000,1.152921504606847e18]", 1},
      {"[1152921504606846976,1.152921504606847e18]", 2},
      {"[1e21,1000000000000000000000]", 1},
      // Only the last entry of a repeated name is written, and counted.
      {R"({"a":[1,2],"a":[3]})", 2},
      {R"({"a":[1,2],"a":null})", 0},
      {R"([{"k":"v"},{"k":"v"},{"v":"k"}])", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(constants_of(c.json), c.constants) << c.json;
}

TEST(InboxConstantsTest, ASetCountsEachConstantOnce) {
  ConstantSet set;
  count_constants(inbox_json(R"({"a":[1,"x"]})"), set);
  count_constants(inbox_json(R"({"x":1,"b":2})"), set);
  EXPECT_EQ(set.size(), 5u);  // a, 1, x, b, 2
}

std::vector<std::string> pieces_of(const JsonValue& value, std::size_t budget) {
  const Cut cut = prepare_value(value, budget);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < cut.pieces.size(); ++i) pieces.push_back(json_text(piece_value(cut, i)));
  return pieces;
}

TEST(InboxPiecesTest, AListIsCutIntoItems) {
  const JsonValue list = inbox_json(R"([1,[2,3],{"a":4}])");
  EXPECT_EQ(pieces_of(list, 1), (std::vector<std::string>{"[1]", "[[2,3]]", R"([{"a":4}])"}));
  EXPECT_EQ(pieces_of(inbox_json(R"("text")"), 0), std::vector<std::string>{R"("text")"});
}

// An empty list or object has nothing to cut it into; it is one piece, so that
// a dataset in parts never vanishes for want of one.
TEST(InboxPiecesTest, AnEmptyListOrObjectIsOnePiece) {
  EXPECT_EQ(pieces_of(inbox_json("[]"), 0), std::vector<std::string>{"[]"});
  EXPECT_EQ(pieces_of(inbox_json("{}"), 0), std::vector<std::string>{"{}"});
  EXPECT_EQ(pieces_of(inbox_json(R"({"e":[],"f":{"g":{}}})"), 0),
            (std::vector<std::string>{R"({"e":[]})", R"({"f":{"g":{}}})"}));
}

TEST(InboxPiecesTest, AnObjectIsCutScalarsFirstAndLargeEntriesInTurn) {
  const JsonValue value =
      inbox_json(R"({"s":1,"big":[1,2,3],"small":[4],"t":"x","n":null,"o":{"p":[5,6],"q":7},"e":{}})");
  // {"big":[1,2,3]} holds 4 constants, {"o":...} 6 and {"p":[5,6]} 3: beyond 2.
  const std::vector<std::string> pieces = pieces_of(value, 2);
  EXPECT_EQ(pieces, (std::vector<std::string>{R"({"s":1})", R"({"t":"x"})", R"({"n":null})", R"({"big":[1]})",
                                              R"({"big":[2]})", R"({"big":[3]})", R"({"small":[4]})",
                                              R"({"o":{"q":7}})", R"({"o":{"p":[5]}})", R"({"o":{"p":[6]}})",
                                              R"({"e":{}})"}));

  // Merged in order, the pieces give the value back, scalars first in each object.
  JsonValue merged = JsonObject{};
  const Cut cut = prepare_value(value, 2);
  for (std::size_t i = 0; i < cut.pieces.size(); ++i) merge_values(merged, piece_value(cut, i));
  EXPECT_EQ(json_text(merged),
            R"({"s":1,"t":"x","n":null,"big":[1,2,3],"small":[4],"o":{"q":7,"p":[5,6]},"e":{}})");

  // Within the budget an entry stays whole.
  EXPECT_EQ(pieces_of(value, 6).size(), 7u);
}

TEST(InboxPiecesTest, OnlyTheLastEntryOfARepeatedNameIsCut) {
  const JsonValue value = inbox_json(R"({"a":[1,2],"b":1,"a":["x","y"],"b":[3]})");
  EXPECT_EQ(pieces_of(value, 1),
            (std::vector<std::string>{R"({"a":["x"]})", R"({"a":["y"]})", R"({"b":[3]})"}));
}

// A value with lists and objects large enough for the layout, repeated names
// and nulls among them.
JsonValue layout_sample(int records) {
  std::string json = R"({"version":1,"dup":[0],"members":[)";
  for (int i = 0; i < records; ++i) {
    json += (i ? "," : "") + std::string(R"({"id":"m)") + std::to_string(i) + R"(","n":null,"tags":["a","b)" +
            std::to_string(i % 7) + R"("],"id":"again)" + std::to_string(i) + R"(","deep":{"x":[)" +
            std::to_string(i) + "," + std::to_string(i * 3) + "]}}";
  }
  json += R"(],"dup":[1,2,3],"flag":true,"empty":[]})";
  return inbox_json(json);
}

// Cutting with the layout that append_ids recorded gives the cut made by
// walking each child, and every piece's ids are its own constants.
TEST(InboxPiecesTest, TheLayoutGivesTheSameCut) {
  for (const int records : {3, 40, 400}) {
    const JsonValue value = layout_sample(records);
    Repeats repeats;
    repeats.find(value);
    ConstantTable table;
    PodArray<std::uint32_t> ids;
    Layout layout;
    append_ids(value, repeats, table, ids, &layout);
    const std::span<const std::uint32_t> all(ids.begin(), ids.size());
    for (const std::size_t budget : {1u, 10u, 100u, 100000u}) {
      DistinctCounter with_counter, without_counter;
      const Cut with = prepare_value(value, budget, repeats, all, layout, with_counter);
      const Cut without = prepare_value(value, budget, repeats, all, Layout{}, without_counter);
      ASSERT_EQ(with.pieces.size(), without.pieces.size()) << records << " " << budget;
      EXPECT_EQ(with.registers, without.registers) << records << " " << budget;
      ASSERT_EQ(with.places.size(), without.places.size());
      for (std::size_t p = 0; p < with.places.size(); ++p) {
        EXPECT_EQ(with.places[p].entry, without.places[p].entry);
        EXPECT_EQ(with.places[p].key, without.places[p].key);
      }
      for (std::size_t k = 0; k < with.pieces.size(); ++k) {
        const Cut::Piece& a = with.pieces[k];
        const Cut::Piece& b = without.pieces[k];
        ASSERT_TRUE(a.place == b.place && a.index == b.index && a.first == b.first && a.count == b.count)
            << records << " " << budget << " piece " << k;
        // The piece's own constants, looked up afresh.
        PodArray<std::uint32_t> own;
        const JsonValue& container = with.container(a.place);
        if (a.index == Cut::kWhole) {
          append_ids(*with.root, repeats, table, own);
        } else if (const JsonList* list = container.if_list()) {
          append_ids((*list)[a.index], repeats, table, own);
        } else if (const JsonEntry& entry = (*container.if_object())[a.index]; !entry.value.is_null()) {
          own.push_back(table.id(Constant::string(entry.name.view())));
          append_ids(entry.value, repeats, table, own);
        }
        ASSERT_EQ(own.size(), a.count) << records << " " << budget << " piece " << k;
        for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i], ids[a.first + i]);
      }
    }
  }
}

TEST(InboxPiecesTest, MergeValues) {
  const struct {
    const char* target;
    const char* source;
    const char* merged;
  } cases[] = {
      {"[1]", "[2,3]", "[1,2,3]"},
      {R"({"a":[1]})", R"({"a":[2],"b":1})", R"({"a":[1,2],"b":1})"},
      {R"({"a":{"x":1}})", R"({"a":{"y":2,"x":3}})", R"({"a":{"x":3,"y":2}})"},
      {R"({"a":1})", R"({"a":{}})", R"({"a":{}})"},
      {"1", R"("x")", R"("x")"},
      {"[1]", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", "[1]", "[1]"},
      {"{}", "[]", "[]"},
      // Into the last entry of the name.
      {R"({"a":[0],"a":[1]})", R"({"a":[2]})", R"({"a":[0],"a":[1,2]})"},
  };
  for (const auto& c : cases) {
    JsonValue target = inbox_json(c.target);
    merge_values(target, inbox_json(c.source));
    EXPECT_EQ(json_text(target), c.merged) << c.target << " + " << c.source;
  }
  // Objects with many entries merge the same way.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i)
    wide += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  wide += "}";
  JsonValue target = inbox_json(wide);
  merge_values(target, inbox_json(R"({"k39":[0],"k0":[1],"new":true})"));
  const JsonObject& object = *target.if_object();
  ASSERT_EQ(object.size(), 41u);
  EXPECT_EQ(json_text(object[0].value), "[0,1]");
  EXPECT_EQ(json_text(object[39].value), "[39,0]");
  EXPECT_EQ(object[40].name.view(), "new");
}

TEST(InboxPiecesTest, ValuesEqual) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.0", true},
      {"-0.0", "0.0", true},
      {R"("a")", R"("a")", true},
      {R"("a")", R"("b")", false},
      {"null", "null", true},
      {"[]", "{}", false},
      {"[1,2]", "[1,2]", true},
      {"[1,2]", "[2,1]", false},
      {R"({"a":1,"b":2})", R"({"a":1,"b":2})", true},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
      {R"({"a":[true]})", R"({"a":[false]})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(values_equal(inbox_json(c.a), inbox_json(c.b)), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace tessary::sync::inbox_file
