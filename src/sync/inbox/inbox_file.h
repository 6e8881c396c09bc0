#pragma once
// "Data.lua": the file through which the guild's data and the service's
// acknowledgements reach the addon in the game. It is Lua 5.1 source that
// assigns one global table, TessaryKeepmarkInbox, and hands a dataset with more
// constants than the budget to the addon's TessaryKeepmarkInbox_Add in parts,
// each a function of its own. UTF-8, lines ending in a line feed, indented
// with tabs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/inbox/json.h"

namespace tessary::sync::inbox_file {

using inbox::JsonObject;
using inbox::JsonValue;

// The constants that the table, or one part, may hold.
inline constexpr std::size_t kConstantBudget = 200000;

// The most "Data.lua" may take. The game reads the whole file into memory and
// builds every table of it while it loads, beside everything else it holds;
// a guild's data runs to a few megabytes, and a file many times that size
// only makes loading slow or impossible. Datasets that would take the file
// past it are left out, as those the game could not load are.
inline constexpr std::size_t kDataByteBudget = std::size_t{32} << 20;
// The fewest bytes one value takes in the file: a one-digit item of a part's
// list, one tab deep ("\t0,\n"). A guild's data with more values than the
// budget over this could never be written whole.
inline constexpr std::size_t kLeastValueBytes = 4;

// The last record of an install that the service acknowledged.
struct Ack {
  std::string install_id;
  std::int64_t seq = 0;
  std::string id;
};

struct RenderedFile {
  std::string text;
  // The datasets left out because the game could not load them (too many
  // constants in one part, too complex to build, or past the byte budget),
  // in dataset order.
  std::vector<std::string> left_out;
};

// The whole file. Acks come ordered by install id. A dataset whose value is
// null is not written; of datasets that share a name only the last is. Each
// dataset that would take the file past `byte_budget` is left out, in dataset
// order, measured no further than the room left: only the frame itself (the
// lines that hold no dataset) can take the text past the budget.
RenderedFile render(std::span<const Ack> acks, const JsonObject& datasets, std::int64_t generated_at,
                    std::size_t budget = kConstantBudget, std::size_t byte_budget = kDataByteBudget);

// Appends the value as written at that depth of tabs. A list item that is null
// stops the program: the checks refuse those before data is kept.
void write_value(const JsonValue& value, std::size_t depth, std::string& text);

}  // namespace tessary::sync::inbox_file
