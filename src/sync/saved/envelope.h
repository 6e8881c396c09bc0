#pragma once
// The envelope of the addon's table: which schema a table is written in, the
// nine keys around the units and their check, what the saved data takes from
// them, and the names a stream may have.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "sync/lua/value.h"
#include "sync/saved/saved.h"
#include "sync/shape/regex.h"

namespace tessary::sync::saved {

// Whether the text is one of the nine envelope keys (exact).
bool is_envelope_key(std::string_view key);

// The pattern of a stream name, compiled once per process; fatal "a stream
// name" if it does not compile.
std::shared_ptr<const shape::Regex> stream_name_pattern();
// "^[a-z][a-z0-9_]*$" and at most 32 characters.
bool is_stream_name(std::string_view name);

// The stream's meta from a member of the checked envelope's streamsMeta;
// nothing when the value is not an object.
std::optional<std::pair<std::string, StreamMeta>> stream_meta(std::string_view name, const ShapeValue& value);

// What the table's "schema" says of it.
enum class SchemaVerdict {
  read,        // "schema" 1, or no "schema" and only the keys (each of its kind) of the unversioned form
  not_saved,   // no "schema" otherwise: the addon has not saved its data yet (an empty table at first)
  newer,       // a number above 1: a schema this version does not read
  not_number,  // "schema" is not a number
  too_low,     // a number below 1, or between 1 and 2
};
SchemaVerdict schema_verdict(const lua::LuaTable& table);

// The envelope's entries of the file's table, moved out of it (the read never
// looks at them there again), with the sub-tables cut down to what they may hold.
lua::LuaTable envelope_table(lua::LuaTable& table);

// The envelope converted and checked against its shape.
Result<ShapeValue, Breach> checked_envelope(lua::LuaTable envelope);

// The saved data's own fields from the checked envelope, no unit read yet.
SavedData data_from_envelope(const ShapeObject& envelope);

}  // namespace tessary::sync::saved
