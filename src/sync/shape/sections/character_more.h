#pragma once
// The second half of the character section table, kept in a file of its own.

#include "sync/shape/sections/pieces.h"

namespace tessary::sync::shape {

// Adds combatlog, gear, talents, played, lockouts, attunements, craft_summary,
// mail and raid_weeks, in that order.
void add_more_character_sections(SectionTable& table);

}  // namespace tessary::sync::shape
