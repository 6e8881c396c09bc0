// The full read of a saved-data file: the refusals, the envelope, the order of
// a table's entries, characters, guilds and their sections, the streams and
// their records, each left-out unit with its exact pointer and message; the
// fixture files; and a generated file of realistic size whose kept and
// left-out units must be exactly those the generator put in.

#include "sync/saved/saved.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "support/saved_fixtures.h"
#include "support/saved_variables.h"
#include "support/shape_json.h"
#include "sync/saved/envelope.h"
#include "sync/saved/record_crew.h"
#include "sync/saved/units.h"
#include "sync/shape/json.h"
#include "sync/shape/tables.h"

namespace tessary::sync::saved {

void PrintTo(const SavedRefusal& refusal, std::ostream* out) {
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, refusal::Unreadable>) {
          *out << "Unreadable{" << r.error.message << " at " << r.error.line << ":" << r.error.column << "}";
        } else if constexpr (std::is_same_v<R, refusal::Envelope>) {
          *out << "Envelope{" << r.breach.pointer << ", " << r.breach.message << "}";
        } else {
          *out << "refusal #" << refusal.index();
        }
      },
      refusal);
}

namespace {

namespace fs = std::filesystem;
using Json = FixtureJson;
using shape::json_value;

Result<SavedData, SavedRefusal> read_db(const Json& db) { return read(saved_file(db)); }

std::string refusal_text(const Result<SavedData, SavedRefusal>& result) {
  if (result) return "read";
  std::ostringstream out;
  PrintTo(result.error(), &out);
  return out.str();
}

// ---- The fixtures ---------------------------------------------------------------------

TEST(SavedFixturesTest, EachReadsAsItSays) {
  for (const SavedFixture& fixture : saved_fixtures()) {
    SCOPED_TRACE(fixture.name);
    const auto result = read(fixture.bytes);
    if (fixture.refusal) {
      ASSERT_FALSE(result.ok()) << "the file was read";
      EXPECT_EQ(result.error(), *fixture.refusal);
      continue;
    }
    ASSERT_TRUE(result.ok()) << refusal_text(result);
    EXPECT_EQ(result->left_out, fixture.left_out);
    EXPECT_EQ(kept_units(*result), fixture.kept);
  }
}

// The files under tests/data/saved/ are the fixtures as written: run this test
// with TESSARY_WRITE_FIXTURES=1 to write them again after changing a fixture.
TEST(SavedFixturesTest, FilesInTheRepositoryAreTheGeneratedOnes) {
  const fs::path folder = fs::path(TESSARY_SOURCE_DIR) / "tests" / "data" / "saved";
  const bool write = std::getenv("TESSARY_WRITE_FIXTURES") != nullptr;
  std::set<std::string> expected;
  for (const SavedFixture& fixture : saved_fixtures()) {
    const fs::path path = folder / (fixture.name + ".lua");
    expected.insert(path.filename().string());
    if (write) {
      fs::create_directories(folder);
      std::ofstream(path, std::ios::binary) << fixture.bytes;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), fixture.bytes) << path << " differs from its fixture";
  }
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
  EXPECT_EQ(found, expected);
}

// ---- The file as a whole and its envelope -----------------------------------------

TEST(SavedReadTest, GlobalsDecideWhatTheFileIs) {
  EXPECT_EQ(read("").error(), SavedRefusal(refusal::NotSaved{}));
  EXPECT_EQ(read("Other = {}").error(), SavedRefusal(refusal::NotSaved{}));
  EXPECT_EQ(read("TessaryKeepmarkChatLog = {} Other = 1").error(), SavedRefusal(refusal::ChatHistory{}));
  EXPECT_EQ(read("TessaryKeepmarkDB = 'x'").error(), SavedRefusal(refusal::NotTable{}));
  // Assigned and then removed: the global is not there.
  EXPECT_EQ(read("TessaryKeepmarkDB = {} TessaryKeepmarkDB = nil").error(),
            SavedRefusal(refusal::NotSaved{}));
  const auto both = read(saved_file(saved_db()) + "TessaryKeepmarkChatLog = 5\n");
  ASSERT_TRUE(both.ok()) << refusal_text(both);
  EXPECT_EQ(both->characters.size(), 1u);
  // Any failure of the reader refuses the file, wherever it is.
  const std::string sound = saved_file(saved_db());
  const auto last_line = static_cast<std::size_t>(std::count(sound.begin(), sound.end(), '\n')) + 1;
  EXPECT_EQ(read(sound + "Other = {").error(),
            SavedRefusal(refusal::Unreadable{lua::LuaError{"an unfinished table", last_line, 9}}));
}

struct EnvelopeCase {
  std::string name;
  std::function<void(Json&)> edit;
  std::optional<SavedRefusal> refusal;  // none: the file is read
};

Json erase(Json value, std::initializer_list<const char*> keys) {
  for (const char* key : keys) value.erase(key);
  return value;
}

