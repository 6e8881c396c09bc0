// The process-wide shape tables: what they hold, how a section's or a record's
// shape is found (and the fallback when it is not), every label text, and a
// first use from several threads at once.

#include "sync/shape/tables.h"

#include <gtest/gtest.h>

#include <latch>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "support/section_cases.h"
#include "support/shape_dump.h"
#include "support/shape_json.h"
#include "sync/shape/inbox.h"
#include "sync/shape/sections/character.h"
#include "sync/shape/sections/guild.h"

namespace tessary::sync::shape::tables_cases {
namespace {

using Json = nlohmann::json;

// Keys come in the table's own iteration order, so comparing two of these lists compares the order
// as well as the names.
std::vector<std::string> keys_of(const SectionTable& table) {
  std::vector<std::string> keys;
  for (const auto& [key, shape] : table) keys.push_back(key);
  return keys;
}

TEST(ShapeTablesTest, HoldTheOwnerRecordsAndBothSectionTables) {
  const ShapeTables& tables = shape_tables();
  // Shapes are compared through their dumps: two separately built shapes agree when their
  // written-out text does, and a mismatch shows up as readable text.
  EXPECT_EQ(dump_shape(tables.character_record, "r"), dump_shape(character_record(), "r"));
  EXPECT_EQ(dump_shape(tables.guild_record, "r"), dump_shape(guild_record(), "r"));
  EXPECT_EQ(keys_of(tables.character_sections), keys_of(character_sections()));
  EXPECT_EQ(keys_of(tables.guild_sections), keys_of(guild_sections()));
  EXPECT_EQ(tables.character_sections.size(), 18u);
  EXPECT_EQ(tables.guild_sections.size(), 6u);
  // A second table, built apart from the shared one, to hold each shared section against. The key
  // lists were compared above, so at(key) finds its entry when they agree.
  const SectionTable guild = guild_sections();
  for (const auto& [key, shape] : tables.guild_sections)
    EXPECT_EQ(dump_shape(shape, key), dump_shape(guild.at(key), key));
}

TEST(ShapeTablesTest, SectionsAreFoundInTheOwnersTableByTheExactKey) {
  const ShapeTables& tables = shape_tables();
  // Addresses are compared, so find_section must answer the entry inside the shared table and not
  // a copy. "bank" is a key of both owners' tables, which makes it the key that shows which table
  // was searched.
  EXPECT_EQ(tables.find_section("guild", "roster"), &tables.guild_sections.at("roster"));
  EXPECT_EQ(tables.find_section("guild", "bank"), &tables.guild_sections.at("bank"));
  EXPECT_EQ(tables.find_section("character", "bank"), &tables.character_sections.at("bank"));
  EXPECT_EQ(tables.find_section("character", "identity"), &tables.character_sections.at("identity"));
  // Any owner kind but exactly "guild" is looked up among the character's.
  EXPECT_EQ(tables.find_section("Guild", "bank"), &tables.character_sections.at("bank"));
  // The trailing space makes this another owner kind, so the search goes to the character's table,
  // and that one has no "roster".
  EXPECT_EQ(tables.find_section("guild ", "roster"), nullptr);
  EXPECT_EQ(tables.find_section("guild", "identity"), nullptr);
  EXPECT_EQ(tables.find_section("character", "roster"), nullptr);
  EXPECT_EQ(tables.find_section("guild", "Roster"), nullptr);
  EXPECT_EQ(tables.find_section("guild", ""), nullptr);
}

TEST(ShapeTablesTest, StreamsAreFoundByTheExactName) {
  const ShapeTables& tables = shape_tables();
  EXPECT_EQ(tables.streams.size(), 47u);
  ASSERT_NE(tables.find_stream("loot"), nullptr);
  // The lookup on the tables and the one on the stream table must lead to the same entry.
  EXPECT_EQ(tables.find_stream("loot"), tables.streams.find("loot"));
  for (const char* name : {"Loot", " loot", "loots", "lo", "", "chat"})
    EXPECT_EQ(tables.find_stream(name), nullptr) << name;
  // A stream of the table without a shape of its own meets the fallback too.
  for (const auto& [name, shape] : tables.streams.by_name())
    EXPECT_EQ(tables.find_stream(name), shape ? &*shape : nullptr) << name;
}

// A section under a key its owner's table does not hold is tested for the
// captured header alone.
TEST(ShapeTablesTest, FallbackSectionShape) {
  const Shape& shape = shape_tables().fallback_section;
  const Json sample = Json::parse(R"({"capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234"})");
  // The unedited sample has to pass first; otherwise a breach reported after an edit could come
  // from the sample itself.
  expect_passes_whole(shape, sample);
  expect_edits(shape, sample, bound_edits("tables.txt", "fallback_section", sample));
  // "money" is no part of the captured header, so even a value of an unlikely type goes through
  // untested.
  const auto answer = check(
      json_value(R"({"capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "money": "lots"})"),
      shape, "", false);
  EXPECT_TRUE(answer.ok());
}

// A record of a stream the table does not hold needs id, seq, at and by, and
// nothing else is tested: not even the header fields the fallback leaves out.
TEST(ShapeTablesTest, FallbackRecordShape) {
  const Shape& shape = shape_tables().fallback_record;
  const Json sample = Json::parse(
      R"({"id": "raid_note:0123456789abcdef", "seq": 7, "at": 1767225600, "by": "Player-4395-0ABC1234"})");
  expect_passes_whole(shape, sample);
  expect_edits(shape, sample, bound_edits("tables.txt", "fallback_record", sample));
  // An edit given without a path and message is expected to pass, one with them must be reported
  // at that path in those words. So a text in atMin, a negative bucket, or an atMin without atMax
  // all pass, while the capital R in the id breaks its pattern. The seq is 2^53 - 1 and is still
  // accepted.
  expect_edits(
      shape, sample,
      {
          set("/atMin", R"("yesterday")"),
          set("/bucket", "-1"),
          changes({put("/atMin", "1767225000"), put("/keyHash", "12")}),
          set("/id", R"("Raid_note:0123456789abcdef")", "/id", "a string that does not match its pattern"),
          set("/seq", "9007199254740991"),
      });
}

// Every label the tables give: "<owner kind> <key> snapshot" for a section the
// owner's table holds, "<owner kind> snapshot" otherwise; "<name> record" for a
// stream the stream table holds, "stream record" otherwise.
TEST(ShapeTablesTest, SectionLabels) {
  // One lookup with the label it must give. The owner and key are passed on as they stand, with no
  // trimming or change of case, so the rows can test near misses.
  struct Case {
    const char* owner;
    const char* key;
    const char* label;
  };
  // The first 24 rows are the 6 guild and 18 character sections; a section added to a table needs
  // a row here to have its label tested. In the later rows the label repeats the owner kind as it
  // was given, even though the lookup falls to the character's table: "Guild" with "gear" gives
  // "Guild gear snapshot", and an empty kind leaves a leading space before "mail".
  const Case cases[] = {
      {"guild", "roster", "guild roster snapshot"},
      {"guild", "bank", "guild bank snapshot"},
      {"guild", "roster_officer", "guild roster_officer snapshot"},
      {"guild", "first_sixties", "guild first_sixties snapshot"},
      {"guild", "polls", "guild polls snapshot"},
      {"guild", "accolade_rules", "guild accolade_rules snapshot"},
      {"character", "identity", "character identity snapshot"},
      {"character", "inventory", "character inventory snapshot"},
      {"character", "bank", "character bank snapshot"},
      {"character", "reputation", "character reputation snapshot"},
      {"character", "pvp", "character pvp snapshot"},
      {"character", "professions", "character professions snapshot"},
      {"character", "location", "character location snapshot"},
      {"character", "presence", "character presence snapshot"},
      {"character", "statistics", "character statistics snapshot"},
      {"character", "combatlog", "character combatlog snapshot"},
      {"character", "gear", "character gear snapshot"},
      {"character", "talents", "character talents snapshot"},
      {"character", "played", "character played snapshot"},
      {"character", "lockouts", "character lockouts snapshot"},
      {"character", "attunements", "character attunements snapshot"},
      {"character", "craft_summary", "character craft_summary snapshot"},
      {"character", "mail", "character mail snapshot"},
      {"character", "raid_weeks", "character raid_weeks snapshot"},
      // Keys the owner's table does not hold.
      {"guild", "identity", "guild snapshot"},
      {"guild", "Roster", "guild snapshot"},
      {"guild", "roster ", "guild snapshot"},
      {"guild", "", "guild snapshot"},
      {"character", "roster", "character snapshot"},
      {"character", "polls", "character snapshot"},
      // Only "guild" exactly names the guild table; any other kind, the character's.
      {"Guild", "gear", "Guild gear snapshot"},
      {"Guild", "roster", "Guild snapshot"},
      {"player", "identity", "player identity snapshot"},
      {"", "mail", " mail snapshot"},
  };
  for (const Case& c : cases) {
    // The free function and the method on the shared tables are two ways to the same label, so
    // each row is put to both.
    EXPECT_EQ(section_label(c.owner, c.key), c.label) << c.owner << "/" << c.key;
    EXPECT_EQ(shape_tables().section_label(c.owner, c.key), c.label) << c.owner << "/" << c.key;
  }
}

TEST(ShapeTablesTest, StreamLabels) {
  // The 47 streams come first and the names that the table does not hold come last. Case, a
  // leading space and an added digit each make a name unknown, and unknown names share one label.
  const std::pair<const char*, const char*> cases[] = {
      {"loot", "loot record"},
      {"bank_log", "bank_log record"},
      {"bank_money_log", "bank_money_log record"},
      {"pvp_kill", "pvp_kill record"},
      {"pvp_death", "pvp_death record"},
      {"camp_response", "camp_response record"},
      {"pvp_witness", "pvp_witness record"},
      {"encounter", "encounter record"},
      {"raid_session", "raid_session record"},
      {"roster_event", "roster_event record"},
      {"announce", "announce record"},
      {"note", "note record"},
      {"achievement", "achievement record"},
      {"session", "session record"},
      {"level_up", "level_up record"},
      {"gear_inspect", "gear_inspect record"},
      {"talent_inspect", "talent_inspect record"},
      {"raid_ready", "raid_ready record"},
      {"raid_check", "raid_check record"},
      {"guild_group", "guild_group record"},
      {"combatlog", "combatlog record"},
      {"rsvp", "rsvp record"},
      {"event_post", "event_post record"},
      {"lfg_post", "lfg_post record"},
      {"lfg_signup", "lfg_signup record"},
      {"bank_target", "bank_target record"},
      {"bank_request", "bank_request record"},
      {"kos_tier", "kos_tier record"},
      {"craft_sale", "craft_sale record"},
      {"sim_request", "sim_request record"},
      {"live_request", "live_request record"},
      {"poll", "poll record"},
      {"qa", "qa record"},
      {"qa_response", "qa_response record"},
      {"lc_thread", "lc_thread record"},
      {"lc_message", "lc_message record"},
      {"lc_tier", "lc_tier record"},
      {"lc_assignment", "lc_assignment record"},
      {"lc_stop", "lc_stop record"},
      {"gold_received", "gold_received record"},
      {"accolade_award", "accolade_award record"},
      {"addon_gap", "addon_gap record"},
      {"accolade_detect", "accolade_detect record"},
      {"accolade_attest", "accolade_attest record"},
      {"summon", "summon record"},
      {"pvp_event", "pvp_event record"},
      {"death", "death record"},
      // Names the stream table does not hold.
      {"Loot", "stream record"},
      {" loot", "stream record"},
      {"loot2", "stream record"},
      {"chat", "stream record"},
      {"", "stream record"},
  };
  for (const auto& [name, label] : cases) {
    EXPECT_EQ(stream_label(name), label) << name;
    EXPECT_EQ(shape_tables().stream_label(name), label) << name;
  }
  // Ties the list to the table: less the five unknown names at its end, it must have one row for
  // each stream. A stream added to the table without a row fails here, and another unknown name
  // means changing the 5.
  EXPECT_EQ(std::size(cases) - 5, shape_tables().streams.size());
}

// Lets eight threads go for the tables at once and checks that they all saw the same finished
// objects. The race on the first use is met only if nothing earlier in the process has used the
// tables; the build count must be 1 either way.
TEST(ShapeTablesConcurrencyTest, FirstUseFromManyThreadsBuildsOnce) {
  constexpr int kThreads = 8;
  // What one thread saw. The threads only record, and the main thread judges the results after
  // joining them.
  struct Seen {
    const ShapeTables* tables = nullptr;
    const Shape* mains = nullptr;
    const Shape* schedule = nullptr;
    std::size_t guild_sections = 0;
    std::size_t character_sections = 0;
    std::string label;
    bool roster_passes = false;
  };
  // Sized before any thread starts and not resized afterwards: each thread keeps a reference to
  // its own slot, so the slots need no lock, but growing the vector would leave those references
  // dangling.
  std::vector<Seen> seen(kThreads);
  // Parsed once up front and only read by the threads, which share it by reference.
  const ShapeValue roster = json_value(R"json({
    "capturedAt": 1767225600, "capturedBy": "Player-4395-0ABC1234", "guildName": "Tessary", "ranks": [],
    "infoTextRead": true, "officerNotes": false, "members": [{"name": "Aelrin", "rankIndex": 0}]
  })json");
  // Holds each thread until all eight have arrived, so that they reach the tables as close
  // together as possible and not one after another as they are created.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined before the end of the test.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      Seen& mine = seen[i];
      // Each thread reaches a different entry first.
      if (i % 3 == 0) mine.label = section_label("guild", "roster");
      // With eight threads, 0, 3 and 6 enter through section_label, 1, 4 and 7 through
      // dataset_shape, and 2 and 5 go straight to shape_tables. Whichever comes first must trigger
      // the one build.
      if (i % 3 == 1) mine.mains = dataset_shape("mains");
      mine.tables = &shape_tables();
      mine.guild_sections = mine.tables->guild_sections.size();
      mine.character_sections = mine.tables->character_sections.size();
      // Asked of every thread here, whatever it called first, so that all slots are filled alike
      // and can be checked by one loop.
      mine.mains = dataset_shape("mains");
      mine.schedule = dataset_shape("schedule");
      mine.label = section_label("guild", "roster");
      const Shape* shape = mine.tables->find_section("guild", "roster");
      // The null test comes first because the shape is dereferenced in the check. Running a real
      // check shows that the thread got a usable shape and not just an address.
      mine.roster_passes =
          shape != nullptr && check(roster, *shape, "/guilds/tessary/snapshots/roster", false).ok();
    });
  }
  // The slots may be read only after this: join makes each thread's writes visible here.
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(shape_tables_builds(), 1u);
  for (const Seen& s : seen) {
    // The addresses seen by the threads must equal those the main thread gets now, which rules out
    // a second set of tables made during the race.
    EXPECT_EQ(s.tables, &shape_tables());
    EXPECT_EQ(s.mains, dataset_shape("mains"));
    EXPECT_EQ(s.schedule, dataset_shape("schedule"));
    EXPECT_EQ(s.guild_sections, 6u);
    EXPECT_EQ(s.character_sections, 18u);
    EXPECT_EQ(s.label, "guild roster snapshot");
    EXPECT_TRUE(s.roster_passes);
  }
  // Later uses find them built.
  EXPECT_EQ(section_label("character", "gear"), "character gear snapshot");
  EXPECT_EQ(shape_tables_builds(), 1u);
}

}  // namespace
}  // namespace tessary::sync::shape::tables_cases
