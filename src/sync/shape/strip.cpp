/*
 * Removes the members named in kMessageFields from a value at every depth. Lists are walked item
 * by item, and strip_in_place and strip_entries call each other for nested objects, while other
 * values stay as they are.
 */
#include "sync/shape/strip.h"

#include <array>
#include <utility>
#include <vector>

namespace tessary::sync::shape {
namespace {

constexpr std::array<std::string_view, 10> kMessageFields = {
    "to", "msg", "body", "text", "from", "note", "sender", "author", "subject", "message",
};

void strip_in_place(ShapeValue& value) {
  if (ShapeValue::List* list = value.if_list()) {
    for (ShapeValue& item : *list) strip_in_place(item);
  } else if (ShapeObject* object = value.if_object()) {
    strip_entries(*object);
  }
}

}  // namespace

// Names are compared exactly, so "Text" is kept where "text" is not.
bool is_kept_field(std::string_view name) {
  for (std::string_view message_field : kMessageFields) {
    if (name == message_field) return false;
  }
  return true;
}

ShapeValue strip_message_fields(ShapeValue value) {
  strip_in_place(value);
  return value;
}

void strip_entries(ShapeObject& object) {
  std::vector<ShapeMember> members = std::move(object).release();
  // Dropping comes before the descent, so a removed member goes with all it holds and is not
  // walked.
  std::erase_if(members, [](const ShapeMember& member) { return !is_kept_field(member.key); });
  for (ShapeMember& member : members) strip_in_place(member.value);
  object = ShapeObject::from_members(std::move(members));
}

}  // namespace tessary::sync::shape