TEST(SavedReadTest, SchemaAndEnvelope) {
  const auto envelope = [](std::string pointer, std::string message) -> std::optional<SavedRefusal> {
    return refusal::Envelope{Breach{std::move(pointer), std::move(message)}};
  };
  const std::optional<SavedRefusal> schema = refusal::Schema{};
  // The addon's table before it first saved: nothing to read, nothing wrong.
  const std::optional<SavedRefusal> not_saved = refusal::NotSaved{};
  const std::optional<SavedRefusal> read_whole;
  const auto unversioned = [](std::function<void(Json&)> then) {
    return [then](Json& db) {
      db = erase(db, {"schema", "selftest"});
      then(db);
    };
  };
  const std::vector<EnvelopeCase> cases = {
      {"schema 1.0", [](Json& db) { db["schema"] = 1.0; }, read_whole},
      {"schema 2", [](Json& db) { db["schema"] = 2; }, schema},
      {"schema the text 1", [](Json& db) { db["schema"] = "1"; }, envelope("/schema", "not a number")},
      {"schema 1.5", [](Json& db) { db["schema"] = 1.5; }, schema},
      {"schema 0", [](Json& db) { db["schema"] = 0; }, envelope("/schema", "a number outside its bound")},
      {"schema a table", [](Json& db) { db["schema"] = Json::object(); },
       envelope("/schema", "not a number")},
      {"an empty table", [](Json& db) { db = Json::object(); }, not_saved},
      {"unversioned, eight letters", unversioned([](Json& db) { db["installId"] = "abcdefgh"; }), read_whole},
      {"unversioned, seven letters", unversioned([](Json& db) { db["installId"] = "abcdefg"; }), not_saved},
      {"unversioned, untrimmed", unversioned([](Json& db) { db["installId"] = "  abcdefgh  "; }), read_whole},
      {"unversioned, no installId", unversioned([](Json& db) { db.erase("installId"); }), not_saved},
      {"unversioned, ackSeq beside", unversioned([](Json& db) { db["ackSeq"] = 1; }), not_saved},
      {"unversioned, seq a text", unversioned([](Json& db) { db["seq"] = "100"; }), not_saved},
      {"unversioned, a number key", unversioned([](Json& db) { db["#1"] = true; }), not_saved},
      {"unversioned, budget and tombstones", unversioned([](Json& db) {
         db["budget"] = Json::object();
         db["tombstones"] = Json::object();
       }),
       read_whole},
      {"installId of 65", [](Json& db) { db["installId"] = std::string(65, 'a'); },
       envelope("/installId", "a string that does not match its pattern")},
      {"installId with spaces", [](Json& db) { db["installId"] = "  abcdefgh  "; }, read_whole},
      {"addonVersion of 65", [](Json& db) { db["addonVersion"] = std::string(65, 'v'); },
       envelope("/addonVersion", "a string outside its bound")},
      {"streamsMeta keys that are no stream names",
       [](Json& db) {
         db["streamsMeta"] = Json{{"Loot", 1}, {std::string(33, 'a'), 1}, {"#1", 1}, {"#true", 1}};
       },
       read_whole},
      {"streamsMeta dropped 0",
       [](Json& db) {
         db["streamsMeta"] = Json{{"loot", Json{{"dropped", 0}, {"lastDroppedSeq", 1}}}};
       },
       envelope("/streamsMeta/loot/dropped", "an integer outside its bound")},
      {"streamsMeta not a table", [](Json& db) { db["streamsMeta"] = 5; },
       envelope("/streamsMeta", "not an object")},
      {"sync with an unknown key",
       [](Json& db) {
         db["sync"]["clientNote"] = Json::array({1, 2});
       },
       read_whole},
      // Only text keys of sync and selftest reach the envelope's check, and
      // the table's own number keys never do.
      {"sync with keys that are no text",
       [](Json& db) {
         db["sync"]["#true"] = 1;
         db["sync"]["#2"] = "x";
       },
       read_whole},
      {"selftest with keys that are no text",
       [](Json& db) {
         db["selftest"] = Json{{"#false", 1}, {"#1", Json::object()}};
       },
       read_whole},
      {"a number key beside the envelope", [](Json& db) { db["#1"] = "x"; }, read_whole},
      {"sync empty", [](Json& db) { db["sync"] = Json::object(); },
       envelope("/sync", "the required field ackSeq is missing")},
      {"sync missing", [](Json& db) { db.erase("sync"); },
       envelope("/", "the required field sync is missing")},
      {"selftest false",
       [](Json& db) {
         db["selftest"] = Json{{"loadFailureSuspected", false}};
       },
       envelope("/selftest/loadFailureSuspected", "present other than as true")},
      {"selftest missing", [](Json& db) { db.erase("selftest"); }, read_whole},
      {"eleven previous ids",
       [](Json& db) {
         db["sync"]["previousInstallIds"] =
             Json::array({"abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh",
                          "abcdefgh", "abcdefgh", "abcdefgh", "abcdefgh"});
       },
       envelope("/sync/previousInstallIds", "an array outside its bound")},
      {"a bad previous id",
       [](Json& db) {
         db["sync"]["previousInstallIds"] = Json::array({"abcdefgh", "abcdefgh", "abcdefgh", "abc"});
       },
       envelope("/sync/previousInstallIds/3", "a string that does not match its pattern")},
      {"a bad anchor", [](Json& db) { db["sync"]["lastPrunedAnchor"] = "loot:xyz"; },
       envelope("/sync/lastPrunedAnchor", "a string that does not match its pattern")},
      {"createdAt not an instant", [](Json& db) { db["createdAt"] = 5; },
       envelope("/createdAt", "not an instant in epoch seconds")},
      {"guilds missing", [](Json& db) { db.erase("guilds"); },
       envelope("/", "the required field guilds is missing or not a table")},
      {"characters and guilds missing",
       [](Json& db) {
         db = erase(db, {"characters", "guilds"});
       },
       envelope("/", "the required field characters is missing or not a table")},
      {"streams not a table", [](Json& db) { db["streams"] = 5; },
       envelope("/", "the required field streams is missing or not a table")},
      {"lastWriteAt a second early",
       [](Json& db) { db["lastWriteAt"] = db["createdAt"].get<std::int64_t>() - 1; },
       envelope("/lastWriteAt", "earlier than createdAt")},
      {"lastWriteAt equal", [](Json& db) { db["lastWriteAt"] = db["createdAt"]; }, read_whole},
      {"ackSeq above seq",
       [](Json& db) {
         db["seq"] = 4;
         db["sync"]["ackSeq"] = 5;
       },
       envelope("/sync/ackSeq", "above the envelope's seq")},
      {"ackSeq equal", [](Json& db) { db["sync"]["ackSeq"] = db["seq"]; }, read_whole},
      {"both zero",
       [](Json& db) {
         db["seq"] = 0;
         db["sync"]["ackSeq"] = 0;
       },
       read_whole},
      // The envelope is checked before the unit tables are looked at.
      {"a bad envelope and no streams",
       [](Json& db) {
         db.erase("streams");
         db["seq"] = -1;
       },
       envelope("/seq", "an integer outside its bound")},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json db = saved_db();
    c.edit(db);
    const auto result = read_db(db);
    if (c.refusal) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *c.refusal);
    } else {
      EXPECT_TRUE(result.ok()) << refusal_text(result);
    }
  }
}

