// Fights between players: kills, deaths, responses to a camped player, and
// kills witnessed by others. Each table reads one line per field.

#include <utility>

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// The other side of a fight, as far as the game showed them, and more.
ObjectShape opponent(std::vector<ShapeField> more) {
  // Only the name is required, so an opponent whose guid or class was not seen still fits. The
  // caller's fields are added after these three, and an empty list leaves just the three.
  return with_fields(object({
                         field("name", string(1, 64)),
                         opt("guid", pattern_string(kPlayerGuid, 64)),
                         opt("classFile", pattern_string("^[A-Z]+$", 32)),
                     }),
                     std::move(more));
}

// Each field is optional, but at least one must be there: a subzone alone fits and an empty object
// does not. A record that knows nothing of the place leaves the whole zone out.
ObjectShape zone() {
  return object({
                    opt("mapId", integer(0, kMaxSafeInteger)),
                    opt("name", string(1, 128)),
                    opt("subzone", string(1, 128)),
                })
      .min_known(1);
}

// The type is required here, which already keeps an empty object out, so no min_known is needed.
ObjectShape instance() {
  return object({
      field("type", string(1, 32)),
      opt("id", integer(0, kMaxSafeInteger)),
  });
}

}  // namespace

// A kill needs a victim and at least one kind of evidence, with none listed twice. The victim's
// level may be -1, which the game gives for a unit whose level it does not show.
Shape pvp_kill_record() {
  return record_header(
      {"keyHash"},
      {
          field("victim", opponent({
                              opt("race", string(1, 32)),
                              opt("rankName", string(1, 64)),
                              opt("level", integer(-1, 200)),
                          })),
          opt("killingBlow", named_guid()),
          opt("honorable", flag()),
          opt("honorEstimate", integer(0, kMaxSafeInteger)),
          opt("assist", boolean()),
          field("evidence",
                array(string().one_of({"honor", "party_kill", "unit_died", "hk_counter"}), 1).distinct()),
          opt("zone", zone()),
          opt("instance", instance()),
          opt("groupSize", integer(1, 40)),
      });
}

// The killer is required and takes the plain opponent without race, rank or level, so a death with
// no killer to name does not fit this stream. The confidence says which one of three sources named
// the killer.
Shape pvp_death_record() {
  return record_header({"keyHash"},
                       {
                           field("killer", opponent({})),
                           field("confidence", string().one_of({"recap", "targeting", "recent_hostile"})),
                           opt("zone", zone()),
                           opt("instance", instance()),
                       });
}

// The rules on kind and how work together. An arrival needs alertAt, seconds and how, and a
// witness may carry no timing, distance or zone. Since how "radius" needs yards and a witness may
// not have yards, a witness can only pass with "unit" or "zone". A change to one of these rules
// has to be checked against the others.
Shape camp_response_record() {
  // This zone is written out here because it has no subzone, unlike the one zone() builds. The
  // yards stop at 150, while fromYards may be far larger.
  return record_header({}, character_ref({
                               field("kind", string().one_of({"arrival", "witness"})),
                               field("campId", pattern_string(kHash16)),
                               field("camped", named_guid()),
                               field("responder", named_guid()),
                               opt("alertAt", instant()),
                               opt("seconds", integer(0, 300)),
                               field("how", string().one_of({"unit", "radius", "zone"})),
                               opt("yards", integer(0, 150)),
                               opt("fromZone", flag()),
                               opt("fromYards", integer(0, kMaxSafeInteger)),
                               opt("zone", object({
                                                      opt("mapId", integer(0, kMaxSafeInteger)),
                                                      opt("name", string(1, 128)),
                                                  })
                                               .min_known(1)),
                               field("day", integer(19000, kMaxSafeInteger)),
                           }))
      .rule(rule_value_requires("kind", {{"arrival", {"alertAt", "seconds", "how"}}}))
      .rule(rule_value_forbids(
          "kind", {{"witness", {"alertAt", "seconds", "yards", "fromZone", "fromYards", "zone"}}}))
      .rule(rule_value_requires("how", {{"radius", {"yards"}}}))
      .rule(rule_witness());
}

// The killId has the form of the pvp_kill stream's name followed by 16 lower-case hex digits. The
// tier and its name are both required and are checked separately by this table, so a further tier
// needs a wider range and a new name together.
Shape pvp_witness_record() {
  return record_header(
      {}, character_ref({
              field("killId", pattern_string("^pvp_kill:[0-9a-f]{16}$")),
              field("killer", named_guid()),
              field("victim", named_guid()),
              field("tier", integer(1, 4)),
              field("tierName", string().one_of({"marked", "dangerous", "nemesis", "arch-nemesis"})),
              opt("zone", zone()),
              opt("instance", instance()),
              opt("groupSize", integer(1, 40)),
              opt("honorable", flag()),
          }));
}

}  // namespace tessary::sync::shape
