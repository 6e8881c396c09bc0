/*
 * Converts units of the saved data from Lua values to shape values and checks them, a unit at a
 * time. read_sections drives the section side: entries() lists a table's members with pointers to
 * their Lua values, check_unit converts and checks each one that is not skipped, and release()
 * then empties the Lua value. Breaches of sections are appended to data.left_out, while
 * check_owner and check_unit hand theirs back to the caller. Sections are matched against
 * data.characters, so the characters must be in place before any sections are read.
 */
#include "sync/saved/units.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "sync/saved/allowlist.h"
#include "sync/saved/members.h"
#include "sync/shape/lua.h"
#include "sync/shape/strip.h"
#include "sync/shape/tables.h"

namespace tessary::sync::saved {
namespace {

using lua::LuaTable;
using lua::LuaValue;
using shape::Shape;

// Erases from a copy, since the table is const and its snapshots entry must stay for the caller.
LuaValue without_snapshots(const LuaTable& table) {
  LuaTable copy = table;
  copy.strings.erase("snapshots");
  return LuaValue(std::move(copy));
}

}  // namespace

// Gives 3.0 as "3", 0.5 as "0.5" and -0.0 as "0", the last because the cast to an integer drops
// the sign. Infinities and NaN are answered first, so the cast below never sees them.
std::string number_key_text(double key) {
  if (std::isinf(key)) return key > 0 ? "inf" : "-inf";
  if (std::isnan(key)) return "nan";
  if (std::trunc(key) == key && std::fabs(key) < 1e21) {
    // Below 2^63 the key is an int64 exactly; above, fixed notation with no
    // fraction writes every digit of the whole number.
    if (std::fabs(key) < 9223372036854775808.0) return std::to_string(static_cast<std::int64_t>(key));
    return fmt::format("{:.0f}", key);
  }
  // Fixed notation runs to a few hundred characters at the extremes, 309 digits near 1e308 and 326
  // characters for 5e-324, so the buffer holds any double and the error code need not be read.
  char digits[400];
  const auto end = std::to_chars(digits, digits + sizeof digits, key, std::chars_format::fixed).ptr;
  return std::string(digits, end);
}

// The entries point into the table, so it must outlive the list and must not gain or lose members
// while the list is in use. Changing a value in place, as release() does, is fine.
std::vector<Entry> entries(LuaTable* table) {
  std::vector<Entry> list;
  if (table == nullptr) return list;
  list.reserve(table->strings.size() + table->numbers.size() + table->booleans.size());
  for (std::size_t i = 0; i < table->strings.size(); ++i) {
    list.push_back(Entry{table->strings.begin()[i].first.str(), true, &table->strings.value_at(i)});
  }
  // Text keys alone skip the sort, which relies on the text map already being in byte order.
  if (table->numbers.empty() && table->booleans.empty()) return list;
  for (std::size_t i = 0; i < table->numbers.size(); ++i) {
    list.push_back(
        Entry{number_key_text(table->numbers.begin()[i].first), false, &table->numbers.value_at(i)});
  }
  for (std::size_t i = 0; i < table->booleans.size(); ++i) {
    list.push_back(
        Entry{table->booleans.begin()[i].first ? "true" : "false", false, &table->booleans.value_at(i)});
  }
  // Stable: equal texts keep text, number, boolean order and each map's own.
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return list;
}

Result<ShapeValue, Breach> check_owner(const LuaValue& record, const Shape& shape, std::string_view pointer) {
  // The record is converted as if snapshots were not there. A shape that does
  // not name snapshots never converts it, so that changes nothing, unless
  // snapshots is the table's one text key beside number keys: without it the
  // table holds number keys alone, and is refused as such.
  const LuaTable* table = record.if_table();
  // For example, a table with snapshots and [1] has mixed keys as it stands, but number keys alone
  // once snapshots is taken out.
  const bool snapshots_alone = table != nullptr && table->strings.size() == 1 && !table->numbers.empty() &&
                               table->strings.contains("snapshots");
  const bool needs_copy =
      snapshots_alone || (table != nullptr && shape::field_shape(shape, "snapshots") != nullptr);
  auto converted = needs_copy ? shape::from_lua(without_snapshots(*table), &shape, pointer)
                              : shape::from_lua(record, &shape, pointer);
  if (!converted) return converted;
  auto checked = shape::check(std::move(*converted), shape, pointer, false);
  if (!checked) return checked;
  return as_object(std::move(*checked));
}

Result<ShapeValue, Breach> check_unit(const LuaValue& unit, const Shape* shape, const Shape& fallback,
                                      std::string_view pointer) {
  auto converted = shape::from_lua(unit, shape, pointer);
  if (!converted) return converted;
  if (shape != nullptr) {
    auto checked = shape::check(std::move(*converted), *shape, pointer, false);
    if (!checked) return checked;
    return as_object(std::move(*checked));
  }
  // Here the check is only a gate: its answer is dropped and the whole unit is returned, including
  // members the fallback does not name. Stripping and normalising come first, so that the fallback
  // judges exactly what is returned.
  ShapeValue whole = shape::strip_message_fields(shape::normalise_numbers(std::move(*converted)));
  auto checked = shape::check(whole, fallback, pointer, false);
  if (!checked) return checked;
  return as_object(std::move(whole));
}

void leave_out(SavedData& data, std::string pointer, std::string message) {
  data.left_out.push_back(Breach{std::move(pointer), std::move(message)});
}

SavedSections read_sections(LuaTable* snapshots, const shape::SectionTable& table, std::string_view pointer,
                            SavedData& data) {
  SavedSections sections;
  const Shape& fallback = shape::shape_tables().fallback_section;
  for (Entry& entry : entries(snapshots)) {
    // These entries are dropped before conversion and leave no Breach.
    if (!entry.text_key || allowlist::is_chat_like(entry.key)) {
      release(*entry.value);
      continue;
    }
    const std::string section_pointer = shape::child_pointer(pointer, entry.key);
    const auto found = table.find(entry.key);
    const Shape* shape = found == table.end() ? nullptr : &found->second;
    auto unit = check_unit(*entry.value, shape, fallback, section_pointer);
    // Releasing before the result is looked at gives the memory back for a refused section too.
    release(*entry.value);
    if (!unit) {
      data.left_out.push_back(std::move(unit.error()));
      continue;
    }
    ShapeObject& fields = *unit->if_object();
    const std::string* by = text_of(fields, "capturedBy");
    // Copied, because erasing capturedBy below destroys the text that by points to.
    std::string captured_by = by == nullptr ? std::string() : *by;
    // A section captured by a character that was itself left out is left out as well.
    if (!data.characters.contains(captured_by)) {
      leave_out(data, shape::child_pointer(section_pointer, "capturedBy"),
                "not one of this file's characters");
      continue;
    }
    const std::int64_t captured_at = integer_of(fields, "capturedAt");
    fields.erase("capturedAt");
    fields.erase("capturedBy");
    sections.emplace(std::move(entry.key),
                     SavedSection{std::move(captured_by), captured_at, std::move(*unit)});
  }
  return sections;
}

}  // namespace tessary::sync::saved
