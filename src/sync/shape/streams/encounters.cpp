// Group content: one pull of an encounter, a raid session, the readiness read
// before a planned pull, and the checks of a raid night. Each table reads one
// line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// Describes group play at four points: a finished or broken-off pull, a raid session, the
// readiness read tied to a pull, and the checks of a raid night. Pull, session and readiness
// records ask record_header for keyHash, while the raid check leaves that to its own rules because
// only one of its kinds has it. The pull and the session share this instance object and the death
// entries; names() gives the session and the raid check their bounded player lists. Rules chained
// after each table join fields that must appear together or depend on a kind.
ObjectShape instance() {
  return object({
      opt("name", string(1, 128)),
      opt("type", string(1, 32)),
      opt("id", integer(0, kMaxSafeInteger)),
  });
}

// A list of players by name.
ArrayShape names(std::size_t min_items, std::size_t max_items) {
  // The caller picks the minimum as well as the maximum, and the minimum decides how "nobody" is
  // written. With names(0, 40) an empty list is a valid answer; with names(1, 40) an empty list
  // fails and the field has to be left out.
  return array(string(1, 64), min_items, max_items);
}

}  // namespace

// Both pullKey and occ are required, with occ counted from 1. A weekId is accepted only along with
// a plannedRaidId, but a plannedRaidId may stand without a week. The end of a pull is spread over
// endAt, success and ended, each optional in the table, so rule_encounter_end has to stay attached
// when these fields change.
Shape encounter_record() {
  // The instance field must be present, yet its three members are optional, so an empty object
  // meets the table when nothing is known. The deaths list holds at most 40 entries; the counts of
  // unreadable and omitted deaths start at 1, so a count of zero is expressed by leaving the field
  // out. Members of the group are objects whose guid and name are both optional, and
  // rule_member_identity runs on each of them.
  return record_header({"keyHash"},
                       {
                           field("pullKey", pattern_string(kHash16)),
                           field("occ", integer(1, 10000)),
                           opt("encounterId", integer(0, kMaxSafeInteger)),
                           opt("difficultyId", integer(0, kMaxSafeInteger)),
                           opt("encounterName", string(1, 128)),
                           opt("groupSize", integer(0, 80)),
                           field("instance", instance()),
                           opt("endAt", instant()),
                           opt("success", boolean()),
                           opt("ended", string().one_of({"unknown"})),
                           field("group", array(object({
                                                           opt("guid", pattern_string(kPlayerGuid, 64)),
                                                           opt("name", string(1, 64)),
                                                           opt("classFile", pattern_string("^[A-Z]+$", 32)),
                                                           opt("subgroup", integer(1, 8)),
                                                           opt("fromPrePull", flag()),
                                                       })
                                                    .rule(rule_member_identity()))
                                              .max(80)),
                           field("deaths", array(death_entry()).max(40)),
                           opt("unreadableDeaths", integer(1, kMaxSafeInteger)),
                           opt("deathsOmitted", integer(1, kMaxSafeInteger)),
                           opt("plannedRaidId", string(1, 1500)),
                           opt("weekId", string(1, 64)),
                       })
      .rule(rule_encounter_end())
      .rule(rule_requires("weekId", {"plannedRaidId"}));
}

Shape raid_session_record() {
  // Here occ is optional and starts at 2, unlike the pull record, where it is required and starts
  // at 1; a writer that always sends occ would fail with 1. The members list may be empty and may
  // reach 400 names, far above the 40 deaths that are kept. deathsFrom is required, so a reader
  // can always tell whether the list covers "self" or "group".
  return record_header({"keyHash"}, {
                                        opt("occ", integer(2, 10000)),
                                        opt("leaderName", string(1, 64)),
                                        field("endAt", instant()),
                                        field("instance", instance()),
                                        opt("difficultyId", integer(0, kMaxSafeInteger)),
                                        field("members", names(0, 400)),
                                        field("deaths", array(death_entry()).max(40)),
                                        field("deathsFrom", string().one_of({"self", "group"})),
                                        opt("unreadableDeaths", integer(1, kMaxSafeInteger)),
                                        opt("deathsOmitted", integer(1, kMaxSafeInteger)),
                                    });
}

