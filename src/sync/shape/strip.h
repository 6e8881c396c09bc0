#pragma once
// Message fields: a unit of the saved data that has no shape of its own keeps
// all its fields, so the members whose names say they hold a message are
// removed from it, at any depth, before it is tested and uploaded.

#include <string_view>

#include "sync/shape/value.h"

namespace tessary::sync::shape {

// False for the ten message-field names (to, msg, body, text, from, note,
// sender, author, subject, message), compared exactly; true for every other.
bool is_kept_field(std::string_view name);

// The value without message fields: every member of every object, at any
// depth, whose name is not kept is removed with its whole value. Lists keep
// their length and order; texts and other values are never examined.
ShapeValue strip_message_fields(ShapeValue value);
// The object step of strip_message_fields.
void strip_entries(ShapeObject& object);

}  // namespace tessary::sync::shape
