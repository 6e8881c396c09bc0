#pragma once
// Deterministic SavedVariables files shaped like the addon's: an envelope, a few
// characters with their snapshots, the guild with its roster and bank, thousands
// of stream records, and the chat log, written in the game's layout.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessary::bench {

struct SavedVariablesStats {
  std::size_t records = 0;
  // Distinct strings and numbers, as lua5.1 counts constants for the one
  // function that a file compiles to (it refuses more than 262,143).
  std::size_t constants = 0;
};

// About target_bytes of file; the same bytes for the same size and seed.
std::string generate_saved_variables(std::size_t target_bytes, std::uint64_t seed,
                                     SavedVariablesStats* stats = nullptr);

}  // namespace tessary::bench
