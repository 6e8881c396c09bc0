/*
 * Builds the table that maps a stream's name to the shape of its records. stream_records() walks
 * kStreams once, notes each name in build_order_ and files it in by_name_, with the shape its
 * builder returns or an empty optional where there is no builder. find() and holds() then only
 * look names up, so a stream is added by adding a row to kStreams.
 */
#include "sync/streams/stream_table.h"

#include "sync/streams/records.h"

namespace tessary::sync::shape {
namespace {

using RecordBuilder = Shape (*)();

// A stream whose records have no shape of their own yet.
constexpr RecordBuilder kFallsBack = nullptr;

struct StreamRow {
  const char* name;
  RecordBuilder build;
};

// Every stream, in build order, with the builder of its record shape.
constexpr StreamRow kStreams[] = {
    {"loot", loot_record},
    {"bank_log", bank_log_record},
    {"bank_money_log", bank_money_log_record},
    {"pvp_kill", pvp_kill_record},
    {"pvp_death", pvp_death_record},
    {"camp_response", camp_response_record},
    {"pvp_witness", pvp_witness_record},
    {"encounter", encounter_record},
    {"raid_session", raid_session_record},
    {"roster_event", roster_event_record},
    {"announce", announce_record},
    {"note", note_record},
    {"achievement", achievement_record},
    {"session", session_record},
    {"level_up", level_up_record},
    {"gear_inspect", gear_inspect_record},
    {"talent_inspect", talent_inspect_record},
    {"raid_ready", raid_ready_record},
    {"raid_check", raid_check_record},
    {"guild_group", kFallsBack},
    {"combatlog", kFallsBack},
    {"rsvp", kFallsBack},
    {"event_post", kFallsBack},
    {"lfg_post", kFallsBack},
    {"lfg_signup", kFallsBack},
    {"bank_target", kFallsBack},
    {"bank_request", kFallsBack},
    {"kos_tier", kFallsBack},
    {"craft_sale", kFallsBack},
    {"sim_request", kFallsBack},
    {"live_request", kFallsBack},
    {"poll", kFallsBack},
    {"qa", kFallsBack},
    {"qa_response", kFallsBack},
    {"lc_thread", kFallsBack},
    {"lc_message", kFallsBack},
    {"lc_tier", kFallsBack},
    {"lc_assignment", kFallsBack},
    {"lc_stop", kFallsBack},
    {"gold_received", kFallsBack},
    {"accolade_award", kFallsBack},
    {"addon_gap", kFallsBack},
    {"accolade_detect", kFallsBack},
    {"accolade_attest", kFallsBack},
    {"summon", kFallsBack},
    {"pvp_event", kFallsBack},
    {"death", kFallsBack},
};

}  // namespace

// Null has two meanings here: the name is unknown, or the stream has no shape yet. holds() tells
// them apart: for "poll" it is true while find() gives null. The pointer reaches into the table
// and lasts no longer than it.
const Shape* StreamTable::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() || !it->second ? nullptr : &*it->second;
}

bool StreamTable::holds(std::string_view name) const { return by_name_.find(name) != by_name_.end(); }

StreamTable stream_records() {
  StreamTable table;
  for (const StreamRow& row : kStreams) {
    table.build_order_.emplace_back(row.name);
    std::optional<Shape> shape;
    // A null builder must not be called; its stream still gets an entry, which holds() relies on.
    if (row.build != kFallsBack) shape.emplace(row.build());
    table.by_name_.emplace(row.name, std::move(shape));
  }
  return table;
}

}  // namespace tessary::sync::shape
