// The data file loaded by Debian's Lua 5.1, with an add function that merges
// a dataset's parts as merge_values does: what the game builds from a file
// must be the datasets it was written from, as a Lua table holds them. Random
// datasets of awkward texts, keys and numbers round-trip; datasets that would
// break Lua's limits are left out and the rest still loads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/inbox_json.h"
#include "support/lua_inbox.h"
#include "sync/inbox/inbox_file.h"
#include "sync/inbox/lua_limits.h"

namespace tessary::sync::inbox_file {
namespace {

using inbox::JsonEntry;
using inbox::JsonList;
using inbox::JsonText;
using inbox::LuaInbox;

// Random datasets with every kind of text and key that the file must carry.
class DatasetWriter {
 public:
  explicit DatasetWriter(std::uint64_t seed) : random_(seed) {}

  JsonObject datasets() {
    JsonObject datasets;
    const int count = pick(0, 5);
    for (int i = 0; i < count; ++i) {
      // Now and then a name twice, or a dataset that is null.
      JsonText name = !datasets.empty() && chance(0.1)
                          ? datasets[static_cast<std::size_t>(pick(0, i - 1))].name
                          : JsonText(key());
      datasets.push_back({name, chance(0.08) ? JsonValue() : container(0)});
    }
    return datasets;
  }

  std::vector<Ack> acks() {
    std::vector<Ack> acks;
    for (int i = pick(0, 3); i > 0; --i) acks.push_back({key(), integer(), text()});
    std::sort(acks.begin(), acks.end(),
              [](const Ack& a, const Ack& b) { return a.install_id < b.install_id; });
    acks.erase(std::unique(acks.begin(), acks.end(),
                           [](const Ack& a, const Ack& b) { return a.install_id == b.install_id; }),
               acks.end());
    return acks;
  }

  std::size_t budget() { return chance(0.5) ? kConstantBudget : static_cast<std::size_t>(pick(0, 40)); }

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  JsonValue container(int depth) {
    if (chance(0.5)) {
      JsonList items;
      // Past 50 at times: Lua stores a list's items fifty at a time.
      const int count = chance(0.15) ? pick(45, 110) : pick(0, 6);
      for (int i = 0; i < count; ++i) items.push_back(value(depth + 1, false));
      return items;
    }
    JsonObject entries;
    for (int i = pick(0, 6); i > 0; --i) {
      JsonText name =
          !entries.empty() && chance(0.12)
              ? entries[static_cast<std::size_t>(pick(0, static_cast<int>(entries.size()) - 1))].name
              : JsonText(key());
      entries.push_back({name, value(depth + 1, true)});
    }
    return entries;
  }

  JsonValue value(int depth, bool in_object) {
    const int kind = pick(0, depth < 5 ? 9 : 6);
    if (kind == 0 && in_object) return JsonValue();
    if (kind <= 1) return JsonValue(chance(0.5));
    if (kind == 2) return JsonValue(integer());
    if (kind == 3) return JsonValue(number());
    if (kind <= 6) return JsonValue(std::string_view(text()));
    return container(depth);
  }

  // Every byte below 32, and 127.
  static std::string control_bytes() {
    std::string bytes;
    for (int c = 0; c < 32; ++c) bytes.push_back(static_cast<char>(c));
    bytes.push_back('\x7f');
    return bytes;
  }

  std::string text() {
    static const std::vector<std::string> pieces = {
        control_bytes(),
        "a",
        "Ana",
        " ",
        "\"",
        "\\",
        "\n",
        "\r",
        "\t",
        std::string(1, '\0'),
        "\x7f",
        "\x1b",
        "\x1f",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "\xC3\xA9",
        "\xF0\x9F\x98\x80",
        "]]",
        "[[",
        "--",
        "[=[",
        "end",
        "'",
        "0",
    };
    std::string out;
    for (int i = pick(0, 5); i > 0; --i)
      out += pieces[static_cast<std::size_t>(pick(0, static_cast<int>(pieces.size()) - 1))];
    return out;
  }

  std::string key() {
    static const std::vector<std::string> keys = {
        "version",
        "name",
        "_a1",
        "A",
        "end",
        "nil",
        "and",
        "function",
        "true",
        "",
        "a-b",
        "1st",
        "a b",
        "caf\xC3\xA9",
        "x.y",
        "local F",
        "TessaryKeepmarkInbox",
        "datasets",
        "parts",
        "format",
        "0",
    };
    if (chance(0.3)) return text();
    return keys[static_cast<std::size_t>(pick(0, static_cast<int>(keys.size()) - 1))];
  }

