/*
 * Builds sample saved files together with what reading each one must give: a refusal of the whole
 * file, or the breaches left out and the units kept. Most start from the valid database of
 * saved_db, change a few values and are turned into Lua text by saved_file. Three functions append
 * to one list, which saved_fixtures builds once and shares. kept_units turns data that was read
 * into the same pointer strings, so that a result can be compared with a fixture's kept list.
 */
#include "support/saved_fixtures.h"

#include "support/saved_variables.h"
#include "sync/shape/shape.h"

namespace tessary::sync::saved {
namespace {

using Json = FixtureJson;

constexpr std::int64_t kFirstAt = 1767225600;

std::string globals(std::string_view text) { return std::string(text); }

// A refused file yields nothing, so both its lists stay empty.
SavedFixture refused(std::string name, std::string bytes, SavedRefusal refusal) {
  return SavedFixture{std::move(name), std::move(bytes), std::move(refusal), {}, {}};
}

// The file as a whole is accepted here. A part that is dropped silently stands in neither list, so
// a missing breach does not mean the part was kept.
SavedFixture read_as(std::string name, const Json& db, std::vector<Breach> left_out,
                     std::vector<std::string> kept) {
  return SavedFixture{std::move(name), saved_file(db), std::nullopt, std::move(left_out), std::move(kept)};
}

std::string at(std::string_view base, std::string_view key) { return shape::child_pointer(base, key); }

// Set during start-up, so saved_fixtures must not be called from another file's global
// initialiser, which might run before this one.
const std::string kAylaUnit = at("/characters", kAyla);

// The two fields the sections below share; each caller adds its own fields on top.
Json captured(std::string_view by) { return Json{{"capturedAt", kFirstAt}, {"capturedBy", by}}; }

// A database whose streams table is `streams`.
Json with_streams(Json streams) {
  // Replaces the whole streams table, while the one character, Ayla, stays and can be named as a
  // record's capturer.
  Json db = saved_db();
  db["streams"] = std::move(streams);
  return db;
}

// Records are identified by id here, whereas breaches point at them by their index in the array.
std::string record_unit(std::string_view stream, const Json& record) {
  return at(at("/streams", stream), record["id"].get<std::string>());
}

// ---- The file as a whole --------------------------------------------------------

void add_refusals(std::vector<SavedFixture>& list) {
  // Caught while the game writes it: the table never closes.
  list.push_back(refused("refused-unreadable", globals("TessaryKeepmarkDB = {\n\t[\"schema\"] = 1,\n"),
                         refusal::Unreadable{lua::LuaError{"an unfinished table", 1, 21}}));
  list.push_back(refused("refused-not-saved", globals("OtherAddonDB = {\n}\n"), refusal::NotSaved{}));
  list.push_back(
      refused("refused-chat-history", globals("TessaryKeepmarkChatLog = {\n}\n"), refusal::ChatHistory{}));
  list.push_back(refused("refused-not-table", globals("TessaryKeepmarkDB = 5\n"), refusal::NotTable{}));
  Json newer = saved_db();
  newer["schema"] = 2;
  list.push_back(refused("refused-schema", saved_file(newer), refusal::Schema{}));
  Json long_id = saved_db();
  // A bad envelope field refuses the whole file, while a bad owner, section or record is only left
  // out.
  long_id["installId"] = std::string(65, 'a');
  list.push_back(
      refused("refused-envelope", saved_file(long_id),
              refusal::Envelope{Breach{"/installId", "a string that does not match its pattern"}}));

  // Without "schema", a table of the unversioned form's keys reads as schema 1.
  Json unversioned = saved_db();
  unversioned.erase("schema");
  unversioned.erase("selftest");
  list.push_back(read_as("unversioned", unversioned, {}, {kAylaUnit}));
  // One more top-level key, even with an empty table, is enough for the unversioned form to be
  // refused.
  unversioned["snapshots"] = Json::object();
  list.push_back(refused("unversioned-refused", saved_file(unversioned), refusal::NotSaved{}));
  // The addon's table before it first saved its data.
  list.push_back(refused("refused-empty-table", globals("TessaryKeepmarkDB = {}\n"), refusal::NotSaved{}));
}

// ---- Owners -----------------------------------------------------------------------

void add_owners(std::vector<SavedFixture>& list) {
  const std::string kCarrow = "Player-4395-0CCC0003";
  const std::string kDelia = "Player-4395-0DDD0004";

  // Her five sections meet different ends: identity and ui_layout are kept, bank and inventory are
  // breaches, and chat_history goes without a note.
  Json ayla = character_record(kAyla, "Ayla");
  Json identity = captured(kAyla);
  identity.update(Json{{"name", "Ayla-Mirage"}, {"firstName", "Ayla"}, {"motd", "raid at eight"}});
  Json layout = captured(kAyla);
  // The extra note field does not cost the section its place: ui_layout is still expected among
  // the kept units.
  layout.update(Json{{"frames", Json::array({"player", "target"})}, {"note", "never uploaded"}});
  // Brannoc is in the file but is himself left out below, so he does not count as one of its
  // characters and the section falls with him.
  Json bank = captured(kBrannoc);
  bank["containers"] = Json::array({Json{{"container", -1}, {"size", 28}, {"items", Json::array()}}});
  // Has bags but no equipped, so the whole section is left out.
  Json inventory = captured(kAyla);
  inventory["bags"] = Json::array();
  ayla["snapshots"] = Json{{"identity", identity},
                           {"chat_history", Json{{"lines", Json::array({"hello"})}}},
                           {"ui_layout", layout},
                           {"bank", bank},
                           {"inventory", inventory}};
  Json brannoc = character_record(kBrannoc, "Brannoc");
  // One second too early: 1699999999 against a firstSeenAt of 1700000000.
  brannoc["lastSeenAt"] = brannoc["firstSeenAt"].get<std::int64_t>() - 1;
  Json carrow = character_record(kCarrow, "Carrow");
  // Differs from the key only in its last digit.
  carrow["guid"] = "Player-4395-0CCC0004";
  Json delia = character_record(kDelia, "Delia");
  // Snapshots that are not a table cost Delia only her sections. She is still kept, and no breach
  // is expected.
  delia["snapshots"] = 5;
  Json db = saved_db();
  // A key starting with "#" stands for a Lua key that is not a string, here the number 1 and the
  // boolean true, so the expected pointers end in 1 and true.
  db["characters"] = Json{{"#1", character_record("Player-1-0001", "One")},
                          {std::string(kAyla), ayla},
                          {kCarrow, carrow},
                          {kDelia, delia},
                          {std::string(kBrannoc), brannoc},
                          {"#true", character_record("Player-1-0002", "Two")}};
  const std::string snapshots = at(kAylaUnit, "snapshots");
  list.push_back(
      read_as("characters", db,
              {
                  {"/characters/1", "a key that is not a string"},
                  {at(at("/characters", kCarrow), "guid"), "not the character's key"},
                  {at(at("/characters", kBrannoc), "lastSeenAt"), "earlier than firstSeenAt"},
                  {"/characters/true", "a key that is not a string"},
                  {at(at(snapshots, "bank"), "capturedBy"), "not one of this file's characters"},
                  {at(snapshots, "inventory"), "the required field equipped is missing"},
              },
              {kAylaUnit, at(snapshots, "identity"), at(snapshots, "ui_layout"), at("/characters", kDelia)}));

  Json sixties = captured(kAyla);
  sixties["classes"] = Json::array({Json{{"classFile", "DRUID"}, {"name", "Ayla"}, {"at", kFirstAt}}});
  // A guild with a club id belongs under club- plus that id, otherwise under a key made from its
  // name. "Tessary" is therefore a wrong key, while "tessary" draws no breach even though the name
  // has a capital and a trailing space. It and club-77 are dropped silently, so they stand in
  // neither list. The nameless guild is reported for its missing name, not for its key.
  Json guilds = Json{
      {"Tessary", Json{{"name", "Tessary"}}},
      {"club-123",
       Json{{"name", "Tessary"}, {"clubId", "123"}, {"snapshots", Json{{"first_sixties", sixties}}}}},
      {"club-77", Json{{"name", "Ironforge Traders"}, {"clubId", "77"}}},
      {"nameless", Json{{"clubId", "5"}}},
      {"tessary", Json{{"name", "Tessary "}}},
  };
  db = saved_db();
  db["guilds"] = guilds;
  list.push_back(read_as("guilds", db,
                         {
                             {"/guilds/Tessary", "not the key the guild's club id or name gives it"},
                             {"/guilds/nameless", "the required field name is missing"},
                         },
                         {kAylaUnit, "/guilds/club-123", "/guilds/club-123/snapshots/first_sixties"}));
}

// ---- Streams ------------------------------------------------------------------------

void add_streams(std::vector<SavedFixture>& list) {
  // Dropped without a note: chat-like streams and another guild's records.
  Json own = stream_record("bank_target", 1);
  // A record may name the file's guild by its club key, as here, or by the key its name gives, as
  // the third record does. Both are kept.
  own["guild"] = "club-123";
  Json foreign = stream_record("bank_target", 2);
  foreign["guild"] = "club-999";
  Json ours = stream_record("bank_target", 3);
  ours["guild"] = "tessary";
  // No breach is expected for a stream with a name of its own making, nor for the extra and nested
  // fields of its record.
  const Json unknown{{"id", "custom_marks:0000000000000004"},
                     {"seq", 4},
                     {"at", kFirstAt},
                     {"by", kAyla},
                     {"weight", 2.0},
                     {"note", "never uploaded"},
                     {"deep", Json{{"text", "never uploaded"}, {"n", 1.5}}}};
  // guildChat is not even a table, yet it draws no breach because the stream is dropped by name;
  // loot with the same value does in the next fixture. An empty stream still counts as a unit.
  Json db = with_streams(Json{{"bank_target", Json::array({own, foreign, ours})},
                              {"custom_marks", Json::array({unknown})},
                              {"empty_marks", Json::array()},
                              {"whispers", Json::array({Json{{"text", "psst"}}})},
                              {"guildChat", 5}});
  db["guilds"] = Json{{"club-123", Json{{"name", "Tessary"}, {"clubId", "123"}}}};
  list.push_back(
      read_as("streams", db, {},
              {kAylaUnit, "/guilds/club-123", "/streams/bank_target", record_unit("bank_target", own),
               record_unit("bank_target", ours), "/streams/custom_marks",
               record_unit("custom_marks", unknown), "/streams/empty_marks"}));

  list.push_back(read_as("record-not-a-table", with_streams(Json{{"loot", 5}}),
                         {{"/streams/loot", "not a table"}}, {kAylaUnit}));
  // The only key is the number 2, so the table has a gap at 1. The stream itself is not kept
  // either.
  list.push_back(read_as("record-not-an-array",
                         with_streams(Json{{"loot", Json{{"#2", stream_record("loot", 1)}}}}),
                         {{"/streams/loot", "not an array: its keys are not 1..n"}}, {kAylaUnit}));

  const Json first = stream_record("loot", 1);
  // Each case: the stream's records, the one left out and where.
  struct Case {
    std::string name;
    Json records;
    Breach breach;
  };
  Json other_prefix = stream_record("loot", 2);
  other_prefix["id"] = "note:0000000000000002";
  // The seq stays 2, so only the id clashes with the first record.
  Json repeated = stream_record("loot", 2);
  repeated["id"] = first["id"];
  Json late = stream_record("loot", 6);
  // Puts atMin 7 seconds after at, which breaks the first half of the span rule.
  Json span = stream_record("loot", 2);
  span["atMin"] = span["at"].get<std::int64_t>() + 7;
  // For a time of 1767225600 + 120 the hour number is 490896, so this record claims 490897.
  Json bucket = stream_record("loot", 2);
  bucket["bucket"] = bucket["bucket"].get<std::int64_t>() + 1;
  // Each case breaks one rule in one record and expects its neighbours to survive. The envelope
  // case also pins the limit: a seq equal to the envelope's is kept and one above it is not.
  // Brannoc fails the last case because saved_db holds only Ayla.
  const std::vector<Case> cases = {
      {"record-id-prefix",
       Json::array({first, other_prefix}),
       {"/streams/loot/1/id", "does not start with its stream's name"}},
      {"record-id-repeat",
       Json::array({first, repeated}),
       {"/streams/loot/1/id", "repeats an earlier record of its stream"}},
      // The third is compared with the first, the last that took its seq.
      {"record-seq-not-above",
       Json::array({stream_record("loot", 5), stream_record("loot", 4), late}),
       {"/streams/loot/1/seq", "not above the previous record's"}},
      {"record-seq-above-envelope",
       Json::array({stream_record("loot", kFixtureSeq - 1), stream_record("loot", kFixtureSeq),
                    stream_record("loot", kFixtureSeq + 1)}),
       {"/streams/loot/2/seq", "above the envelope's seq"}},
      {"record-at-span", Json::array({first, span}), {"/streams/loot/1", "needs atMin <= at <= atMax"}},
      {"record-bucket", Json::array({first, bucket}), {"/streams/loot/1/bucket", "not floor(at / 3600)"}},
      {"record-by",
       Json::array({first, stream_record("loot", 2, kBrannoc)}),
       {"/streams/loot/1/by", "not one of this file's characters"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> kept = {kAylaUnit, "/streams/loot"};
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      // Skips the record the breach points at, whether the pointer ends at the record or at one of
      // its fields. Comparing by prefix works while a case has at most ten records, since index 10
      // would also match 1.
      if (c.breach.pointer.starts_with("/streams/loot/" + std::to_string(i))) continue;
      kept.push_back(record_unit("loot", c.records[i]));
    }
    list.push_back(read_as(c.name, with_streams(Json{{"loot", c.records}}), {c.breach}, kept));
  }
  // A record that breaks its shape's rules right after a kept record of its
  // stream that kept them: a verdict on the earlier record's members must not
  // pass the later one. In loot a member read for its presence goes (atMin
  // then comes without atMax); in poll a value read by a rule changes.
  Json lone_min = stream_record("loot", 2);
  lone_min.erase("atMax");
  // The two polls differ only in seq and maxPicks, 3 being the most allowed and 4 one too many.
  // They take seq 3 and 4 because a seq may be used only once across all streams, and loot has 1
  // and 2.
  const auto member_poll_of = [](std::int64_t seq, int picks) {
    Json poll = stream_record("poll", seq);
    poll.erase("options");
    poll.erase("optionItems");
    poll["kind"] = "member";
    poll["maxPicks"] = picks;
    return poll;
  };
  const Json member_poll = member_poll_of(3, 3);
  const Json wide_poll = member_poll_of(4, 4);
  list.push_back(read_as("record-rule-after-kept",
                         with_streams(Json{{"loot", Json::array({first, lone_min})},
                                           {"poll", Json::array({member_poll, wide_poll})}}),
                         {{"/streams/loot/1", "atMin, atMax come together"},
                          {"/streams/poll/1", "a member poll picks at most 3"}},
                         {kAylaUnit, "/streams/loot", record_unit("loot", first), "/streams/poll",
                          record_unit("poll", member_poll)}));
  // The streams are read in the byte order of their names: loot takes seq 5 first.
  const Json loot = stream_record("loot", 5);
  // The note stream comes first in this literal but is read second, so its record is the one left
  // out. The stream itself stays, now empty.
  list.push_back(read_as(
      "record-seq-used",
      with_streams(Json{{"note", Json::array({stream_record("note", 5)})}, {"loot", Json::array({loot})}}),
      {{"/streams/note/0/seq", "used by another record"}},
      {kAylaUnit, "/streams/loot", record_unit("loot", loot), "/streams/note"}));
}

}  // namespace

// Valid as it stands when stored under its guid, with lastSeenAt later than firstSeenAt.
FixtureJson character_record(std::string_view guid, std::string_view name) {
  return Json{{"guid", guid},
              {"name", name},
              {"classFile", "DRUID"},
              {"level", 60},
              {"firstSeenAt", 1700000000},
              {"lastSeenAt", kFirstAt}};
}

// The valid starting point of nearly every fixture, so a change here reaches them all. The
// envelope's seq must stay kFixtureSeq, which the record-seq-above-envelope case counts from.
FixtureJson saved_db() {
  return Json{{"schema", 1},
              {"addonVersion", "1.4.2"},
              {"installId", "q3V9xK2mP0aZr7Tb"},
              {"createdAt", 1700000000},
              {"lastWriteAt", kFirstAt + 86400},
              {"seq", kFixtureSeq},
              {"sync", Json{{"ackSeq", 10}}},
              {"streamsMeta", Json::object()},
              {"selftest", Json::object()},
              {"characters", Json{{std::string(kAyla), character_record(kAyla, "Ayla")}}},
              {"guilds", Json::object()},
              {"streams", Json::object()}};
}

std::string saved_file(const FixtureJson& db) { return test::lua_globals(Json{{"TessaryKeepmarkDB", db}}); }

// Time follows seq, one minute per step: seq 2 is stamped kFirstAt + 120. Records made with rising
// seq therefore also rise in time.
FixtureJson stream_record(std::string_view stream, std::int64_t seq, std::string_view by) {
  return test::sample_record(stream, 0, seq, kFirstAt + seq * 60, std::string(by),
                             static_cast<std::uint64_t>(seq));
}

const std::vector<SavedFixture>& saved_fixtures() {
  // Built on the first call and kept for the rest of the run, so references to it stay valid.
  static const std::vector<SavedFixture> list = [] {
    std::vector<SavedFixture> fixtures;
    add_refusals(fixtures);
    add_owners(fixtures);
    add_streams(fixtures);
    return fixtures;
  }();
  return list;
}

// Lists characters, then guilds, then streams, each unit ahead of its own sections or records. The
// kept lists above are written in that order too.
std::vector<std::string> kept_units(const SavedData& data) {
  std::vector<std::string> units;
  // Pairs hold pointers so that neither map is copied.
  for (const auto& [base, owners] :
       {std::pair{"/characters", &data.characters}, std::pair{"/guilds", &data.guilds}}) {
    for (const auto& [key, owner] : *owners) {
      const std::string unit = at(base, key);
      units.push_back(unit);
      for (const auto& [name, section] : owner.sections) units.push_back(at(at(unit, "snapshots"), name));
    }
  }
  for (const auto& [name, records] : data.streams) {
    const std::string stream = at("/streams", name);
    // Added before its records are looked at, so a stream with none left is still reported, as
    // empty_marks expects.
    units.push_back(stream);
    for (const SavedRecord& record : records) units.push_back(at(stream, record.id));
  }
  return units;
}

}  // namespace tessary::sync::saved