// Members and readSince must come together or both be absent, so a set of member readings always
// has its start time. The planned raid and its week are required here, whereas a pull record may
// lack them.
Shape raid_ready_record() {
  // Each value in members is a list of numbers of up to 10 digits parted by single spaces, keyed
  // by player guid. The limit of 880 characters fits 80 such numbers at full length: 800 digits
  // and 79 spaces make 879. The whole pattern is optional, so an empty string is a valid value for
  // a player. In selfWeapon a hand without a weapon is left out, because 0 is below the minimum,
  // while readAt is still required.
  return record_header(
             {"keyHash"},
             {
                 field("pullKey", pattern_string(kHash16)),
                 field("occ", integer(1, 10000)),
                 opt("encounterId", integer(0, kMaxSafeInteger)),
                 opt("difficultyId", integer(0, kMaxSafeInteger)),
                 opt("instanceId", integer(0, kMaxSafeInteger)),
                 field("catalogBuild", string(1, 32)),
                 field("plannedRaidId", string(1, 1500)),
                 field("weekId", string(1, 64)),
                 opt("members", map(pattern_string("^([0-9]{1,10}( [0-9]{1,10})*)?$", 880), kPlayerGuid)
                                    .max_key(64)
                                    .max(40)),
                 opt("stale", array(pattern_string(kPlayerGuid, 64), 1, 40)),
                 opt("unread", array(pattern_string(kPlayerGuid, 64), 1, 40)),
                 opt("selfWeapon", object({
                                       opt("mainHand", integer(1, kMaxSafeInteger)),
                                       opt("offHand", integer(1, kMaxSafeInteger)),
                                       field("readAt", instant()),
                                   })),
                 opt("readSince", instant()),
             })
      .rule(rule_together({"members", "readSince"}))
      .rule(rule_raid_ready_key());
}

// Two kinds of check share this table, and the kind rules split it. Apart from kind, only
// plannedRaidId, weekId and leaderName can appear in both; every other field in the table is
// barred from one of the two. A new field that belongs to one kind must be added to the other
// kind's forbidden list, or it will be accepted there.
Shape raid_check_record() {
  // The empty list given to record_header leaves keyHash optional in the header, so that the rules
  // can demand it for "ready_check" and forbid it for "raid_start". The three answer lists of a
  // ready check are required but may be empty: if all players are ready, notReady and noResponse
  // are still sent as empty lists, while unknown is left out. An offsetMin of 0 is a real value
  // and counts as present, so a raid start must send either 0 or 15.
  return record_header(
             {},
             {
                 field("kind", string().one_of({"ready_check", "raid_start"})),
                 opt("plannedRaidId", string(1, 1500)),
                 opt("weekId", string(1, 64)),
                 opt("leaderName", string(1, 64)),
                 opt("initiatorName", string(1, 64)),
                 opt("preempted", boolean()),
                 opt("ended", string().one_of({"unknown"})),
                 opt("ready", names(0, 40)),
                 opt("notReady", names(0, 40)),
                 opt("noResponse", names(0, 40)),
                 opt("unknown", names(1, 40)),
                 opt("nightStartsAt", instant()),
                 opt("offsetMin", integer_values({0, 15})),
                 opt("members",
                     map(one_of({pattern_string(kPlayerGuid, 64), flag()}), "^.+$").max_key(64).max(40)),
                 opt("assignedNotInGroup", names(1, 100)),
                 opt("offline", names(1, 40)),
                 opt("zone", string(1, 128)),
                 opt("elsewhere", map(string(1, 128), "^.+$").max_key(64).max(40)),
                 opt("occ", integer(2, 10000)),
                 opt("matchedBy", string().one_of({"lead", "assigned"})),
             })
      .rule(rule_requires("weekId", {"plannedRaidId"}))
      .rule(rule_value_requires(
          "kind",
          {
              {"ready_check", {"keyHash", "ready", "notReady", "noResponse", "plannedRaidId", "weekId"}},
              {"raid_start",
               {"plannedRaidId", "weekId", "nightStartsAt", "offsetMin", "members", "matchedBy"}},
          }))
      .rule(rule_value_forbids("kind", {
                                           {"ready_check",
                                            {"nightStartsAt", "offsetMin", "members", "assignedNotInGroup",
                                             "offline", "zone", "elsewhere", "matchedBy"}},
                                           {"raid_start",
                                            {"keyHash", "initiatorName", "preempted", "ended", "ready",
                                             "notReady", "noResponse", "unknown", "occ"}},
                                       }));
}

}  // namespace tessary::sync::shape
