#pragma once
// The units of the saved data (owners, their sections and the streams'
// records) as the read takes them from their Lua values: a table's entries in
// key order, and each unit converted and checked against its shape.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sync/lua/value.h"
#include "sync/saved/saved.h"
#include "sync/shape/sections/pieces.h"
#include "sync/shape/shape.h"

namespace tessary::sync::saved {

// One entry of a Lua table, named by its key's text.
struct Entry {
  std::string key;
  bool text_key = false;  // a key of the table's text map
  lua::LuaValue* value = nullptr;
};

// The table's entries (none for a null table) ordered by the key's text in byte
// order; of equal texts, text keys before number keys before boolean keys, and
// within a kind in the table's order. A number key is written as the decimal
// integer it is when whole and below 1e21 in magnitude, otherwise in the
// shortest plain decimal that reads back the same ("inf" and "-inf" for the
// infinities); a boolean key as "true" or "false".
std::vector<Entry> entries(lua::LuaTable* table);

// The text of a number key, as entries() writes it.
std::string number_key_text(double key);

// An owner record's fields as its shape lets them through (snapshots never
// taken), or the breach of converting or checking it.
Result<ShapeValue, Breach> check_owner(const lua::LuaValue& record, const shape::Shape& shape,
                                       std::string_view pointer);

// A unit's fields: with a shape, as the shape lets them through; without one,
// the whole unit converted, its numbers normalised and its message fields
// stripped, provided it passes the fallback shape. An answer that is not an
// object is an object without members.
Result<ShapeValue, Breach> check_unit(const lua::LuaValue& unit, const shape::Shape* shape,
                                      const shape::Shape& fallback, std::string_view pointer);

// Appends the breach to what the saved data left out.
void leave_out(SavedData& data, std::string pointer, std::string message);

// The sections kept from an owner's snapshots table (none for a null table):
// each checked against the owner's shape for its key or the fallback, and
// captured by a kept character of `data`. What it leaves out goes to data's
// left_out. Each section's Lua value is released once read.
SavedSections read_sections(lua::LuaTable* snapshots, const shape::SectionTable& table,
                            std::string_view pointer, SavedData& data);

// Gives the Lua value's memory back once the read is done with it.
inline void release(lua::LuaValue& value) { value = lua::LuaValue(false); }

}  // namespace tessary::sync::saved