// Of several required fields missing, the first in the envelope's order is
// named, whatever the byte order of the names; the unit tables follow in
// their order.
TEST(SavedReadTest, TheFirstMissingRequiredFieldIsNamed) {
  struct Case {
    std::vector<const char*> missing;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"createdAt", "installId"}, "the required field installId is missing"},
      {{"installId", "addonVersion"}, "the required field addonVersion is missing"},
      {{"seq", "lastWriteAt"}, "the required field lastWriteAt is missing"},
      {{"sync", "streamsMeta"}, "the required field streamsMeta is missing"},
      {{"sync", "seq", "streams"}, "the required field seq is missing"},
      {{"streams", "guilds"}, "the required field guilds is missing or not a table"},
      {{"streams", "characters"}, "the required field characters is missing or not a table"},
  };
  for (const Case& c : cases) {
    Json db = saved_db();
    for (const char* key : c.missing) db.erase(key);
    const auto result = read_db(db);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), SavedRefusal(refusal::Envelope{Breach{"/", c.message}})) << c.message;
  }
}

TEST(SavedReadTest, TheAnswerStartsFromTheCheckedEnvelope) {
  Json db = saved_db();
  db["installId"] = "  abcdefgh  ";
  db["addonVersion"] = " 1.4.2";
  db["sync"] = Json{{"ackSeq", 7},
                    {"lastPrunedAnchor", "loot:00112233aabbccdd"},
                    {"previousInstallIds", Json::array({"Zr7Tbq3V9xK2", "abcdefgh"})}};
  db["selftest"] = Json{{"loadFailureSuspected", true}, {"other", 1}};
  db["streamsMeta"] = Json{{"loot", Json{{"dropped", 3}, {"lastDroppedSeq", 2}}}, {"Loot", 1}};
  const auto result = read_db(db);
  ASSERT_TRUE(result.ok()) << refusal_text(result);
  const SavedData& data = *result;
  EXPECT_EQ(data.install_id, "  abcdefgh  ");
  EXPECT_EQ(data.addon_version, " 1.4.2");
  EXPECT_EQ(data.schema, 1);
  EXPECT_EQ(data.created_at, 1700000000);
  EXPECT_EQ(data.last_write_at, 1767312000);
  EXPECT_EQ(data.seq, kFixtureSeq);
  EXPECT_EQ(data.ack_seq, 7);
  EXPECT_EQ(data.last_pruned_anchor, "loot:00112233aabbccdd");
  EXPECT_EQ(data.previous_install_ids, (std::vector<std::string>{"Zr7Tbq3V9xK2", "abcdefgh"}));
  EXPECT_TRUE(data.load_failure_suspected);
  EXPECT_EQ(data.streams_meta, (std::map<std::string, StreamMeta, std::less<>>{{"loot", StreamMeta{3, 2}}}));

  const auto plain = read_db(saved_db());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->last_pruned_anchor, std::nullopt);
  EXPECT_EQ(plain->previous_install_ids, std::nullopt);
  EXPECT_FALSE(plain->load_failure_suspected);
  db = saved_db();
  db["sync"]["previousInstallIds"] = Json::array();
  EXPECT_EQ(read_db(db)->previous_install_ids, std::vector<std::string>{});
}

// ---- Entries and the small operations ---------------------------------------------------

