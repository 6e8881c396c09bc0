#pragma once
// What an install has still to upload, as units, and how the units are cut
// into the batches of one upload each.
//
// A snapshot unit is one section of a character or guild whose capture the
// service has not taken; a record unit is one stream record that the service
// has neither acknowledged nor settled. Units point into the shared saved
// data, which nobody changes after it was read, and carry their size, taken
// once when the lists are built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/saved/saved.h"
#include "sync/state/state_file.h"

namespace tessary::sync::round {

// How much one upload may carry; the service's limits, learnt from its
// "too large" answers and kept per install between rounds.
struct UploadLimits {
  static constexpr std::size_t kRecords = 500;
  static constexpr std::size_t kBytes = 1'048'576;
  std::size_t max_records = kRecords;
  std::size_t max_bytes = kBytes;
  bool operator==(const UploadLimits&) const = default;
};

enum class OwnerKind { character, guild };
std::string_view owner_kind_name(OwnerKind kind);

struct SnapshotUnit {
  std::string key{};  // "<kind>/<owner key>/<section name>", unescaped
  OwnerKind kind = OwnerKind::character;
  std::string_view owner_key{};
  std::string_view section_name{};
  const saved::SavedSection* section = nullptr;
  std::int64_t captured_at = 0;
  std::size_t size = 0;  // of its compact JSON; 0 when it cannot be written
  bool writable = true;
};

struct RecordUnit {
  std::string_view stream{};
  const saved::SavedRecord* record = nullptr;
  std::size_t size = 0;  // of its compact JSON; 0 when it cannot be written
  bool writable = true;

  std::string_view id() const { return record->id; }
  std::int64_t seq() const { return record->seq; }
};

// "<kind>/<owner key>/<section name>".
std::string snapshot_key(OwnerKind kind, std::string_view owner_key, std::string_view section_name);

// Whether a record is still to be sent: above the anchor (above 0 without
// one), and neither accepted, refused for good nor set aside as too large.
// A pending record passes: it is sent again.
bool record_filter(const state::InstallState& state, const saved::SavedRecord& record);

// The record's unit, measured.
RecordUnit next_record_unit(std::string_view stream, const saved::SavedRecord& record);

struct Units {
  std::vector<SnapshotUnit> snapshots{};  // characters, then guilds; owners and sections in key order
  std::vector<RecordUnit> records{};      // ascending seq; equal seqs in stream, then saved, order
};

Units pending_units(const saved::SavedData& saved, const state::InstallState& state);

// A run of consecutive units of one list; a snapshot batch may hold none
// (the upload of the headers alone).
struct Batch {
  bool records = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
  bool operator==(const Batch&) const = default;
};

// The next batch from the positions on: snapshots before records; the first
// unit always, then as many as the limits allow. None when both are spent.
std::optional<Batch> next_batch(const Units& units, std::size_t snapshot_at, std::size_t record_at,
                                const UploadLimits& limits);

}  // namespace tessary::sync::round
