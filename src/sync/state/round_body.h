#pragma once
// The upload's JSON body: one install's headers and one batch of units,
// written compactly with the keys of every object in byte order.
//
// Records go in as the compact JSON text the read keeps, copied, never read
// again; the owners' objects are written once a round and copied into every
// body. A value JSON cannot carry (a text that is not UTF-8, a number that is
// not finite) makes the body unwritable rather than sent half right.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sync/saved/saved.h"
#include "sync/shape/json.h"
#include "sync/state/round_units.h"
#include "sync/state/state_file.h"

namespace tessary::sync::round {

// Who uploads: this program and the PC it runs on.
struct ClientIdentity {
  std::string version{};
  std::string device_id{};
  std::string os{};
  bool operator==(const ClientIdentity&) const = default;
};

inline constexpr std::string_view kClientApp = "tessary-desktop";
inline constexpr std::string_view kSchemaBundle = "0.1.24+e5d96b5";

// Why a value cannot be written as JSON; none when it can.
std::optional<std::string> unwritable(const shape::ShapeValue& value);
std::optional<std::string> unwritable_text(std::string_view text);

// A snapshot unit's JSON: {"data":…,"key":…,"kind":…,"owner":…}, its data
// the section's fields with capturedAt and capturedBy in their place.
void write_snapshot_unit(shape::JsonOut& out, const SnapshotUnit& unit);

// The body's "characters" and "guilds": each owner's own fields under its key.
struct OwnerObjects {
  std::string characters{};
  std::string guilds{};
  std::size_t character_count = 0;
  std::size_t guild_count = 0;
};
Result<OwnerObjects, std::string> write_owner_objects(const saved::SavedData& saved);

struct BodyInput {
  const saved::SavedData& saved;
  const state::InstallState& state;
  const ClientIdentity& client;
  const OwnerObjects& owners;
  std::string_view digest{};  // of the read; the left-out units go once per digest
  bool reset = false;
  const Units& units;
  Batch batch;
};

struct Body {
  std::string bytes{};
  bool rejected = false;  // it carries the left-out units
};

// The body, or why it cannot be written.
Result<Body, std::string> write_body(const BodyInput& input);

// The smallest seq of the pending and too-large records, leaving out the
// records of the batch; none when none is left.
std::optional<std::int64_t> ack_below(const state::InstallState& state, const Units& units,
                                      const Batch& batch);

}  // namespace tessary::sync::round
