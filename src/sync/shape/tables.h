#pragma once
// Every shape of the saved data, built once per process on first use: the two
// owner records, the section tables of both owners, the stream table, and the
// two fallback shapes for sections and records whose names the tables do not
// hold. Several threads may reach the tables first at once: one builds them,
// the others wait, and afterwards they are read without locking.
//
// How the saved-data reader finds a shape:
//   const ShapeTables& t = shape_tables();
//   t.guild_record / t.character_record          the owner's own fields
//   t.find_section("guild", key)                 a section's shape, or null:
//                                                then t.fallback_section
//   t.find_stream(name)                          a record's shape, or null:
//                                                then t.fallback_record
// and names a place in messages with section_label and stream_label.

#include <cstddef>
#include <string>
#include <string_view>

#include "sync/shape/sections/pieces.h"
#include "sync/shape/shape.h"
#include "sync/shape/streams/stream_table.h"

namespace tessary::sync::shape {

// The owner kinds of the saved data.
inline constexpr std::string_view kCharacterOwner = "character";
inline constexpr std::string_view kGuildOwner = "guild";

struct ShapeTables {
  Shape character_record;
  Shape guild_record;
  SectionTable character_sections;
  SectionTable guild_sections;
  StreamTable streams;
  // The captured header alone: capturedAt and capturedBy.
  Shape fallback_section;
  // The four header fields every record carries: id, seq, at and by.
  Shape fallback_record;

  // The guild section table for the owner kind "guild" exactly; the character
  // section table for any other.
  const SectionTable& sections_of(std::string_view owner_kind) const;
  // The shape of the section under that exact key in the owner's table, or
  // null: the section then meets fallback_section.
  const Shape* find_section(std::string_view owner_kind, std::string_view key) const;
  // The record shape of the stream of that exact name, or null (a stream the
  // table does not hold, or one of its streams that has no shape of its own
  // yet): its records then meet fallback_record.
  const Shape* find_stream(std::string_view name) const;

  // "<name> record" for a stream the table holds, else "stream record".
  std::string stream_label(std::string_view name) const;
  // "<owner kind> <key> snapshot" for a key the owner's table holds, else
  // "<owner kind> snapshot".
  std::string section_label(std::string_view owner_kind, std::string_view key) const;
};

// A fresh set of tables, its parts built in the order of the struct. The
// process builds it once, through shape_tables().
ShapeTables build_tables();

// The process's tables, built on the first call from any thread.
const ShapeTables& shape_tables();
// How many times the process has built its tables: 0 before the first use of
// shape_tables(), 1 after.
std::size_t shape_tables_builds();

// The labels of the process's tables (built first when they are not yet).
std::string stream_label(std::string_view name);
std::string section_label(std::string_view owner_kind, std::string_view key);

}  // namespace tessary::sync::shape
