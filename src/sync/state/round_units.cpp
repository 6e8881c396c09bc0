/*
 * Works out what is still to be sent and cuts it into uploads. pending_units compares the saved
 * data with the install's state and measures each unit it keeps; next_batch then cuts the lists
 * from positions the caller passes in. The units hold views and pointers into the saved data,
 * which must outlive them.
 */
#include "sync/state/round_units.h"

#include <algorithm>

#include "core/utf8.h"
#include "sync/state/round_body.h"

namespace tessary::sync::round {
namespace {

bool settled(const state::Numbers& map, const std::string& id) { return map.find(id) != map.end(); }

// Equality decides, not order: with 100 on file, a capture at 100 is skipped, while one at 101 or
// 99 is listed.
bool already_taken(const state::Numbers& map, const std::string& key, std::int64_t captured_at) {
  const auto found = map.find(key);
  return found != map.end() && found->second == captured_at;
}

void add_snapshots(std::vector<SnapshotUnit>& out, OwnerKind kind, const saved::SavedOwners& owners,
                   const state::InstallState& state, shape::JsonOut& scratch) {
  for (const auto& [owner_key, owner] : owners) {
    for (const auto& [section_name, section] : owner.sections) {
      std::string key = snapshot_key(kind, owner_key, section_name);
      if (already_taken(state.sent, key, section.captured_at) ||
          already_taken(state.too_large, key, section.captured_at)) {
        continue;
      }
      SnapshotUnit unit{.key = std::move(key),
                        .kind = kind,
                        .owner_key = owner_key,
                        .section_name = section_name,
                        .section = &section,
                        .captured_at = section.captured_at};
      // An unwritable unit stays in the list with size 0; write_body then refuses the batch that
      // holds it and names the unit.
      unit.writable = !unwritable_text(owner_key) && !unwritable_text(section_name) &&
                      !unwritable_text(section.captured_by) && !unwritable(section.fields);
      if (unit.writable) {
        // size() is read for this unit alone, so the previous unit's text must go first.
        scratch.clear();
        write_snapshot_unit(scratch, unit);
        unit.size = scratch.size();
      }
      out.push_back(std::move(unit));
    }
  }
}

}  // namespace

std::string_view owner_kind_name(OwnerKind kind) {
  return kind == OwnerKind::character ? std::string_view("character") : std::string_view("guild");
}

std::string snapshot_key(OwnerKind kind, std::string_view owner_key, std::string_view section_name) {
  const std::string_view name = owner_kind_name(kind);
  std::string key;
  key.reserve(name.size() + owner_key.size() + section_name.size() + 2);
  key.append(name).append(1, '/').append(owner_key).append(1, '/').append(section_name);
  return key;
}

bool record_filter(const state::InstallState& state, const saved::SavedRecord& record) {
  const std::int64_t floor = state.anchor ? state.anchor->seq : 0;
  // With the anchor at 40, seq 40 is out and 41 may pass. The three maps are asked only whether
  // the id is there; their numbers play no part.
  return record.seq > floor && !settled(state.refused, record.id) && !settled(state.accepted, record.id) &&
         !settled(state.too_large_records, record.id);
}

RecordUnit next_record_unit(std::string_view stream, const saved::SavedRecord& record) {
  RecordUnit unit{.stream = stream, .record = &record};
  // The text was written by the read's own JSON writer, which escapes every
  // control byte; only bytes that are not UTF-8 could spoil it.
  unit.writable = utf8::is_valid(record.json);
  unit.size = unit.writable ? record.json.size() : 0;
  return unit;
}

Units pending_units(const saved::SavedData& saved, const state::InstallState& state) {
  Units units;
  shape::JsonOut scratch;
  add_snapshots(units.snapshots, OwnerKind::character, saved.characters, state, scratch);
  add_snapshots(units.snapshots, OwnerKind::guild, saved.guilds, state, scratch);

  // Includes records the filter will drop, so the reserve is an upper bound and the vector need
  // not regrow.
  std::size_t count = 0;
  for (const auto& [name, records] : saved.streams) count += records.size();
  units.records.reserve(count);
  for (const auto& [name, records] : saved.streams) {
    for (const saved::SavedRecord& record : records) {
      if (record_filter(state, record)) units.records.push_back(next_record_unit(name, record));
    }
  }
  // write_body takes the seq of a batch's last record as toSeq, which is the highest only in
  // ascending order.
  std::stable_sort(units.records.begin(), units.records.end(),
                   [](const RecordUnit& a, const RecordUnit& b) { return a.seq() < b.seq(); });
  return units;
}

std::optional<Batch> next_batch(const Units& units, std::size_t snapshot_at, std::size_t record_at,
                                const UploadLimits& limits) {
  // The position must be a valid index, which the checks below ensure. With max_bytes 100 and
  // sizes 60, 30 and 20, the first two go (90), as the third would make 110. Commas, stream names
  // and headers are not counted.
  const auto cut = [&](const auto& list, std::size_t at, std::size_t most) {
    std::size_t end = at + 1;
    std::size_t bytes = list[at].size;
    while (end < list.size() && end - at < most && bytes + list[end].size <= limits.max_bytes) {
      bytes += list[end].size;
      ++end;
    }
    return end;
  };
  // Passing the list's own size as the count leaves snapshots bounded by bytes alone; max_records
  // applies to records.
  if (snapshot_at < units.snapshots.size()) {
    return Batch{false, snapshot_at, cut(units.snapshots, snapshot_at, units.snapshots.size())};
  }
  if (record_at < units.records.size()) {
    return Batch{true, record_at,
                 cut(units.records, record_at, std::max<std::size_t>(limits.max_records, 1))};
  }
  return std::nullopt;
}

}  // namespace tessary::sync::round
