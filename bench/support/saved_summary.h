#pragma once
// A saved-data read in the generator's terms, for the benchmarks that read
// saved files as separate processes and check what each read kept.

#include <string>

#include "sync/saved/saved.h"

namespace tessary::bench {

// What a read kept and left out: characters, guilds, sections, streams and
// kept records, then each left-out message with its count.
std::string counts(const sync::saved::SavedData& data);
// A refused read in the same terms.
std::string refused(const sync::saved::SavedRefusal& why);

}  // namespace tessary::bench