  std::int64_t integer() {
    static const std::vector<std::int64_t> edges = {
        0,
        1,
        -1,
        49,
        50,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        std::int64_t{1} << 53,
        (std::int64_t{1} << 53) + 1,
        -(std::int64_t{1} << 53) - 1,
        1700000000,
    };
    if (chance(0.5)) return edges[static_cast<std::size_t>(pick(0, static_cast<int>(edges.size()) - 1))];
    return std::uniform_int_distribution<std::int64_t>(-1000000, 1000000)(random_);
  }

  // Across the layouts of the number text: plain, with a point, 0.000..., with an exponent.
  double number() {
    static const std::vector<double> edges = {
        1e21,
        1e20,
        1e-6,
        1e-7,
        0.000001,
        2.0,
        -0.0,
        5e-324,
        std::numeric_limits<double>::max(),
        -std::numeric_limits<double>::max(),
        2.2250738585072014e-308,
        0.1,
        12.5,
        -1.5e-7,
        123456789012345680000.0,
        9007199254740993.0,
        1.0 / 3.0,
    };
    if (chance(0.5)) return edges[static_cast<std::size_t>(pick(0, static_cast<int>(edges.size()) - 1))];
    const double mantissa = std::uniform_real_distribution<double>(-10, 10)(random_);
    return mantissa * std::pow(10.0, pick(-30, 30));
  }

  std::mt19937_64 random_;
};

// The names a file writes: the last of each, not null, not left out.
std::vector<const JsonEntry*> written(const JsonObject& datasets, const RenderedFile& file) {
  std::vector<const JsonEntry*> kept;
  for (std::size_t i = 0; i < datasets.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < datasets.size(); ++j)
      later = later || datasets[j].name == datasets[i].name;
    const bool left_out =
        std::find(file.left_out.begin(), file.left_out.end(), datasets[i].name.str()) != file.left_out.end();
    if (!later && !left_out && !datasets[i].value.is_null()) kept.push_back(&datasets[i]);
  }
  return kept;
}

// Loads the file and checks that every dataset it writes is there as Lua
// holds it, with as many parts as the table says.
void expect_loads(const RenderedFile& file, const JsonObject& datasets, const std::string& context) {
  LuaInbox lua;
  const auto failure = lua.run(file.text);
  ASSERT_FALSE(failure) << context << ": " << *failure;
  for (const JsonEntry* entry : written(datasets, file)) {
    const std::string name = entry->name.str();
    const auto difference = lua.compare_dataset(name, entry->value);
    EXPECT_FALSE(difference) << context << ", dataset " << name << ": " << *difference;
    EXPECT_EQ(lua.parts(name), lua.add_calls(name)) << context << ", dataset " << name;
  }
  for (const std::string& name : file.left_out) {
    EXPECT_FALSE(lua.has_dataset(name)) << context << ": " << name << " was left out";
    EXPECT_EQ(lua.add_calls(name), 0) << context << ": " << name << " was left out";
  }
}

TEST(InboxFileLuaTest, RandomDatasetsRebuildInLua) {
  std::size_t in_parts = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    DatasetWriter writer(seed);
    const JsonObject datasets = writer.datasets();
    const std::vector<Ack> acks = writer.acks();
    const std::size_t budget = writer.budget();
    const RenderedFile file = render(acks, datasets, 1700000000 + static_cast<std::int64_t>(seed), budget);
    const std::string context = "seed " + std::to_string(seed);
    EXPECT_TRUE(file.left_out.empty()) << context;
    expect_loads(file, datasets, context);
    in_parts += file.text.find("\nlocal F\n") != std::string::npos ? 1 : 0;

    LuaInbox lua;
    ASSERT_FALSE(lua.run(file.text));
    EXPECT_EQ(lua.number_at({"format"}), 2.0) << context;
    EXPECT_EQ(lua.number_at({"generatedAt"}), 1700000000.0 + static_cast<double>(seed)) << context;
    for (const Ack& ack : acks) {
      EXPECT_EQ(lua.number_at({"acks", ack.install_id, "seq"}), static_cast<double>(ack.seq)) << context;
      EXPECT_EQ(lua.string_at({"acks", ack.install_id, "id"}), ack.id) << context;
    }
  }
  EXPECT_GT(in_parts, 50u);
}

