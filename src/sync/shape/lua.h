#pragma once
// Saved data as the shapes see it: the values that the Lua reader answers,
// turned into ShapeValues. A Lua table has no kind of its own, so the shape it
// is about to be tested against decides whether it becomes a list or an object,
// and an object shape keeps only the members it names: the rest of the saved
// data never has to be convertible.

#include <string_view>

#include "core/result.h"
#include "sync/lua/value.h"
#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// Converts the value, guided by the shape when there is one (null: none).
// Tables become lists or objects by the guide's kind (array, object, map) and
// otherwise by their keys. `pointer` is the value's JSON Pointer in the caller's
// document (empty for its root); a breach is reported at a pointer built from it,
// "/" for the root. The first failure ends the conversion; nothing partial is
// answered.
Result<ShapeValue, Breach> from_lua(const lua::LuaValue& value, const Shape* guide, std::string_view pointer);

}  // namespace tessary::sync::shape
