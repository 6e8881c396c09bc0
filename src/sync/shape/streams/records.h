#pragma once
// The record shapes of the streams, one builder per stream, grouped by the
// file that builds them. Each record is the record header followed by the
// stream's own fields, then the header's rules and the stream's own.
//
// Every call builds a fresh shape; the stream table calls each builder once.

#include "sync/shape/shape.h"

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

// groups.cpp: groups the character was in, and the combat log's switching.
Shape guild_group_record();
Shape combatlog_record();

// events.cpp: guild events and replies, looking-for-group posts and sign-ups.
Shape rsvp_record();
Shape event_post_record();
Shape lfg_post_record();
Shape lfg_signup_record();

// guild.cpp: the guild bank's targets and requests, kill-on-sight tiers and
// craft sales.
Shape bank_target_record();
Shape bank_request_record();
Shape kos_tier_record();
Shape craft_sale_record();

// requests.cpp: requests to the application, polls, questions and responses.
Shape sim_request_record();
Shape live_request_record();
Shape poll_record();
Shape qa_record();
Shape qa_response_record();

// council.cpp: the loot council's threads, messages, tiers, assignments and
// stops.
Shape lc_thread_record();
Shape lc_message_record();
Shape lc_tier_record();
Shape lc_assignment_record();
Shape lc_stop_record();

// accolades.cpp: accolades awarded, detected and attested.
Shape accolade_award_record();
Shape accolade_detect_record();
Shape accolade_attest_record();

// activity.cpp: gold received, gaps in the addon's watch, summons, PvP events
// and deaths.
Shape gold_received_record();
Shape addon_gap_record();
Shape summon_record();
Shape pvp_event_record();
Shape death_record();

}  // namespace tessary::sync::shape
