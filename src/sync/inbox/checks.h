#pragma once
// The checks that the guild's data passes before it is used: the service's
// answer, and the copy kept in "inbox-cache.json". Pure functions: text or a
// value in, and the accepted data or the first breach (a JSON Pointer and a
// short message) out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "sync/inbox/inbox_file.h"
#include "sync/inbox/json.h"
#include "sync/shape/shape.h"

namespace tessary::sync::inbox {

using shape::Breach;

// How deep a dataset may nest (nesting_depth).
inline constexpr std::size_t kMaxDatasetDepth = 32;
// The levels an answer or the cache is read with: the top object, "datasets"
// and a dataset's own levels. Anything deeper is too deep to pass.
inline constexpr std::size_t kKeptLevels = 2 + kMaxDatasetDepth;
// The values an answer or the cache may hold, to match what "Data.lua" may
// take: more could never be written, and would only cost memory.
inline constexpr std::size_t kMaxValues = inbox_file::kDataByteBudget / inbox_file::kLeastValueBytes;

// The guild's data that passed its checks: the datasets in the order received
// (a name may repeat, as it came) and when the service made them.
struct InboxData {
  JsonObject datasets;
  std::int64_t generated_at = 0;
};

// The whole check of a fetched body: JSON, then check_top, then check_datasets.
Result<InboxData, Breach> check_answer(std::string_view body);

// The top object's "generatedAt" and "datasets" (the first entry of each name).
Result<InboxData, Breach> check_top(const JsonValue& top);
Result<InboxData, Breach> check_top(JsonValue&& top);

// Each dataset in order: its depth, then nulls in its lists, then for "mains"
// and "schedule" their shapes. Nothing when all pass.
std::optional<Breach> check_datasets(const JsonObject& datasets);

// The value as the shape walker reads it, under `pointer` (the value's JSON
// Pointer; empty for the root). An object keeps the last entry of a repeated
// name, as the game's table does. A null anywhere is a breach.
Result<shape::ShapeValue, Breach> to_checked_value(const JsonValue& value, std::string_view pointer);

}  // namespace tessary::sync::inbox