TEST(SavedEntriesTest, OrderedByTheKeysText) {
  lua::LuaTable table;
  lua::insert_field(table, lua::LuaText("b"), lua::LuaValue(1.0));
  lua::insert_field(table, 10.0, lua::LuaValue(2.0));
  lua::insert_field(table, 2.0, lua::LuaValue(3.0));
  lua::insert_field(table, true, lua::LuaValue(4.0));
  lua::insert_field(table, lua::LuaText("10"), lua::LuaValue(5.0));
  lua::insert_field(table, lua::LuaText("true"), lua::LuaValue(6.0));
  std::vector<std::string> keys;
  std::vector<double> values;
  for (const Entry& entry : entries(&table)) {
    keys.push_back(entry.key + (entry.text_key ? "" : "#"));
    values.push_back(entry.value->number());
  }
  // Of equal texts, text keys before number keys before boolean keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"10", "10#", "2#", "b", "true", "true#"}));
  EXPECT_EQ(values, (std::vector<double>{5, 2, 3, 1, 6, 4}));
  EXPECT_TRUE(entries(nullptr).empty());
}

TEST(SavedEntriesTest, NumberKeysAsText) {
  const std::vector<std::pair<double, std::string>> cases = {
      {3, "3"},
      {-2, "-2"},
      {-0.0, "0"},
      {1e19, "10000000000000000000"},
      {1152921504606846976.0, "1152921504606846976"},  // 2^60, every digit
      {1.5, "1.5"},
      {1e-7, "0.0000001"},
      {-0.25, "-0.25"},
      {1e21, "1000000000000000000000"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(number_key_text(key), text) << key;
}

TEST(SavedEntriesTest, EnvelopeKeysAndStreamNames) {
  for (const char* key : {"seq", "sync", "schema", "selftest", "installId", "createdAt", "lastWriteAt",
                          "streamsMeta", "addonVersion"}) {
    EXPECT_TRUE(is_envelope_key(key)) << key;
  }
  for (const char* key : {"Seq", "characters", "ackSeq", "", "seq "})
    EXPECT_FALSE(is_envelope_key(key)) << key;

  EXPECT_TRUE(is_stream_name("loot"));
  EXPECT_TRUE(is_stream_name("bank_money_log"));
  EXPECT_TRUE(is_stream_name("a2_"));
  EXPECT_TRUE(is_stream_name(std::string(32, 'a')));
  EXPECT_FALSE(is_stream_name(std::string(33, 'a')));
  for (const char* name : {"Loot", "2loot", "_loot", "loot-log", "", "loot\n", "lööt"}) {
    EXPECT_FALSE(is_stream_name(name)) << name;
  }
}

TEST(SavedEntriesTest, StreamMetaFromAnEnvelopeMember) {
  EXPECT_EQ(stream_meta("loot", ShapeValue(5)), std::nullopt);
  EXPECT_EQ(stream_meta("loot", json_value(R"({"dropped": 3, "lastDroppedSeq": 2})")),
            (std::pair<std::string, StreamMeta>{"loot", {3, 2}}));
  EXPECT_EQ(stream_meta("loot", json_value(R"({"dropped": 3.5, "lastDroppedSeq": "2"})")),
            (std::pair<std::string, StreamMeta>{"loot", {0, 0}}));
}

// ---- Owners and units --------------------------------------------------------------------

lua::LuaValue lua_of(const Json& value) {
  auto globals = lua::parse(test::lua_globals(Json{{"V", value}}), {"V"});
  EXPECT_TRUE(globals.ok());
  return globals->at("V");
}

TEST(SavedUnitsTest, OwnerRecordsAreConvertedWithoutTheirSnapshots) {
  const shape::Shape& shape = shape::shape_tables().character_record;
  Json record = character_record(kAyla, "Ayla");
  // Whatever snapshots holds is not converted with the record.
  record["snapshots"] = Json{{"#true", 1}};
  record["title"] = "the Patient";
  const auto checked = check_owner(lua_of(record), shape, "/characters/x");
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  EXPECT_EQ(
      shape::json_text(*checked),
      R"({"classFile":"DRUID","firstSeenAt":1700000000,"guid":"Player-4395-0ABC1234","lastSeenAt":1767225600,)"
      R"("level":60,"name":"Ayla"})");
  // Beside number keys, snapshots is no text key: the table holds number keys alone.
  EXPECT_EQ(
      check_owner(lua_of(Json{{"snapshots", 1}, {"#1", 2}}), shape, "/characters/x").error(),
      (Breach{"/characters/x", "an object with named fields expected, and a table with number keys found"}));
  EXPECT_EQ(check_owner(lua_of(Json{{"name", 1}, {"#1", 2}}), shape, "/characters/x").error(),
            (Breach{"/characters/x", "a table that mixes string and number keys"}));
  EXPECT_EQ(check_owner(lua_of(Json("Ayla")), shape, "/characters/x").error(),
            (Breach{"/characters/x", "not an object"}));
}

TEST(SavedUnitsTest, UnitsWithAndWithoutAShapeOfTheirOwn) {
  const shape::ShapeTables& tables = shape::shape_tables();
  Json record = stream_record("loot", 7);
  record["extra"] = "not in the shape";
  const auto known = check_unit(lua_of(record), tables.find_stream("loot"), tables.fallback_record, "/r");
  ASSERT_TRUE(known.ok()) << known.error().message;
  EXPECT_FALSE(known->if_object()->contains("extra"));
  EXPECT_EQ(*known->if_object()->find("seq"), ShapeValue(7));

  // Without a shape: the whole unit, whole numbers made integers, message
  // fields removed at any depth.
  const Json unknown{{"id", "marks:0000000000000001"},
                     {"seq", 1},
                     {"at", 1767225600},
                     {"by", kAyla},
                     {"weight", 2.0},
                     {"ratio", 0.5},
                     {"body", "x"},
                     {"list", Json::array({Json{{"from", "y"}, {"n", 3.0}}})}};
  const auto whole = check_unit(lua_of(unknown), nullptr, tables.fallback_record, "/r");
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ(shape::json_text(*whole),
            R"({"at":1767225600,"by":"Player-4395-0ABC1234","id":"marks:0000000000000001","list":[{"n":3}],)"
            R"("ratio":0.5,"seq":1,"weight":2})");
  EXPECT_EQ(check_unit(lua_of(erase(unknown, {"by"})), nullptr, tables.fallback_record, "/r").error(),
            (Breach{"/r", "the required field by is missing"}));
  EXPECT_EQ(check_unit(lua_of(Json(5)), nullptr, tables.fallback_record, "/r").error(),
            (Breach{"/r", "not an object"}));
  EXPECT_EQ(check_unit(lua_of(Json{{"#1", 1}, {"#3", 2}}), nullptr, tables.fallback_record, "/r").error(),
            (Breach{"/r", "a sparse array: its keys are not 1..2"}));
}

TEST(SavedUnitsTest, KeptOwnersSectionsAndRecordsHoldWhatTheirShapesLetThrough) {
  const SavedFixture* characters = nullptr;
  const SavedFixture* streams = nullptr;
  for (const SavedFixture& fixture : saved_fixtures()) {
    if (fixture.name == "characters") characters = &fixture;
    if (fixture.name == "streams") streams = &fixture;
  }
  ASSERT_NE(characters, nullptr);
  ASSERT_NE(streams, nullptr);

  const auto owners = read(characters->bytes);
  ASSERT_TRUE(owners.ok());
  const SavedOwner& ayla = owners->characters.at(std::string(kAyla));
  EXPECT_FALSE(ayla.record.if_object()->contains("snapshots"));
  const SavedSection& identity = ayla.sections.at("identity");
  EXPECT_EQ(identity.captured_by, kAyla);
  EXPECT_EQ(identity.captured_at, 1767225600);
  // Only the fields the identity shape names, less the captured header.
  EXPECT_EQ(shape::json_text(identity.fields), R"({"firstName":"Ayla","name":"Ayla-Mirage"})");
  // A section the table does not know is kept whole, less its message fields.
  EXPECT_EQ(shape::json_text(ayla.sections.at("ui_layout").fields), R"({"frames":["player","target"]})");
  EXPECT_TRUE(owners->characters.at("Player-4395-0DDD0004").sections.empty());

  const auto records = read(streams->bytes);
  ASSERT_TRUE(records.ok());
  const SavedRecord& marks = records->streams.at("custom_marks").at(0);
  EXPECT_EQ(marks.id, "custom_marks:0000000000000004");
  EXPECT_EQ(marks.by, kAyla);
  EXPECT_EQ(marks.seq, 4);
  EXPECT_EQ(
      marks.json,
      R"({"at":1767225600,"by":"Player-4395-0ABC1234","deep":{"n":1.5},"id":"custom_marks:0000000000000004",)"
      R"("seq":4,"weight":2})");
  EXPECT_EQ(marks.record(), json_value(marks.json));
  const SavedRecord& bank = records->streams.at("bank_target").at(1);
  EXPECT_EQ(bank.id, "bank_target:0000000000000003");
  EXPECT_EQ(bank.seq, 3);
  // The record's text holds exactly what the shape answered.
  const shape::ShapeTables& tables = shape::shape_tables();
  const auto checked = check_unit(lua_of(stream_record("bank_target", 3)), tables.find_stream("bank_target"),
                                  tables.fallback_record, "/r");
  ASSERT_TRUE(checked.ok());
  ShapeValue expected = *checked;
  expected.if_object()->insert_or_assign("guild", ShapeValue("tessary"));
  EXPECT_EQ(bank.record(), expected);
  EXPECT_TRUE(records->streams.at("empty_marks").empty());
}

TEST(SavedUnitsTest, ACharacterKeyMustBeItsGuidByteForByte) {
  // A GUID written in lower case fails its pattern before it is compared.
  Json db = saved_db();
  Json lower = character_record(kAyla, "Ayla");
  lower["guid"] = "player-4395-0abc1234";
  db["characters"] = Json{{std::string(kAyla), lower}};
  const auto result = read_db(db);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->left_out, (std::vector<Breach>{{"/characters/Player-4395-0ABC1234/guid",
                                                    "a string that does not match its pattern"}}));
  // Keys with "/" and "~" are escaped in pointers.
  db["characters"] = Json{{"a/b~c", character_record(kAyla, "Ayla")}};
  EXPECT_EQ(read_db(db)->left_out,
            (std::vector<Breach>{{"/characters/a~1b~0c/guid", "not the character's key"}}));
}

TEST(SavedUnitsTest, WithNoCharacterKeptNoSectionOrRecordIs) {
  Json db = saved_db();
  Json gone = character_record(kAyla, "Ayla");
  gone["lastSeenAt"] = 1600000000;
  Json sixties{{"capturedAt", 1767225600}, {"capturedBy", kAyla}};
  sixties["classes"] = Json::array({Json{{"classFile", "DRUID"}, {"name", "Ayla"}, {"at", 1767225600}}});
  gone["snapshots"] = Json{{"identity", sixties}};
  db["characters"] = Json{{std::string(kAyla), gone}};
  db["guilds"] =
      Json{{"tessary", Json{{"name", "Tessary"}, {"snapshots", Json{{"first_sixties", sixties}}}}}};
  db["streams"] = Json{{"loot", Json::array({stream_record("loot", 1)})}};
  const auto result = read_db(db);
  ASSERT_TRUE(result.ok());
  // The character's own sections are never read; the guild's and the record are left out.
  EXPECT_EQ(result->left_out,
            (std::vector<Breach>{
                {"/characters/Player-4395-0ABC1234/lastSeenAt", "earlier than firstSeenAt"},
                {"/guilds/tessary/snapshots/first_sixties/capturedBy", "not one of this file's characters"},
                {"/streams/loot/0/by", "not one of this file's characters"},
            }));
  EXPECT_EQ(kept_units(*result), (std::vector<std::string>{"/guilds/tessary", "/streams/loot"}));
}

TEST(SavedUnitsTest, AnotherGuildsRecordStillTakesItsSeq) {
  Json dropped = stream_record("bank_target", 5);
  dropped["guild"] = "club-999";
  Json next = stream_record("bank_target", 5);
  next["id"] = "bank_target:00000000000000ff";
  Json db = saved_db();
  db["streams"] =
      Json{{"bank_target", Json::array({dropped, next})}, {"loot", Json::array({stream_record("loot", 5)})}};
  const auto result = read_db(db);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->left_out,
            (std::vector<Breach>{{"/streams/bank_target/1/seq", "not above the previous record's"},
                                 {"/streams/loot/0/seq", "used by another record"}}));
  EXPECT_TRUE(result->streams.at("bank_target").empty());
}

