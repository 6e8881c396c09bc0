/*
 * Builds the process's one set of shapes and answers lookups and message labels from it. The free
 * label functions go through shape_tables(), whose first call runs build_tables() while a static
 * is initialised; reading the build count triggers no build. Section lookups first choose a table
 * by owner kind, and section labels reuse that lookup, so a label names a key only where a shape
 * was found.
 */
#include "sync/shape/tables.h"

#include <fmt/format.h>

#include <atomic>

#include "sync/shape/header.h"
#include "sync/shape/sections/character.h"
#include "sync/shape/sections/guild.h"

namespace tessary::sync::shape {
namespace {

// Relaxed order is enough because the count publishes no other data.
std::atomic<std::size_t> g_builds{0};

}  // namespace

const SectionTable& ShapeTables::sections_of(std::string_view owner_kind) const {
  return owner_kind == kGuildOwner ? guild_sections : character_sections;
}

const Shape* ShapeTables::find_section(std::string_view owner_kind, std::string_view key) const {
  const SectionTable& table = sections_of(owner_kind);
  const auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

const Shape* ShapeTables::find_stream(std::string_view name) const { return streams.find(name); }

// Asks whether the table holds the name, not whether find_stream finds a shape, so a held stream
// without a shape keeps its own label.
std::string ShapeTables::stream_label(std::string_view name) const {
  return streams.holds(name) ? fmt::format("{} record", name) : "stream record";
}

std::string ShapeTables::section_label(std::string_view owner_kind, std::string_view key) const {
  return find_section(owner_kind, key) != nullptr ? fmt::format("{} {} snapshot", owner_kind, key)
                                                  : fmt::format("{} snapshot", owner_kind);
}

ShapeTables build_tables() {
  // A braced list runs its parts in order: the owner records, the section
  // tables, the stream table, then the fallbacks.
  return ShapeTables{
      .character_record = character_record(),
      .guild_record = guild_record(),
      .character_sections = character_sections(),
      .guild_sections = guild_sections(),
      .streams = stream_records(),
      .fallback_section = captured_section({}),
      .fallback_record = object({
          field("id", pattern_string(kRecordId)),
          field("seq", integer(1, kMaxSafeInteger)),
          field("at", instant()),
          field("by", pattern_string(kPlayerGuid, 64)),
      }),
  };
}

const ShapeTables& shape_tables() {
  static const ShapeTables tables = [] {
    // Nothing that build_tables() reaches may call shape_tables() or the free label functions,
    // since re-entering a static's initialisation is undefined.
    g_builds.fetch_add(1, std::memory_order_relaxed);
    return build_tables();
  }();
  return tables;
}

std::size_t shape_tables_builds() { return g_builds.load(std::memory_order_relaxed); }

std::string stream_label(std::string_view name) { return shape_tables().stream_label(name); }

std::string section_label(std::string_view owner_kind, std::string_view key) {
  return shape_tables().section_label(owner_kind, key);
}

}  // namespace tessary::sync::shape
