/*
 * Builds the groups of fields that several section tables share. Some come as whole objects,
 * others as bare field lists that the caller joins to its own object through with_fields. The two
 * slot forms start from item(), so a field added there reaches bags, guild bank tabs and every
 * plain item list.
 */
#include "sync/shape/sections/pieces.h"

#include <utility>

#include "sync/shape/header.h"

namespace tessary::sync::shape {

// The header goes first and the section's fields are appended; a section field named capturedAt
// would become a second declaration, not a replacement.
ObjectShape captured_section(std::vector<ShapeField> fields) {
  return with_fields(object({
                         field("capturedAt", instant()),
                         field("capturedBy", pattern_string(kPlayerGuid, 64)),
                     }),
                     std::move(fields));
}

ObjectShape item() {
  return object({
      field("id", integer(1, 100000000)),
      field("n", integer(1, 1000000)),
      opt("q", integer(0, 10)),
      opt("bound", flag()),
      opt("link", pattern_string(kItemLink, 512)),
  });
}

ObjectShape bag_item() {
  return with_fields(item(), {
                                 field("slot", integer(1, 1000)),
                                 opt("locked", any()),
                             });
}

ObjectShape guild_bank_item() {
  return with_fields(item(), {
                                 field("slot", integer(1, 1000)),
                                 opt("locked", flag()),
                             });
}

// nodes is a comma-separated list of two or three numbers joined by colons, and may be empty:
// "12:1,30:2:5" matches, "12" and "12:1," do not.
std::vector<ShapeField> talents() {
  return {
      opt("specId", integer(1, 100000)),
      opt("treePoints", array(object({
                                  field("groupId", integer(1, kMaxSafeInteger)),
                                  opt("name", string(1, 64)),
                                  field("spent", integer(0, 1000)),
                              }),
                              1, 8)),
      opt("nodes", pattern_string("^([0-9]+:[0-9]+(:[0-9]+)?(,[0-9]+:[0-9]+(:[0-9]+)?)*)?$", 8192)),
      opt("importString", pattern_string("^[A-Za-z0-9+/=_-]+$", 1024)),
      opt("primaryTree", integer(1, kMaxSafeInteger)),
  };
}

std::vector<ShapeField> reputation() {
  return {
      field("factionId", integer(1, 2147483647)),
      opt("name", string(1, 128)),
      field("reaction", integer(0, 10)),
      field("standing", integer(-kMaxSafeInteger, kMaxSafeInteger)),
      opt("min", integer(-kMaxSafeInteger, kMaxSafeInteger)),
      opt("max", integer(-kMaxSafeInteger, kMaxSafeInteger)),
  };
}

}  // namespace tessary::sync::shape
