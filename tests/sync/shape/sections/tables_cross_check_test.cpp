// The built shapes, written out one node a line, against reference data taken
// from the field tables once: a slip in a name, a bound, a pattern, a flag or
// the order of fields shows up as a differing line.

#include <gtest/gtest.h>

#include <string>

#include "support/shape_dump.h"
#include "sync/shape/header.h"
#include "sync/shape/inbox.h"
#include "sync/shape/sections/character.h"
#include "sync/shape/sections/guild.h"
#include "sync/shape/sections/pieces.h"
#include "sync/shape/tables.h"

namespace tessary::sync::shape {
namespace {

TEST(ShapeTablesCrossCheckTest, SharedSectionPieces) {
  std::string dump;
  dump += dump_shape(captured_section({}), "captured_section");
  dump += dump_shape(item(), "item");
  dump += dump_shape(bag_item(), "bag_item");
  dump += dump_shape(guild_bank_item(), "guild_bank_item");
  dump += dump_shape(object(talents()), "talents");
  dump += dump_shape(object(reputation()), "reputation");
  expect_same_as_reference(dump, "pieces.txt");
}

TEST(ShapeTablesCrossCheckTest, RecordHeaderAndSharedGroups) {
  std::string dump;
  dump += dump_shape(record_header({}, {}), "record_header");
  dump += dump_shape(object(character_ref({})), "character_ref");
  dump += dump_shape(named_guid(), "named_guid");
  dump += dump_shape(death_entry(), "death_entry");
  dump += dump_shape(object(private_only({"<given>"}, {})), "private_only");
  expect_same_as_reference(dump, "header.txt");
}

// An owner's record, then its sections in the order in which the table is
// built, which is the reference's order; the table holds exactly those keys.
void expect_owner_as_reference(const Shape& record, const std::string& record_label,
                               const SectionTable& sections, const std::vector<std::string>& keys,
                               const std::string& file) {
  std::string dump = dump_shape(record, record_label);
  for (const std::string& key : keys) {
    const auto it = sections.find(key);
    ASSERT_NE(it, sections.end()) << key;
    dump += dump_shape(it->second, key);
  }
  EXPECT_EQ(sections.size(), keys.size());
  expect_same_as_reference(dump, file);
}

TEST(ShapeTablesCrossCheckTest, CharacterRecordAndSections) {
  expect_owner_as_reference(character_record(), "character_record", character_sections(),
                            {"identity", "inventory", "bank", "reputation", "pvp", "professions", "location",
                             "presence", "statistics", "combatlog", "gear", "talents", "played", "lockouts",
                             "attunements", "craft_summary", "mail", "raid_weeks"},
                            "character.txt");
}

TEST(ShapeTablesCrossCheckTest, GuildRecordAndSections) {
  expect_owner_as_reference(guild_record(), "guild_record", guild_sections(),
                            {"roster", "bank", "roster_officer", "first_sixties", "polls", "accolade_rules"},
                            "guild.txt");
}

TEST(ShapeTablesCrossCheckTest, InboxDatasets) {
  std::string dump = dump_shape(*dataset_shape("mains"), "mains");
  dump += dump_shape(*dataset_shape("schedule"), "schedule");
  expect_same_as_reference(dump, "inbox.txt");
}

TEST(ShapeTablesCrossCheckTest, FallbackShapes) {
  const ShapeTables& tables = shape_tables();
  std::string dump = dump_shape(tables.fallback_section, "fallback_section");
  dump += dump_shape(tables.fallback_record, "fallback_record");
  expect_same_as_reference(dump, "tables.txt");
}

}  // namespace
}  // namespace tessary::sync::shape