// The streams of a database, read: what it left out.
std::vector<Breach> left_out_of_streams(const Json& streams) {
  Json db = saved_db();
  db["streams"] = streams;
  db["guilds"] = Json{{"club-123", Json{{"name", "Tessary"}, {"clubId", "123"}}}};
  const auto result = read_db(db);
  EXPECT_TRUE(result.ok()) << refusal_text(result);
  return result ? result->left_out : std::vector<Breach>{};
}

// The record's time span holds its bounds: atMin may equal at, and at atMax.
TEST(SavedUnitsTest, ARecordsTimeSpanHoldsItsBounds) {
  struct Case {
    std::string name;
    std::int64_t at_min;  // from at
    std::int64_t at_max;  // from at
    bool kept;
  };
  const std::vector<Case> cases = {
      {"atMin at at", 0, 60, true},
      {"atMax at at", -60, 0, true},
      {"all three at one instant", 0, 0, true},
      {"atMin a second after at", 1, 60, false},
      {"atMax a second before at", -60, -1, false},
  };
  for (const Case& c : cases) {
    Json record = stream_record("loot", 5);
    const std::int64_t at = record["at"].get<std::int64_t>();
    record["atMin"] = at + c.at_min;
    record["atMax"] = at + c.at_max;
    std::vector<Breach> expected;
    if (!c.kept) expected.push_back({"/streams/loot/0", "needs atMin <= at <= atMax"});
    EXPECT_EQ(left_out_of_streams(Json{{"loot", Json::array({record})}}), expected) << c.name;
  }
}