TEST(InboxFileLuaTest, TheGoldenFilesLoad) {
  for (const char* name :
       {"worked_example.lua", "empty.lua", "parts.lua", "repeated_parts.lua", "floats.lua"}) {
    std::ifstream in(std::string(TESSARY_SOURCE_DIR "/tests/data/inbox/") + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    LuaInbox lua;
    const auto failure = lua.run(text.str());
    EXPECT_FALSE(failure) << name << ": " << *failure;
  }
  // The repeated name in parts: the game gets the last list only.
  LuaInbox lua;
  std::ifstream in(TESSARY_SOURCE_DIR "/tests/data/inbox/repeated_parts.lua", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(lua.run(text.str()));
  EXPECT_FALSE(lua.compare_dataset("roster", inbox::inbox_json(R"({"v":2,"list":["x","y"]})")));
}

JsonList distinct_strings(std::size_t count, const std::string& prefix) {
  JsonList strings;
  strings.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    strings.push_back(JsonValue(std::string_view(prefix + std::to_string(i))));
  return strings;
}

TEST(InboxFileLuaTest, TwoHundredFiftyThousandStringsTravelInParts) {
  const JsonObject datasets = {
      {"mains", inbox::inbox_json(R"({"version":1,"members":[]})")},
      {"names", JsonValue(JsonObject{{"version", JsonValue(1)}, {"all", distinct_strings(250000, "name-")}})},
  };
  const RenderedFile file = render({}, datasets, 1700000000);
  EXPECT_TRUE(file.left_out.empty());
  EXPECT_EQ(file.text.find("\t\tnames = {"), std::string::npos);
  EXPECT_NE(file.text.find("\tparts = {\n\t\tnames = 2,\n\t},\n"), std::string::npos);
  expect_loads(file, datasets, "250000 strings");
}

TEST(InboxFileLuaTest, AListItemBeyondWhatAFunctionHoldsIsLeftOut) {
  // One item that cannot be cut, with 300,000 constants.
  const JsonObject datasets = {
      {"before", inbox::inbox_json(R"({"a":[1,2,3]})")},
      {"huge", JsonValue(JsonList{distinct_strings(300000, "c")})},
      {"many", distinct_strings(210000, "m")},
      {"after", inbox::inbox_json(R"(["x"])")},
  };
  const RenderedFile file = render({}, datasets, 1700000000);
  EXPECT_EQ(file.left_out, std::vector<std::string>{"huge"});
  EXPECT_EQ(file.text.find("huge"), std::string::npos);
  expect_loads(file, datasets, "300000 constants in one item");
  LuaInbox lua;
  ASSERT_FALSE(lua.run(file.text));
  EXPECT_TRUE(lua.has_dataset("many"));
  EXPECT_TRUE(lua.has_dataset("after"));
}

// A part that Lua 5.1 holds with exactly 262,143 constants: its 262,141
// counted ones and true and false, which Lua takes as constants where they are
// an object's values among a function's first constants. One more is refused.
TEST(InboxFileLuaTest, APartAtLuasConstantLimit) {
  const auto dataset = [](std::size_t strings) {
    return JsonValue(JsonList{JsonValue(
        JsonObject{{"a", JsonValue(true)}, {"b", JsonValue(false)}, {"l", distinct_strings(strings, "s")}})});
  };
  // Counted: TessaryKeepmarkInbox_Add, big, a, b, l and the strings.
  const JsonObject fits = {{"big", dataset(kMaxCountedConstants - 5)}};
  const RenderedFile kept = render({}, fits, 1700000000);
  EXPECT_TRUE(kept.left_out.empty());
  expect_loads(kept, fits, "a part at the limit");

  const JsonObject beyond = {{"big", dataset(kMaxCountedConstants - 4)}};
  EXPECT_EQ(render({}, beyond, 1700000000).left_out, std::vector<std::string>{"big"});
  std::string text =
      "TessaryKeepmarkInbox = {datasets = {}}\nlocal F\nF = function() TessaryKeepmarkInbox_Add(\"big\", ";
  write_value(beyond[0].value, 0, text);
  text += ") end F()\n";
  const auto refused = LuaInbox().run(text);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("constant table overflow"), std::string::npos) << *refused;
}

// Lists nested `levels` deep, each with 49 items before the next: every open
// list holds its table and 49 items in registers.
// The innermost list holds `last` items.
JsonValue nested_lists(int levels, int last = 49) {
  const int items = levels > 1 ? 49 : last;
  JsonList list(static_cast<std::size_t>(levels > 1 ? 50 : last));
  for (int i = 0; i < items; ++i) list[static_cast<std::size_t>(i)] = JsonValue(i + 1);
  if (levels > 1) list[49] = nested_lists(levels - 1, last);
  return JsonValue(std::move(list));
}

TEST(InboxFileLuaTest, DatasetsTooComplexForLuaAreLeftOut) {
  const JsonValue before = inbox::inbox_json(R"({"a":[1,2,3]})");
  const JsonValue after = inbox::inbox_json(R"(["x"])");
  const JsonObject five = {{"before", before}, {"deep", nested_lists(5)}, {"after", after}};
  const RenderedFile left_out = render({}, five, 1700000000);
  EXPECT_EQ(left_out.left_out, std::vector<std::string>{"deep"});
  expect_loads(left_out, five, "five nested lists");

  const JsonObject four = {{"before", before}, {"deep", nested_lists(4)}, {"after", after}};
  const RenderedFile stands = render({}, four, 1700000000);
  EXPECT_TRUE(stands.left_out.empty());
  expect_loads(stands, four, "four nested lists");

  // In parts the outer list's items are cut apart, so one level fewer waits
  // on its items: six levels are too many there, five load.
  const JsonObject six = {{"before", before}, {"deep", nested_lists(6)}, {"after", after}};
  const RenderedFile parts_left_out = render({}, six, 1700000000, 30);
  EXPECT_EQ(parts_left_out.left_out, std::vector<std::string>{"deep"});
  expect_loads(parts_left_out, six, "six nested lists in parts");
  const RenderedFile parts = render({}, five, 1700000000, 30);
  EXPECT_TRUE(parts.left_out.empty());
  EXPECT_NE(parts.text.find("\tparts = {\n\t\tdeep = "), std::string::npos);
  expect_loads(parts, five, "five nested lists in parts");
}

// Where the count of registers lies against Lua's: four lists each waiting on
// 49 items and a fifth on `last` need 203 + `last` registers in the file's
// table (the table and the datasets' table hold two). Lua refuses 250; the file
// keeps a margin, so it keeps up to 240.
TEST(InboxFileLuaTest, TheRegisterCountMeetsLuasOwn) {
  const auto chunk = [](int last) {
    std::string text = "TessaryKeepmarkInbox = {\n\tdatasets = {\n\t\tdeep = ";
    write_value(nested_lists(5, last), 2, text);
    return text + ",\n\t},\n}\n";
  };
  EXPECT_FALSE(LuaInbox().run(chunk(46)));         // 249
  const auto refused = LuaInbox().run(chunk(47));  // 250
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("function or expression too complex"), std::string::npos) << *refused;

  EXPECT_TRUE(render({}, {{"deep", nested_lists(5, 37)}}, 1700000000).left_out.empty());  // 240
  EXPECT_EQ(render({}, {{"deep", nested_lists(5, 38)}}, 1700000000).left_out,
            std::vector<std::string>{"deep"});  // 241
}

