// libFuzzer target for the data file's round trip. The input is a budget byte
// and a JSON object of datasets; those that pass the inbox's checks are
// rendered, and the file must load in Debian's Lua 5.1 with an add function
// that merges parts as merge_values does, every dataset written must come back
// as a Lua table holds it (nulls dropped, the last of a repeated name kept,
// numbers as doubles), the parts table must count the add calls, and a
// dataset left out must be nowhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/lua_inbox.h"
#include "sync/inbox/checks.h"
#include "sync/inbox/inbox_file.h"

namespace {

using namespace tessary::sync::inbox;
using tessary::sync::inbox_file::Ack;
using tessary::sync::inbox_file::kConstantBudget;
using tessary::sync::inbox_file::render;
using tessary::sync::inbox_file::RenderedFile;

[[noreturn]] void broken(const char* promise, const std::string& detail) {
  std::fprintf(stderr, "broken promise: %s: %s\n", promise, detail.c_str());
  std::abort();
}

bool left_out(const RenderedFile& file, std::string_view name) {
  return std::find(file.left_out.begin(), file.left_out.end(), name) != file.left_out.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Small budgets put nearly every dataset in parts, cut fine.
  const std::size_t budget = data[0] < 200 ? data[0] % 48 : kConstantBudget;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // Read as the datasets object of an answer is: its own level and 32 below.
  auto parsed = parse_json(text, 1 + kMaxDatasetDepth);
  if (!parsed || parsed->if_object() == nullptr) return 0;
  const JsonObject& datasets = *parsed->if_object();
  if (check_datasets(datasets)) return 0;

  const std::vector<Ack> acks = {{"abc-123", -1, "loot:\"]] \n"}, {"def", 9007199254740993, ""}};
  const RenderedFile file = render(acks, datasets, 1700000000, budget);
  LuaInbox lua;
  if (auto failure = lua.run(file.text)) broken("the file loads", *failure);

  for (std::size_t i = 0; i < datasets.size(); ++i) {
    const std::string name = datasets[i].name.str();
    const bool later = std::any_of(datasets.begin() + static_cast<std::ptrdiff_t>(i) + 1, datasets.end(),
                                   [&](const JsonEntry& entry) { return entry.name == datasets[i].name; });
    if (later) continue;
    if (datasets[i].value.is_null() || left_out(file, name)) {
      if (lua.has_dataset(name) || lua.add_calls(name) != 0) broken("a dataset not written is nowhere", name);
      continue;
    }
    if (auto difference = lua.compare_dataset(name, datasets[i].value))
      broken("the dataset comes back", *difference);
    if (lua.parts(name) != lua.add_calls(name)) broken("the parts table counts the add calls", name);
  }
  if (lua.number_at({"acks", "abc-123", "seq"}) != -1.0) broken("the acks come back", "abc-123");
  if (lua.string_at({"acks", "abc-123", "id"}) != acks[0].id) broken("the acks come back", "abc-123");
  return 0;
}
