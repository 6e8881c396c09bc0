/*
 * Checks how saved data and the kept install state become the units of an upload round, and how
 * those units are cut into batches. Hand-built data goes through pending_units, and the result is
 * compared as lists of keys or record ids, while record_filter is tried on single records.
 * next_batch is told how far the caller has got among snapshots and records, and the caller moves
 * on to the end of the batch it gets back. The table of cuts uses units made of sizes alone, so
 * each expected range can be added up by hand.
 */
#include "sync/state/round_units.h"

#include <gtest/gtest.h>

#include "support/round_fixture.h"

namespace tessary::sync::round {
namespace {

using state::InstallState;
using test::add_character;
using test::add_records;
using test::round_data;
using test::round_record;

std::vector<std::string> keys(const Units& units) {
  std::vector<std::string> out;
  for (const SnapshotUnit& unit : units.snapshots) out.push_back(unit.key);
  return out;
}

std::vector<std::string> ids(const Units& units) {
  std::vector<std::string> out;
  for (const RecordUnit& unit : units.records) out.emplace_back(unit.id());
  return out;
}

TEST(RoundUnitsTest, SnapshotsInOwnerAndSectionOrderCharactersFirst) {
  saved::SavedData data = round_data();
  // Owners and sections are added out of order on purpose, so the sorted result below cannot come
  // from insertion order.
  add_character(data, "c2", {"talents", "gear"});
  add_character(data, "c1", {"profile"});
  data.guilds["g1"].sections["roster"] =
      saved::SavedSection{.captured_by = "c1", .captured_at = 5, .fields = {}};
  const Units units = pending_units(data, InstallState{});
  EXPECT_EQ(keys(units), (std::vector<std::string>{"character/c1/profile", "character/c2/gear",
                                                   "character/c2/talents", "guild/g1/roster"}));
  // Each measured once, as the body will carry it.
  shape::JsonOut out;
  // The writer has to be empty before this call, because its whole length is compared with the
  // size kept in the unit.
  write_snapshot_unit(out, units.snapshots[0]);
  EXPECT_EQ(units.snapshots[0].size, out.size());
  EXPECT_EQ(
      out.view(),
      R"({"data":{"capturedAt":1700000050,"capturedBy":"c1","level":70},"key":"c1","kind":"profile","owner":"character"})");
}

TEST(RoundUnitsTest, ASectionTakenOrSetAsideWithTheSameCaptureIsNotAUnit) {
  struct Case {
    const char* name;
    InstallState state;
    bool pending;
  };
  // Puts one entry into the map that the member pointer selects, under the key pending_units gives
  // this section. The cases use 1'700'000'050 for "same capture" because that is the section's
  // capturedAt.
  const auto with = [](state::Numbers InstallState::*map, std::int64_t at) {
    InstallState s;
    (s.*map)["character/c1/profile"] = at;
    return s;
  };
  // Only an entry in sent or too_large with the same capture time holds a section back:
  // 1'600'000'000 against 1'700'000'050 differs, so the section is due again. An entry in
  // pending_snapshots holds nothing back, even with the same time.
  const std::vector<Case> cases = {
      {"nothing kept", InstallState{}, true},
      {"sent, same capture", with(&InstallState::sent, 1'700'000'050), false},
      {"sent, captured again", with(&InstallState::sent, 1'600'000'000), true},
      {"too large, same capture", with(&InstallState::too_large, 1'700'000'050), false},
      {"too large, captured again", with(&InstallState::too_large, 1), true},
      {"waiting is sent again", with(&InstallState::pending_snapshots, 1'700'000'050), true},
  };
  saved::SavedData data = round_data();
  add_character(data, "c1", {"profile"});
  for (const Case& c : cases) {
    EXPECT_EQ(pending_units(data, c.state).snapshots.size(), c.pending ? 1u : 0u) << c.name;
  }
}

TEST(RoundUnitsTest, RecordFilter) {
  struct Case {
    const char* name;
    std::optional<state::Anchor> anchor;
    const char* map;  // where the record's id is kept, if anywhere
    std::int64_t seq;
    bool passes;
  };
  // Without an anchor a seq must be above 0; with an anchor at 10, seq 10 is already covered and
  // 11 is new. The last three cases use seq 500, which would pass by itself, so the refusal must
  // come from the map.
  const std::vector<Case> cases = {
      {"no anchor, seq 1", std::nullopt, nullptr, 1, true},
      {"no anchor, seq 0", std::nullopt, nullptr, 0, false},
      {"no anchor, negative seq", std::nullopt, nullptr, -3, false},
      {"at the anchor", state::Anchor{10, "r10"}, nullptr, 10, false},
      {"above the anchor", state::Anchor{10, "r10"}, nullptr, 11, true},
      {"pending passes", std::nullopt, "pending", 5, true},
      {"refused", std::nullopt, "refused", 500, false},
      {"accepted", std::nullopt, "accepted", 500, false},
      {"too large", std::nullopt, "tooLargeRecords", 500, false},
  };
  for (const Case& c : cases) {
    InstallState s;
    s.anchor = c.anchor;
    const std::string map = c.map ? c.map : "";
    // The stored number is 1 while the record's seq is 5 or 500, so the outcome hangs on the id
    // being present, not on matching numbers.
    if (map == "pending") s.pending["x"] = 1;
    if (map == "refused") s.refused["x"] = 1;
    if (map == "accepted") s.accepted["x"] = 1;
    if (map == "tooLargeRecords") s.too_large_records["x"] = 1;
    EXPECT_EQ(record_filter(s, round_record("x", c.seq)), c.passes) << c.name;
  }
}

TEST(RoundUnitsTest, RecordsOfAllStreamsInterleaveByAscendingSeqStably) {
  saved::SavedData data = round_data();
  // Stream b is out of seq order and is filled before a, yet a5 must come out ahead of b5.
  data.streams["b"] = {round_record("b3", 3), round_record("b1", 1), round_record("b5", 5)};
  data.streams["a"] = {round_record("a5", 5), round_record("a2", 2)};
  data.streams["empty"] = {};
  const Units units = pending_units(data, InstallState{});
  // Equal seqs keep the order of streams by name, then of the file.
  EXPECT_EQ(ids(units), (std::vector<std::string>{"b1", "a2", "b3", "a5", "b5"}));
  EXPECT_EQ(units.records[0].stream, "b");
  EXPECT_EQ(units.records[0].size, data.streams["b"][1].json.size());
  // The unit holds a pointer into data, so data must outlive the units and its streams must not be
  // changed while they are in use.
  EXPECT_EQ(units.records[0].record, &data.streams["b"][1]);  // refers, never copies
}

TEST(RoundUnitsTest, ARecordThatIsNotUtf8CountsNoBytesAndIsUnwritable) {
  saved::SavedData data = round_data();
  saved::SavedRecord bad = round_record("bad", 1);
  bad.json = "{\"id\":\"bad\",\"note\":\"\xff\"}";
  data.streams["s"] = {bad};
  const Units units = pending_units(data, InstallState{});
  // The record still takes its place in the list; it is marked unwritable instead of being
  // dropped.
  ASSERT_EQ(units.records.size(), 1u);
  EXPECT_FALSE(units.records[0].writable);
  EXPECT_EQ(units.records[0].size, 0u);
}

// Leaves every field but size at its default, so these units suit next_batch but not the writers.
Units sized(std::vector<std::size_t> snapshot_sizes, std::vector<std::size_t> record_sizes) {
  Units units;
  for (std::size_t size : snapshot_sizes) units.snapshots.push_back(SnapshotUnit{.size = size});
  for (std::size_t size : record_sizes) units.records.push_back(RecordUnit{.size = size});
  return units;
}

TEST(RoundUnitsTest, BatchesCutUnderTheLimits) {
  struct Case {
    const char* name;
    Units units;
    std::size_t snapshot_at;
    std::size_t record_at;
    UploadLimits limits;
    std::optional<Batch> expected;
  };
  // Batch holds whether it carries records, then a half-open range; the limits are a record count,
  // then bytes. With sizes 60, 40, 1 and 100 bytes, the first two fill the limit exactly and the
  // third waits, giving 0 to 2. A unit over the limit still goes alone, or the round could never
  // get past it.
  const std::vector<Case> cases = {
      {"snapshots first", sized({10, 10}, {1}), 0, 0, {}, Batch{false, 0, 2}},
      {"records after the snapshots", sized({10, 10}, {1, 1}), 2, 0, {}, Batch{true, 0, 2}},
      {"bytes bound snapshots", sized({60, 40, 1}, {}), 0, 0, {500, 100}, Batch{false, 0, 2}},
      {"records do not bound snapshots", sized({1, 1, 1}, {}), 0, 0, {1, 100}, Batch{false, 0, 3}},
      {"an oversized snapshot alone", sized({10, 500, 10}, {}), 1, 0, {500, 100}, Batch{false, 1, 2}},
      {"an oversized record alone", sized({}, {500, 1}), 0, 0, {500, 100}, Batch{true, 0, 1}},
      {"records bound records", sized({}, {1, 1, 1, 1, 1}), 0, 1, {3, 100}, Batch{true, 1, 4}},
      {"exactly the bytes", sized({}, {50, 50, 1}), 0, 0, {500, 100}, Batch{true, 0, 2}},
      {"nothing left", sized({1}, {1}), 1, 1, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_batch(c.units, c.snapshot_at, c.record_at, c.limits), c.expected) << c.name;
  }
}

TEST(RoundUnitsTest, TwelveHundredRecordsGoInFiveHundredFiveHundredAndTwoHundred) {
  saved::SavedData data = round_data();
  data.seq = 2000;
  add_records(data, "s", 1, 1200);
  const Units units = pending_units(data, InstallState{});
  std::vector<std::size_t> sizes;
  std::size_t at = 0;
  // Position runs 0, 500, 1000, 1200, and then an empty answer ends the loop. The snapshot
  // position can stay 0 because this data has no snapshots.
  while (auto batch = next_batch(units, 0, at, UploadLimits{})) {
    sizes.push_back(batch->size());
    at = batch->end;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 200}));
}

}  // namespace
}  // namespace tessary::sync::round