// Structures whose register needs lie around Lua's limit: lists that wait on
// up to 49 items, objects whose keys lie past the first 256 constants. Every
// file that keeps them loads, and some are kept and some left out.
TEST(InboxFileLuaTest, NeedsAroundTheRegisterLimit) {
  std::mt19937_64 random(7);
  const auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::size_t kept = 0, left_out = 0;
  for (int round = 0; round < 150; ++round) {
    // A value of lists and objects nested a few deep, each level waiting on many items.
    std::function<JsonValue(int)> build = [&](int levels) -> JsonValue {
      if (levels == 0) return JsonValue(std::string_view("leaf"));
      if (pick(0, 4) == 0) {
        JsonObject entries;
        for (int i = pick(0, 3); i > 0; --i)
          entries.push_back({JsonText("k" + std::to_string(pick(0, 400))), JsonValue(i)});
        entries.push_back({JsonText("k" + std::to_string(pick(0, 400))), build(levels - 1)});
        return entries;
      }
      JsonList items;
      for (int i = pick(36, 49); i > 0; --i) items.push_back(pick(0, 1) ? JsonValue(i) : JsonValue(true));
      items.push_back(build(levels - 1));
      for (int i = pick(0, 60); i > 0; --i) items.push_back(JsonValue(i));
      return items;
    };
    JsonObject datasets;
    // Past the first 256 constants, keys take registers.
    if (pick(0, 1) == 1) datasets.push_back({"first", distinct_strings(300, "k")});
    datasets.push_back({"deep", build(pick(5, 7))});
    datasets.push_back({"after", JsonValue(1)});
    const std::size_t budget = pick(0, 1) == 1 ? kConstantBudget : static_cast<std::size_t>(pick(10, 400));
    const RenderedFile file = render({}, datasets, 1700000000, budget);
    (file.left_out.empty() ? kept : left_out) += 1;
    expect_loads(file, datasets, "round " + std::to_string(round));
  }
  EXPECT_GT(kept, 10u);
  EXPECT_GT(left_out, 10u);
}

}  // namespace
}  // namespace tessary::sync::inbox_file
