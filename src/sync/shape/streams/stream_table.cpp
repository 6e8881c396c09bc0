/*
 * Pairs each stream's name with the function that builds its record shape, and turns those pairs
 * into a table that is searched by name. stream_records walks the rows once, filling the ordered
 * list and the map side by side, so the order of the rows is the build order. A row without a
 * builder leaves an empty optional in the map, which is how find and holds can answer differently
 * for the same name.
 */
#include "sync/shape/streams/stream_table.h"

#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

using RecordBuilder = Shape (*)();

// A stream whose records have no shape of their own yet.
constexpr RecordBuilder kFallsBack = nullptr;

// A row holds a pointer to the builder and not a shape, so the list can be constexpr and no shape
// is built before stream_records runs.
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
    {"guild_group", guild_group_record},
    {"combatlog", combatlog_record},
    {"rsvp", rsvp_record},
    {"event_post", event_post_record},
    {"lfg_post", lfg_post_record},
    {"lfg_signup", lfg_signup_record},
    {"bank_target", bank_target_record},
    {"bank_request", bank_request_record},
    {"kos_tier", kos_tier_record},
    {"craft_sale", craft_sale_record},
    {"sim_request", sim_request_record},
    {"live_request", live_request_record},
    {"poll", poll_record},
    {"qa", qa_record},
    {"qa_response", qa_response_record},
    {"lc_thread", lc_thread_record},
    {"lc_message", lc_message_record},
    {"lc_tier", lc_tier_record},
    {"lc_assignment", lc_assignment_record},
    {"lc_stop", lc_stop_record},
    {"gold_received", gold_received_record},
    {"accolade_award", accolade_award_record},
    {"addon_gap", addon_gap_record},
    {"accolade_detect", accolade_detect_record},
    {"accolade_attest", accolade_attest_record},
    {"summon", summon_record},
    {"pvp_event", pvp_event_record},
    {"death", death_record},
};

}  // namespace

const Shape* StreamTable::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  // The pointer leads into the map's own entry, so it must not outlive the table. An unknown name
  // and a stream that falls back both give null; holds tells them apart.
  return it == by_name_.end() || !it->second ? nullptr : &*it->second;
}

bool StreamTable::holds(std::string_view name) const { return by_name_.find(name) != by_name_.end(); }

StreamTable stream_records() {
  StreamTable table;
  for (const StreamRow& row : kStreams) {
    table.build_order_.emplace_back(row.name);
    std::optional<Shape> shape;
    // A null builder must not be called, so its row leaves the optional empty.
    if (row.build != kFallsBack) shape.emplace(row.build());
    // The name is stored even without a shape. Names must be unique among the rows: emplace keeps
    // the first entry of a repeated name, while build_order_ would list it twice.
    table.by_name_.emplace(row.name, std::move(shape));
  }
  return table;
}

}  // namespace tessary::sync::shape
