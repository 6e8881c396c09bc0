#pragma once
// The characters' commands whose bodies the claims own.

#include "dispatch/commands.h"

namespace tessary::sync::upload::claims {

void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::sync::upload::claims
