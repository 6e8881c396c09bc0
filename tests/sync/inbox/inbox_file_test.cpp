// The data file byte for byte: golden files for the layouts that matter, and
// the rules of what is written and what is left out.

#include "sync/inbox/inbox_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/inbox_json.h"

namespace tessary::sync::inbox_file {
namespace {

using inbox::inbox_json;

const std::string kGolden = TESSARY_SOURCE_DIR "/tests/data/inbox/";

// Compares the text with a golden file; TESSARY_WRITE_GOLDEN=1 writes it instead.
void expect_golden(const std::string& name, const std::string& text) {
  const std::string path = kGolden + name;
  if (const char* write = std::getenv("TESSARY_WRITE_GOLDEN");
      write != nullptr && std::string(write) == "1") {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(text, golden.str()) << name;
}

JsonObject datasets(const std::string& json) { return std::move(*inbox_json(json).if_object()); }

std::size_t lines_of(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(InboxFileTest, TheWorkedExample) {
  const std::vector<Ack> acks = {{"abc12345", 42, "loot:0123456789abcdef"}};
  const RenderedFile file =
      render(acks, datasets(R"({"mains":{"version":1,"members":[{"name":"Ana","main":true}]}})"), 1700000000);
  EXPECT_EQ(lines_of(file.text), 23u);
  EXPECT_TRUE(file.left_out.empty());
  expect_golden("worked_example.lua", file.text);
}

TEST(InboxFileTest, NoAcksAndNoDatasets) {
  const RenderedFile file = render({}, {}, 1700000000);
  EXPECT_EQ(file.text,
            "-- Tessary Keepmark inbox, written by the Tessary desktop app; data generated at "
            "2023-11-14T22:13:20.000Z.\n"
            "-- The app replaces this file whole on every sync. Do not edit it.\n"
            "TessaryKeepmarkInbox = {\n"
            "\tformat = 2,\n"
            "\tgeneratedAt = 1700000000,\n"
            "\tacks = {},\n"
            "\tdatasets = {},\n"
            "}\n");
  expect_golden("empty.lua", file.text);
}

// A small budget stands in for the real one: the roster does not fit beside
// the frame's constants, so it goes in parts, its names cut into items.
TEST(InboxFileTest, ADatasetInParts) {
  const std::vector<Ack> acks = {{"abc-123", 7, "loot:00000000000000aa"}, {"def456", 9, "x"}};
  const RenderedFile file = render(acks, datasets(R"({
    "small": {"v": 1},
    "roster": {"version": 1, "names": ["N01", "N02", "N03", "N04", "N05", "N06", "N07", "N08", "N09", "N10",
                                       "N11", "N12", "N13", "N14", "N15", "N16", "N17", "N18", "N19", "N20"],
               "empty": [], "tags": {"a": [1, 2], "b": "x", "n": null}, "note": null},
    "after": [true]
  })"),
                                   1700000000, 20);
  EXPECT_TRUE(file.left_out.empty());
  EXPECT_NE(file.text.find("\tparts = {\n\t\troster = 2,\n\t},\n"), std::string::npos) << file.text;
  EXPECT_NE(file.text.find("\nlocal F\n"), std::string::npos);
  expect_golden("parts.lua", file.text);
}

// The game gets the last of two entries that share a name, also when they
// travel in parts: the first list is not written, so the parts cannot join it.
TEST(InboxFileTest, ARepeatedNameInADatasetInParts) {
  const RenderedFile file = render(
      {}, datasets(R"({"roster":{"list":["a","b","c"],"v":1,"list":["x","y"],"v":2}})"), 1700000000, 2);
  EXPECT_EQ(file.text.find("\"a\""), std::string::npos) << file.text;
  EXPECT_EQ(file.text.find("v = 1"), std::string::npos) << file.text;
  expect_golden("repeated_parts.lua", file.text);
}

// Each dataset that would take the file past its byte budget is left out, in
// the table or in parts; the rest are written as they would be without it.
TEST(InboxFileTest, DatasetsPastTheByteBudgetAreLeftOut) {
  std::string names;
  for (int i = 0; i < 400; ++i) names += (i == 0 ? "\"" : ",\"") + std::to_string(100000 + i) + "\"";
  const std::string small = R"("small": {"v": 1})", after = R"("after": [true, 2])";
  const std::string big = R"("big": [)" + names + "]";
  const JsonObject all = datasets("{" + small + "," + big + "," + after + "}");
  const JsonObject kept = datasets("{" + small + "," + after + "}");
  const struct {
    const char* name;
    std::size_t constants;  // the constant budget: small puts "big" in parts
  } cases[] = {{"in the table", kConstantBudget}, {"in parts", 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedFile whole = render({}, all, 1700000000, c.constants);
    const RenderedFile without = render({}, kept, 1700000000, c.constants);
    ASSERT_TRUE(whole.left_out.empty());
    EXPECT_EQ(whole.text.find("\nlocal F\n") != std::string::npos, c.constants == 100);
    // Room for all, and for the brackets a first dataset may add: all written.
    EXPECT_EQ(render({}, all, 1700000000, c.constants, whole.text.size() + 64).text, whole.text);
    // One byte short: a dataset is left out.
    const RenderedFile short_one = render({}, all, 1700000000, c.constants, whole.text.size() - 1);
    EXPECT_EQ(short_one.left_out.size(), 1u);
    EXPECT_LT(short_one.text.size(), whole.text.size());
    // Room for all but the big one: it alone is left out, the rest written as
    // if it had never been there.
    const std::size_t big_size = whole.text.size() - without.text.size();
    for (const std::size_t budget : {without.text.size() + 40, without.text.size() + big_size / 2}) {
      const RenderedFile cut = render({}, all, 1700000000, c.constants, budget);
      EXPECT_EQ(cut.left_out, std::vector<std::string>{"big"});
      EXPECT_EQ(cut.text, without.text);
      EXPECT_LE(cut.text.size(), budget);
    }
    // No room beside the frame: every dataset is left out.
    const RenderedFile none = render({}, all, 1700000000, c.constants, 100);
    EXPECT_EQ(none.left_out, (std::vector<std::string>{"small", "big", "after"}));
    EXPECT_EQ(none.text, render({}, {}, 1700000000).text);
  }
}

TEST(InboxFileTest, Floats) {
  const RenderedFile file = render(
      {},
      datasets(
          R"({"floats":[1e21,1e20,0.000001,1e-7,2.0,-0.0,5e-324,1.7976931348623157e308,1.5e3,12.5,0.0015]})"),
      1700000000);
  expect_golden("floats.lua", file.text);
}

TEST(InboxFileTest, WhatIsWrittenOfValues) {
  const struct {
    const char* json;
    std::size_t depth;
    const char* text;
  } cases[] = {
      {"true", 0, "true"},
      {"-5", 3, "-5"},
      {"[]", 1, "{}"},
      {"{}", 1, "{}"},
      {R"({"a":null,"b":null})", 1, "{}"},
      {R"({"a":null,"b":1})", 1, "{\n\t\tb = 1,\n\t}"},
      {R"([1,"t"])", 0, "{\n\t1,\n\t\"t\",\n}"},
      {R"({"end":1,"x-y":2,"_a1":3,"":4})", 0,
       "{\n\t[\"end\"] = 1,\n\t[\"x-y\"] = 2,\n\t_a1 = 3,\n\t[\"\"] = 4,\n}"},
      {R"({"s":"tab\tcr\rquote\""})", 0, "{\n\ts = \"tab\\009cr\\rquote\\\"\",\n}"},
      {R"([[],[{}]])", 0, "{\n\t{},\n\t{\n\t\t{},\n\t},\n}"},
      // The last entry of a repeated name, in its own place.
      {R"({"a":1,"b":2,"a":3})", 0, "{\n\tb = 2,\n\ta = 3,\n}"},
      {R"({"a":[1],"a":null})", 0, "{}"},
  };
  for (const auto& c : cases) {
    std::string text;
    write_value(inbox_json(c.json), c.depth, text);
    EXPECT_EQ(text, c.text) << c.json;
  }
}

TEST(InboxFileTest, DatasetsThatAreNotWritten) {
  // A null dataset appears nowhere; of a repeated dataset name the last stands, in its place.
  const RenderedFile file =
      render({}, datasets(R"({"gone":null,"twice":[1],"other":[2],"twice":[3],"big":null})"), 1700000000);
  EXPECT_EQ(file.text.find("gone"), std::string::npos);
  EXPECT_EQ(file.text.find("big"), std::string::npos);
  EXPECT_NE(file.text.find("\t\tother = {\n\t\t\t2,\n\t\t},\n\t\ttwice = {\n\t\t\t3,\n\t\t},\n"),
            std::string::npos)
      << file.text;
  EXPECT_EQ(file.text.find("parts"), std::string::npos);
}

TEST(InboxFileTest, ANullListItemStopsTheProgram) {
  EXPECT_EXIT(
      {
        std::string text;
        write_value(inbox_json("[1,null]"), 0, text);
      },
      testing::ExitedWithCode(101), "a null array item is refused before an export is kept");
}

}  // namespace
}  // namespace tessary::sync::inbox_file