// A record that breaks several of the checks is left out for the first of
// them, in their order: its shape (with the first missing required field in
// the header's order), its id's prefix, a repeated id, a seq not above the
// previous record's, above the envelope's or used by another stream, its time
// span, its bucket, its writer; and only then is another guild's record
// dropped without a note.
TEST(SavedUnitsTest, ARecordIsLeftOutForTheFirstCheckItBreaks) {
  const Json first = stream_record("loot", 5);
  const auto with = [](Json record, std::function<void(Json&)> edit) {
    edit(record);
    return record;
  };
  const auto other_prefix = [](Json& r) { r["id"] = "note:" + r["id"].get<std::string>().substr(5); };
  const auto bad_span = [](Json& r) { r["atMin"] = r["at"].get<std::int64_t>() + 1; };
  const auto bad_bucket = [](Json& r) { r["bucket"] = r["bucket"].get<std::int64_t>() + 1; };
  const auto stranger = [](Json& r) { r["by"] = kBrannoc; };
  struct Case {
    std::string name;
    Json streams;
    Breach breach;
  };
  const std::vector<Case> cases = {
      {"the id before seq and at, all missing",
       Json{{"loot", Json::array({erase(first, {"at", "seq", "id"})})}},
       {"/streams/loot/0", "the required field id is missing"}},
      {"seq before at and by, all missing",
       Json{{"loot", Json::array({erase(first, {"by", "at", "seq"})})}},
       {"/streams/loot/0", "the required field seq is missing"}},
      {"at before by, both missing",
       Json{{"loot", Json::array({erase(first, {"by", "at"})})}},
       {"/streams/loot/0", "the required field at is missing"}},
      {"the shape before the prefix",
       Json{{"loot", Json::array({with(with(first, other_prefix), [](Json& r) { r["at"] = 5; })})}},
       {"/streams/loot/0/at", "not an instant in epoch seconds"}},
      {"the prefix before the seq and the writer",
       Json{{"loot", Json::array({first, with(with(stream_record("loot", 4), other_prefix), stranger)})}},
       {"/streams/loot/1/id", "does not start with its stream's name"}},
      {"a repeated id before a seq not above",
       Json{{"loot",
             Json::array({first, with(stream_record("loot", 4), [&](Json& r) { r["id"] = first["id"]; })})}},
       {"/streams/loot/1/id", "repeats an earlier record of its stream"}},
      {"a seq not above before one used",
       Json{{"loot", Json::array({stream_record("loot", 3)})},
            {"note", Json::array({stream_record("note", 5), stream_record("note", 3)})}},
       {"/streams/note/1/seq", "not above the previous record's"}},
      {"a seq above the envelope's before the span",
       Json{{"loot", Json::array({with(stream_record("loot", kFixtureSeq + 1), bad_span)})}},
       {"/streams/loot/0/seq", "above the envelope's seq"}},
      {"a seq used before the span",
       Json{{"loot", Json::array({first})},
            {"note", Json::array({with(stream_record("note", 5), bad_span)})}},
       {"/streams/note/0/seq", "used by another record"}},
      {"the span before the bucket",
       Json{{"loot", Json::array({with(with(first, bad_span), bad_bucket)})}},
       {"/streams/loot/0", "needs atMin <= at <= atMax"}},
      {"the bucket before the writer",
       Json{{"loot", Json::array({with(with(first, bad_bucket), stranger)})}},
       {"/streams/loot/0/bucket", "not floor(at / 3600)"}},
      {"the writer before another guild's drop",
       Json{{"bank_target", Json::array({with(stream_record("bank_target", 5),
                                              [](Json& r) {
                                                r["guild"] = "club-999";
                                                r["by"] = kBrannoc;
                                              })})}},
       {"/streams/bank_target/0/by", "not one of this file's characters"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(left_out_of_streams(c.streams), std::vector<Breach>{c.breach}) << c.name;
  }
}

// A map keyed by numbers makes the direct check give up after it has written
// the start of the record's text; the two steps then answer alone, and what
// the record keeps is their text and nothing else.
TEST(SavedUnitsTest, ARecordTheDirectCheckGivesUpOnKeepsTheTwoStepsTextAlone) {
  Json record = stream_record("raid_check", 5);
  for (const char* member : {"keyHash", "initiatorName", "preempted", "ended", "ready", "notReady",
                             "noResponse", "unknown", "occ", "atMin", "atMax", "bucket", "occurrence"}) {
    record.erase(member);
  }
  record["kind"] = "raid_start";
  record["nightStartsAt"] = record["at"];
  record["offsetMin"] = 0;
  record["matchedBy"] = "lead";
  record["members"] = Json{{"#123", kAyla}};
  Json db = saved_db();
  db["streams"] = Json{{"raid_check", Json::array({record})}};
  const auto result = read_db(db);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->left_out.empty());
  ASSERT_EQ(result->streams.at("raid_check").size(), 1u);
  const SavedRecord& kept = result->streams.at("raid_check").at(0);

  const shape::ShapeTables& tables = shape::shape_tables();
  const auto two_steps =
      check_unit(lua_of(record), tables.find_stream("raid_check"), tables.fallback_record, "/r");
  ASSERT_TRUE(two_steps.ok());
  EXPECT_EQ(kept.json, shape::json_of(*two_steps));
  EXPECT_EQ(kept.record(), *two_steps);
}

// ---- A generated file of realistic content ------------------------------------------------

// Counts of what the read kept and left out, as the generator counts them.
test::SavedVariablesStats counts_of(const SavedData& data) {
  test::SavedVariablesStats stats;
  stats.characters = data.characters.size();
  stats.guilds = data.guilds.size();
  for (const auto* owners : {&data.characters, &data.guilds}) {
    for (const auto& [key, owner] : *owners) stats.sections += owner.sections.size();
  }
  stats.streams = data.streams.size();
  for (const auto& [name, records] : data.streams) stats.kept_records += records.size();
  for (const Breach& breach : data.left_out) ++stats.left_out[breach.message];
  return stats;
}

void expect_counts(const test::SavedVariablesOptions& options) {
  test::SavedVariablesStats expected;
  const std::string file = test::generate_saved_variables(options, &expected);
  const auto result = read(file);
  ASSERT_TRUE(result.ok()) << refusal_text(result);
  const test::SavedVariablesStats found = counts_of(*result);
  EXPECT_EQ(found.characters, expected.characters);
  EXPECT_EQ(found.guilds, expected.guilds);
  EXPECT_EQ(found.sections, expected.sections);
  EXPECT_EQ(found.streams, expected.streams);
  EXPECT_EQ(found.kept_records, expected.kept_records);
  EXPECT_EQ(found.left_out, expected.left_out);
  // Every record is kept, dropped as another guild's, or left out.
  std::size_t records_left_out = 0;
  for (const Breach& breach : result->left_out) {
    if (breach.pointer.starts_with("/streams/") && breach.pointer.find('/', 9) != std::string::npos) {
      ++records_left_out;
    }
  }
  EXPECT_EQ(found.kept_records + expected.dropped_records + records_left_out, expected.records);
}

TEST(SavedGeneratedTest, ARealisticFileKeepsAndLeavesOutWhatWasPutIn) {
  test::SavedVariablesOptions options;
  options.target_bytes = 3 << 19;  // 1.5 MB: every stream, each kind of break several times
  expect_counts(options);
}

// A read stays within its budget: the least budget that reads a file reads it,
// a byte less refuses it as too large, and no other refusal comes of it.
TEST(SavedBudgetTest, ABudgetOneByteShortRefusesTheFileAsTooLarge) {
  const std::string file = test::generate_saved_variables(64 << 10, 3);
  ASSERT_TRUE(read(file).ok());
  std::size_t refused = 0, reads = read_budget(file.size());
  while (reads - refused > 1) {
    const std::size_t mid = refused + (reads - refused) / 2;
    const auto result = read(file, 0, mid);
    if (result) {
      reads = mid;
    } else {
      ASSERT_EQ(result.error(), SavedRefusal(refusal::TooLarge{}));
      refused = mid;
    }
  }
  EXPECT_TRUE(read(file, 0, reads).ok());
  const auto short_by_one = read(file, 0, reads - 1);
  ASSERT_FALSE(short_by_one.ok());
  EXPECT_EQ(short_by_one.error(), SavedRefusal(refusal::TooLarge{}));
  // A realistic file needs far less than its budget.
  EXPECT_LT(reads * 3, file.size() * kReadBudgetMultiple);
}

// By default a file's budget is a multiple of its size: a realistic file reads,
// one of as many bytes of tiny tables does not.
TEST(SavedBudgetTest, TheDefaultBudgetRefusesFilesOfTinyTables) {
  const std::size_t size = 3 * kLeastReadBudget / kReadBudgetMultiple;
  EXPECT_GT(read_budget(size), kLeastReadBudget);
  const std::string realistic = test::generate_saved_variables(size, 4);
  EXPECT_TRUE(read(realistic).ok());
  for (const std::string_view item : {"{},", "{1},"}) {
    SCOPED_TRACE(item);
    std::string tiny = "TessaryKeepmarkDB = {";
    while (tiny.size() < size) tiny += item;
    tiny += "}\n";
    const auto result = read(tiny);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), SavedRefusal(refusal::TooLarge{}));
  }
}

