#pragma once
// The folder search: the folders found on this PC, kept current without the
// player's help. A background thread "rescan" looks at the chosen Sempral
// folders every few seconds, searches the whole PC again once a day, when the
// first choice asks for it or when a chosen folder vanished, and drops found
// folders that are gone. Found folders that are neither chosen nor seen are
// offered to the player; there are offers only once both lists exist, that
// is, after the first choice.
//
// Here the search's operations; its state in search_state.h, its thread in
// rescan_thread.h, the rules that read folders in wow_folders.h.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "game/folders.h"
#include "game/search_state.h"

namespace tessary::game::rescan {

inline constexpr std::string_view kLogTarget = "tessary_lib::game::rescan";

// A full search is due this long after the previous one.
inline constexpr std::chrono::seconds kFullSearchEvery{86'400};

// What a round changed.
struct Changes {
  bool found = false;      // the found list (every full search counts as a change)
  bool existence = false;  // a chosen folder that was there is gone, or one that was gone is back
  bool operator==(const Changes&) const = default;
};

// One round at the monotonic instant `now`. Does nothing before the first
// choice. Otherwise: keeps the seen folders when an older settings file has
// none; notes which chosen folders exist; drops from the found list the
// offered folders that are gone from disk; and searches the whole PC again
// when asked, when none was made yet, a day after the last one, or when a
// chosen folder that existed at the previous round is gone.
Changes rescan(SearchState& state, Instant now);

// The found Sempral folders whose folder key is neither chosen nor seen, in
// found order; none before the first choice. Never fails.
std::vector<SempralFolder> offers(SearchState& state);

// Keeps the player's choice of Sempral folders, in the order given. The first
// choice marks every found folder as seen, ticked or not, so none of them is
// offered later. Answers whether this was the first choice.
IoResult<bool> choose_folders(SearchState& state, const std::vector<std::filesystem::path>& chosen);

// Replaces the found list with a copy of `folders`; the full search's time
// and whether one is asked for stay as they are.
void remember_found(SearchState& state, const std::vector<WowFolder>& folders);

// Asks the thread for a full search now.
void wake(SearchHandle& handle);

}  // namespace tessary::game::rescan
