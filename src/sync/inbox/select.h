#pragma once
// What a shared folder receives: a game folder that also holds saved data of
// other players gets the guild's data without what is the player's own or
// meant for officers.

#include "sync/inbox/json.h"

namespace tessary::sync::inbox {

// The datasets without "sims", "notes", "personal" and "item_sims"; in
// "accolades" no "progress" and no "note" in the items of "officerAwards", in
// "polls" no "voted" in the items of "polls", in "profiles" no "officer" in the
// values of "profiles". A name that repeats is filtered in every entry of it.
JsonObject select_datasets(const JsonObject& datasets);

}  // namespace tessary::sync::inbox
