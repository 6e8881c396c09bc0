#pragma once
// The guild record: its own fields, and the six sections that its `snapshots`
// table may hold, each an object that begins with the captured header. As for
// characters, no section is required and a key the table does not hold is not
// an error (its section is tested for the captured header alone).
//
// Both builders make fresh shapes on every call; the process-wide tables call
// each once and keep the result.

#include "sync/shape/sections/pieces.h"
#include "sync/shape/shape.h"

namespace tessary::sync::shape {

// The guild record's own fields (without `snapshots`).
ObjectShape guild_record();
// Section key to section shape, for the six guild sections.
SectionTable guild_sections();

}  // namespace tessary::sync::shape
