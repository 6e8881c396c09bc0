// The stream table: its 47 streams in build order and in name order, each with
// a record shape of its own (none falls back any more), what every
// record shape shares, and the built shapes written out one node a line
// against reference data taken once from the field tables.

#include "sync/shape/streams/stream_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/shape_dump.h"
#include "support/stream_cases.h"
#include "sync/shape/header.h"

namespace tessary::sync::shape {
namespace {

using Names = std::vector<std::string>;

// What find() should give for a stream that the table holds: kOwn expects a shape, kFallsBack a
// null pointer. holds() must be true for both, so a stream that falls back is still a known name.
enum Expected : bool { kFallsBack = false, kOwn = true };

// Every stream in build order, and whether it has a record shape of its own.
const std::pair<const char*, Expected> kStreams[] = {
    {"loot", kOwn},
    {"bank_log", kOwn},
    {"bank_money_log", kOwn},
    {"pvp_kill", kOwn},
    {"pvp_death", kOwn},
    {"camp_response", kOwn},
    {"pvp_witness", kOwn},
    {"encounter", kOwn},
    {"raid_session", kOwn},
    {"roster_event", kOwn},
    {"announce", kOwn},
    {"note", kOwn},
    {"achievement", kOwn},
    {"session", kOwn},
    {"level_up", kOwn},
    {"gear_inspect", kOwn},
    {"talent_inspect", kOwn},
    {"raid_ready", kOwn},
    {"raid_check", kOwn},
    {"guild_group", kOwn},
    {"combatlog", kOwn},
    {"rsvp", kOwn},
    {"event_post", kOwn},
    {"lfg_post", kOwn},
    {"lfg_signup", kOwn},
    {"bank_target", kOwn},
    {"bank_request", kOwn},
    {"kos_tier", kOwn},
    {"craft_sale", kOwn},
    {"sim_request", kOwn},
    {"live_request", kOwn},
    {"poll", kOwn},
    {"qa", kOwn},
    {"qa_response", kOwn},
    {"lc_thread", kOwn},
    {"lc_message", kOwn},
    {"lc_tier", kOwn},
    {"lc_assignment", kOwn},
    {"lc_stop", kOwn},
    {"gold_received", kOwn},
    {"accolade_award", kOwn},
    {"addon_gap", kOwn},
    {"accolade_detect", kOwn},
    {"accolade_attest", kOwn},
    {"summon", kOwn},
    {"pvp_event", kOwn},
    {"death", kOwn},
};

const StreamTable& table() { return test_stream_table(); }

TEST(StreamTableTest, HoldsTheFortySevenStreamsInBuildOrderAndByName) {
  Names build_order;
  for (const auto& [name, expected] : kStreams) build_order.push_back(name);
  EXPECT_EQ(table().size(), 47u);
  EXPECT_EQ(table().build_order(), build_order);
  Names by_name;
  for (const auto& [name, shape] : table().by_name()) by_name.push_back(name);
  // std::string compares byte by byte, so the expected order needs no table of its own:
  // "accolade_attest" comes before "accolade_award" because 't' is below 'w', and "qa" before
  // "qa_response" because a prefix sorts first.
  Names sorted = build_order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(by_name, sorted);
  EXPECT_EQ(by_name.front(), "accolade_attest");
  EXPECT_EQ(table().build_order().front(), "loot");
}

// Two questions are kept apart here: holds() tells whether the name is in the table at all, find()
// whether it has a shape of its own.
TEST(StreamTableTest, WhichStreamsHaveTheirOwnShapeAndWhichFallBack) {
  for (const auto& [name, expected] : kStreams) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(table().holds(name));
    EXPECT_EQ(table().find(name) != nullptr, expected == kOwn);
  }
}

TEST(StreamTableTest, NoStreamFallsBack) {
  // Counted from the table itself and not from kStreams. The total also keeps the loop from
  // passing on an empty table, where no expectation inside it would run.
  std::size_t own = 0;
  for (const auto& [name, shape] : table().by_name()) {
    EXPECT_TRUE(shape.has_value()) << name << " falls back";
    if (shape) ++own;
  }
  EXPECT_EQ(own, 47u);
}

TEST(StreamTableTest, NamesAreComparedByteForByte) {
  for (const char* name : {"Loot", " loot", "loot ", "loots", "LOOT", "chat", ""}) {
    EXPECT_FALSE(table().holds(name)) << '"' << name << '"';
    EXPECT_EQ(table().find(name), nullptr) << '"' << name << '"';
  }
  ASSERT_NE(table().find("loot"), nullptr);
  // Equal pointers, not merely equal shapes: both lookups must answer the address of the same
  // entry, whether the name comes as a literal or as a std::string.
  EXPECT_EQ(table().find("loot"), table().find(std::string("loot")));
}

TEST(StreamTableTest, LootHasNineHeaderFieldsTwentySixOfItsOwnAndFiveRules) {
  const ObjectShape& loot = *table().find("loot")->as<ObjectShape>();
  // 9 header fields and 26 of its own make 35, so index 9 is the first field after the header. In
  // the same way rules 0 to 3 come with the header and rule 4 is the first that loot adds.
  EXPECT_EQ(loot.fields.size(), 35u);
  EXPECT_EQ(loot.rules.size(), 5u);
  EXPECT_EQ(loot.fields[9].name, "kind");
  // rfind with position 0 can match only at the start, so this is a "begins with" test; the list
  // of values after "loot = " is left open, and the whole name is printed on failure.
  EXPECT_EQ(loot.rules[4].name().rfind("rule_value_requires(kind: loot = ", 0), 0u) << loot.rules[4].name();
}

// Which optional header fields each stream requires besides id, seq, at and by.
Names required_header_fields(const ObjectShape& shape) {
  Names required;
  // Reads fields 0 to 8 without a bounds check, so the caller must first make sure that there are
  // nine. Names are collected in field order, which the expected lists have to follow.
  for (std::size_t i = 0; i < 9; ++i) {
    const std::string& name = shape.fields[i].name;
    const bool always = name == "id" || name == "seq" || name == "at" || name == "by";
    if (shape.fields[i].required && !always) required.push_back(name);
  }
  return required;
}

// No field of kind any, every string trimmed, no integer above 2^53 - 1.
void expect_conventions(const Shape& shape, const std::string& path) {
  EXPECT_NE(shape.kind(), ShapeKind::any) << path;
  // as<T>() gives null for a shape of another kind, so each block below applies to its own kind
  // alone.
  if (const auto* s = shape.as<StringShape>()) {
    EXPECT_TRUE(s->trimmed) << path;
  }
  if (const auto* i = shape.as<IntegerShape>()) {
    EXPECT_LE(i->maximum, kMaxSafeInteger) << path;
  }
  // Descends into whatever holds further shapes and extends the path on the way: ".name" for a
  // field, "[]" for an element, "{}" for a map's value, "|" for an alternative. A failure in the
  // field "kind" of loot is thus reported as "loot.kind".
  if (const auto* o = shape.as<ObjectShape>()) {
    for (const ShapeField& f : o->fields) expect_conventions(f.shape, path + "." + f.name);
  } else if (const auto* a = shape.as<ArrayShape>()) {
    expect_conventions(*a->element, path + "[]");
  } else if (const auto* m = shape.as<MapShape>()) {
    expect_conventions(*m->value, path + "{}");
  } else if (const auto* one = shape.as<OneOfShape>()) {
    for (const Shape& alternative : one->alternatives) expect_conventions(alternative, path + "|");
  }
}

TEST(StreamTableTest, EveryRecordShapeBeginsWithTheRecordHeader) {
  const ObjectShape header = record_header({}, {});
  const Names all = {"atMin", "atMax", "keyHash", "bucket", "occurrence"};
  const Names key_hash = {"keyHash"};
  for (const auto& [name, shape] : table().by_name()) {
    // An empty entry must not be dereferenced below; NoStreamFallsBack is the test that reports
    // it.
    if (!shape) continue;
    SCOPED_TRACE(name);
    const ObjectShape& record = *shape->as<ObjectShape>();
    EXPECT_EQ(record.min_known_fields, 0u);
    // ASSERT and not EXPECT: the loops below index nine fields and four rules, and would read past
    // the end of a shorter record.
    ASSERT_GE(record.fields.size(), 9u);
    ASSERT_GE(record.rules.size(), 4u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(record.fields[i].name, header.fields[i].name);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(record.rules[i].name(), header.rules[i].name());
    const Names required = required_header_fields(record);
    // Three streams require all five optional header fields, six require keyHash alone, and the
    // rest require none. A new stream lands in the last group unless it is named here.
    if (name == "bank_log" || name == "bank_money_log" || name == "roster_event") {
      EXPECT_EQ(required, all);
    } else if (name == "pvp_kill" || name == "pvp_death" || name == "encounter" || name == "raid_session" ||
               name == "raid_ready" || name == "guild_group") {
      EXPECT_EQ(required, key_hash);
    } else {
      EXPECT_EQ(required, Names{});
    }
    expect_conventions(*shape, name);
  }
}

TEST(StreamTableTest, ShapesMatchTheReferenceData) {
  std::string dump;
  for (const std::string& name : table().build_order()) {
    // Dumps are joined in build order, so moving a stream changes the text just as changing a
    // field does.
    if (const Shape* shape = table().find(name)) dump += dump_shape(*shape, name);
  }
  expect_same_as_reference(dump, "streams.txt");
}

}  // namespace
}  // namespace tessary::sync::shape
