// What an inspection of another player read: their equipped items, and their
// talents. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/sections/pieces.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// Class files of inspected players may hold underscores (DEATH_KNIGHT).
constexpr std::string_view kClassFile = "^[A-Z_]+$";

}  // namespace

Shape gear_inspect_record() {
  // At least one item must have been read, as an empty items list is refused. Slots that could not
  // be read are only counted, from 1 upward, so unreadSlots is left out when there are none. An
  // itemLevel of 0 is also refused, because number_above excludes its lower bound; an unknown
  // level is left out instead. The link of an item is optional, but its slot and id are not.
  return record_header({}, {
                               field("targetGuid", pattern_string(kPlayerGuid, 64)),
                               field("targetName", string(1, 64)),
                               opt("classFile", pattern_string(kClassFile, 32)),
                               opt("level", integer(1, 100)),
                               opt("itemLevel", number_above(0, 10000)),
                               field("items", array(object({
                                                        field("slot", integer(1, 19)),
                                                        field("id", integer(1, 100000000)),
                                                        opt("link", pattern_string(kItemLink, 512)),
                                                    }),
                                                    1, 19)),
                               opt("unreadSlots", integer(1, 19)),
                               field("gearHash", pattern_string(kHash16)),
                           });
}

Shape talent_inspect_record() {
  // The talent fields come from the shared talents() piece and are added to a record that already
  // has its header and target. A change to that piece therefore changes this record too. Fields
  // that belong only to the inspection, such as the target and talentHash, stay in the table here.
  return with_fields(record_header({},
                                   {
                                       field("targetGuid", pattern_string(kPlayerGuid, 64)),
                                       field("targetName", string(1, 64)),
                                       opt("classFile", pattern_string(kClassFile, 32)),
                                       field("talentHash", pattern_string(kHash16)),
                                   }),
                     talents());
}

}  // namespace tessary::sync::shape