TEST(SavedGeneratedTest, WhenEveryCharacterFailsEveryUnitIsLeftOut) {
  test::SavedVariablesOptions options;
  options.target_bytes = 256 << 10;
  options.every_record_fails = true;
  expect_counts(options);
}

}  // namespace
}  // namespace tessary::sync::saved

namespace tessary::sync::saved {
namespace {

// Any thread may read: the shape tables, the patterns and the stream-name
// pattern are shared, and the first reads race to build them.
TEST(SavedReadConcurrencyTest, ThreadsReadingAtOnceAnswerAlike) {
  const std::string file = test::generate_saved_variables(192 << 10, 5);
  std::vector<std::thread> threads;
  std::vector<std::optional<SavedData>> answers(4);
  for (std::size_t t = 0; t < answers.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        auto result = read(file);
        if (result) answers[t] = std::move(*result);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto alone = read(file);
  ASSERT_TRUE(alone.ok());
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer == *alone);
  }
}

}  // namespace
}  // namespace tessary::sync::saved

namespace tessary::sync::saved {
namespace {

// The crew checks records a batch ahead of the rules across records; the
// answer, left-out units and their order included, must not depend on how many
// threads did the checking, nor on which took which record.
TEST(SavedReadConcurrencyTest, HelperThreadsDoNotChangeTheAnswer) {
  for (const bool every_record_fails : {false, true}) {
    test::SavedVariablesOptions options;
    options.target_bytes = 1 << 20;  // records enough for several batches
    options.seed = 11;
    options.every_record_fails = every_record_fails;
    const std::string file = test::generate_saved_variables(options);
    const auto alone = read(file, 0);
    ASSERT_TRUE(alone.ok());
    ASSERT_FALSE(alone->left_out.empty());
    for (const std::size_t helpers : {1, 3, 7}) {
      const auto helped = read(file, helpers);
      ASSERT_TRUE(helped.ok());
      EXPECT_TRUE(*helped == *alone) << helpers << " helpers, every record fails: " << every_record_fails;
    }
  }
}

// Helpers held to the caller's own core could only take turns with it: a
// process allowed fewer cores than the machine has gets fewer helpers.
TEST(SavedReadConcurrencyTest, HelpersFollowTheCoresTheProcessMayUse) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  }
  struct Case {
    std::size_t cores;
    std::size_t records;
    std::size_t helpers;
  };
  const std::vector<Case> cases = {
      {1, 1'000'000, 0}, {2, 1'000'000, 1}, {2, 2047, 0}, {3, 4096, 2}, {8, 1'000'000, 3}, {8, 6144, 3},
  };
  for (const Case& c : cases) {
    if (c.cores > allowed.size()) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < c.cores; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const std::size_t helpers = helpers_for(c.records);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(helpers, c.helpers) << c.cores << " cores, " << c.records << " records";
  }
}

}  // namespace
}  // namespace tessary::sync::saved
