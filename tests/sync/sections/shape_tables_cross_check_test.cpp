// The built shapes, written out one node a line, against reference data taken
// from the field tables once: a slip in a name, a bound, a pattern, a flag or
// the order of fields shows up as a differing line.

#include <gtest/gtest.h>

#include <string>

#include "support/shape_dump.h"
#include "sync/sections/character.h"
#include "sync/sections/pieces.h"
#include "sync/shape_header.h"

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

TEST(ShapeTablesCrossCheckTest, CharacterRecordAndSections) {
  // The order in which the table is built, which is the reference's order.
  const char* const keys[] = {"identity", "inventory", "bank",        "reputation",    "pvp",  "professions",
                              "location", "presence",  "statistics",  "combatlog",     "gear", "talents",
                              "played",   "lockouts",  "attunements", "craft_summary", "mail", "raid_weeks"};
  const SectionTable sections = character_sections();
  std::string dump = dump_shape(character_record(), "character_record");
  for (const char* key : keys) {
    const auto it = sections.find(key);
    ASSERT_NE(it, sections.end()) << key;
    dump += dump_shape(it->second, key);
  }
  EXPECT_EQ(sections.size(), std::size(keys));
  expect_same_as_reference(dump, "character.txt");
}

}  // namespace
}  // namespace tessary::sync::shape
