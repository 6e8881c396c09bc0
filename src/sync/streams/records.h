#pragma once
// The record shapes of the streams, one builder per stream, grouped by the
// file that builds them. Each record is the record header followed by the
// stream's own fields, then the header's rules and the stream's own.
//
// Every call builds a fresh shape; the stream table calls each builder once.

#include "sync/shape.h"

namespace tessary::sync::shape {

// loot.cpp: loot and the guild bank's logs.
Shape loot_record();
Shape bank_log_record();
Shape bank_money_log_record();

// pvp.cpp: fights between players.
Shape pvp_kill_record();
Shape pvp_death_record();
Shape camp_response_record();
Shape pvp_witness_record();

// encounters.cpp: pulls, raid sessions and the checks around them.
Shape encounter_record();
Shape raid_session_record();
Shape raid_ready_record();
Shape raid_check_record();

// roster.cpp: roster events, announcements and notes about players.
Shape roster_event_record();
Shape announce_record();
Shape note_record();

// progress.cpp: one character's achievements, sessions of play and levels.
Shape achievement_record();
Shape session_record();
Shape level_up_record();

// inspection.cpp: what an inspection of another player read.
Shape gear_inspect_record();
Shape talent_inspect_record();

}  // namespace tessary::sync::shape
