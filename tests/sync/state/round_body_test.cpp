/*
 * Checks the exact bytes of an upload body and the rules for what goes into it. Fixture fills
 * saved data and sync state, derives the owner objects and the pending units from them, and hands
 * the lot to write_body together with a Batch that picks records, snapshots or neither. Because
 * owners and units are derived once, a test that changes a record or a section must build the
 * units again before it writes.
 */
#include "sync/state/round_body.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/round_fixture.h"

namespace tessary::sync::round {
namespace {

using state::InstallState;
using test::add_character;
using test::round_data;
using test::round_record;

struct Fixture {
  saved::SavedData data;
  InstallState state;
  ClientIdentity client{.version = "0.9.0", .device_id = "dev-1", .os = "Linux 6.1.0"};
  OwnerObjects owners;
  Units units;

  // The order matters: owners and units are computed from data and state, so they come last. The
  // numbers are chosen around the anchor at 5: r7, t8 and r9 lie above it and are still to be
  // sent, and r6 was set aside as too large, which makes 6 the lowest unsettled seq.
  Fixture() : data(round_data()) {
    add_character(data, "c1", {"profile"});
    data.guilds["g1"] = saved::SavedOwner{};
    data.streams_meta["s"] = saved::StreamMeta{.dropped = 2, .last_dropped_seq = 3};
    data.previous_install_ids = std::vector<std::string>{"old-1"};
    data.left_out = {shape::Breach{.pointer = "/streams/s/r4", .message = "a bad \"seq\""}};
    data.streams["s"] = {round_record("r7", 7), round_record("r9", 9)};
    data.streams["t"] = {round_record("t8", 8)};
    state.anchor = state::Anchor{5, "r5"};
    state.pending = {{"r7", 7}, {"r9", 9}};
    state.too_large_records = {{"r6", 6}};
    owners = *write_owner_objects(data);
    units = pending_units(data, state);
  }

  // Batch{true, 0, 3} covers the three records, Batch{false, 0, 1} the one snapshot, and Batch{}
  // sends the headers alone.
  Body body(Batch batch, bool reset = false, std::string_view digest = "d1") {
    Result<Body, std::string> written = write_body(BodyInput{.saved = data,
                                                             .state = state,
                                                             .client = client,
                                                             .owners = owners,
                                                             .digest = digest,
                                                             .reset = reset,
                                                             .units = units,
                                                             .batch = batch});
    // An ASSERT macro returns void and cannot be used in a function with a result, so a failure is
    // noted here and an empty Body is returned. error() is read just when the write failed.
    EXPECT_TRUE(written) << (written ? "" : written.error());
    return written ? *written : Body{};
  }
};

TEST(RoundBodyTest, GoldenRecordBatch) {
  Fixture f;
  const Body body = f.body(Batch{true, 0, 3}, true);
  EXPECT_TRUE(body.rejected);
  // fromSeq is the anchor's 5 and toSeq the batch's highest seq, 9. ackBelow is 6 because of the
  // record set aside, although r7 and r9 are pending too. A record's own JSON text appears in its
  // stream as it was saved, and there is no snapshots key in a record batch.
  EXPECT_EQ(
      body.bytes,
      R"({"ackBelow":6,"ackBelowComplete":true,"addonVersion":"1.2.3","anchorId":"r5",)"
      R"("characters":{"c1":{"name":"Ayla"}},)"
      R"("client":{"app":"tessary-desktop","deviceId":"dev-1","os":"Linux 6.1.0","schemaBundle":"0.1.24+e5d96b5","version":"0.9.0"},)"
      R"("createdAt":1700000000,"fromSeq":5,"guilds":{"g1":{}},"installId":"inst-1","lastWriteAt":1700000100,)"
      R"("previousInstallIds":["old-1"],"rejected":[{"path":"/streams/s/r4","reason":"a bad \"seq\""}],)"
      R"("reset":true,"schema":1,"seq":100,)"
      R"("streams":{"s":[{"by":"c1","id":"r7","seq":7},{"by":"c1","id":"r9","seq":9}],"t":[{"by":"c1","id":"t8","seq":8}]},)"
      R"("streamsMeta":{"s":{"dropped":2,"lastDroppedSeq":3}},"toSeq":9})");
}

TEST(RoundBodyTest, KeysComeInByteOrderAtEveryLevel) {
  Fixture f;
  for (const Batch batch : {Batch{true, 0, 3}, Batch{false, 0, 1}, Batch{}}) {
    // ordered_json keeps the keys in the order of the text; plain json would sort them and hide a
    // wrong order.
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(f.body(batch, true).bytes);
    std::function<void(const nlohmann::ordered_json&)> sorted = [&](const nlohmann::ordered_json& j) {
      if (j.is_object()) {
        std::string last;
        bool first = true;
        for (const auto& [key, value] : j.items()) {
          // The first flag is needed because last starts out empty and an empty key would not be
          // greater. std::string compares bytes as unsigned, which is the order wanted here.
          EXPECT_TRUE(first || last < key) << last << " before " << key;
          first = false;
          last = key;
          sorted(value);
        }
      } else if (j.is_array()) {
        for (const auto& item : j) sorted(item);
      }
    };
    sorted(body);
  }
}

TEST(RoundBodyTest, SnapshotAndHeadersOnlyBatches) {
  Fixture f;
  // Without an anchor the body starts at 0 and carries no anchorId.
  f.state.anchor.reset();
  const nlohmann::json snapshot = nlohmann::json::parse(f.body(Batch{false, 0, 1}).bytes);
  EXPECT_EQ(snapshot["fromSeq"], 0);
  EXPECT_EQ(snapshot["toSeq"], 0);  // a snapshot batch ends where it begins
  // Absent keys are tested with contains, since operator[] on a const json requires that the key
  // exists.
  EXPECT_FALSE(snapshot.contains("anchorId"));
  EXPECT_FALSE(snapshot.contains("reset"));
  EXPECT_FALSE(snapshot.contains("streams"));
  EXPECT_EQ(snapshot["snapshots"].size(), 1u);
  EXPECT_EQ(snapshot["ackBelow"], 6);  // with snapshots every pending record counts
  EXPECT_EQ(snapshot["snapshots"][0]["data"]["capturedBy"], "c1");

  f.state.anchor = state::Anchor{5, "r5"};
  f.state.pending.clear();
  f.state.too_large_records.clear();
  // A headers-only body has an empty snapshots array, not a missing one. toSeq stays at the
  // anchor's 5 although records up to 9 wait, and with nothing unsettled ackBelow is left out.
  const nlohmann::json headers = nlohmann::json::parse(f.body(Batch{}).bytes);
  EXPECT_EQ(headers["snapshots"], nlohmann::json::array());
  EXPECT_EQ(headers["toSeq"], 5);
  EXPECT_EQ(headers["ackBelowComplete"], true);
  EXPECT_FALSE(headers.contains("ackBelow"));
}

TEST(RoundBodyTest, AckBelowLeavesOutTheBatchsOwnRecords) {
  Fixture f;
  EXPECT_EQ(ack_below(f.state, f.units, Batch{true, 0, 3}), 6);
  f.state.too_large_records.clear();
  EXPECT_EQ(ack_below(f.state, f.units, Batch{true, 0, 3}), std::nullopt);  // r7 and r9 are in it
  // The answer is 9 and not 8: t8 is outside the batch as well, but it is not in pending, so it
  // does not hold the acknowledgements down.
  EXPECT_EQ(ack_below(f.state, f.units, Batch{true, 0, 1}), 9);             // only r7 is
  EXPECT_EQ(ack_below(f.state, f.units, Batch{false, 0, 1}), 7);
}

TEST(RoundBodyTest, LeftOutUnitsGoOncePerDigest) {
  Fixture f;
  // The list was already sent for digest d1, so it is left out until the digest changes. An empty
  // list is not sent for a new digest either.
  f.state.rejected_sent = "d1";
  EXPECT_FALSE(f.body(Batch{}, false, "d1").rejected);
  EXPECT_EQ(f.body(Batch{}, false, "d1").bytes.find("\"rejected\""), std::string::npos);
  EXPECT_TRUE(f.body(Batch{}, false, "d2").rejected);
  f.data.left_out.clear();
  EXPECT_FALSE(f.body(Batch{}, false, "d2").rejected);
}

TEST(RoundBodyTest, ASnapshotOverridesCapturedFieldsInKeyOrder) {
  // The section's own capturedBy "x" must give way to captured_by, and capturedAt is added.
  // Uppercase sorts before lowercase in bytes, hence Z, b, capturedAt, capturedBy, z.
  saved::SavedSection section{
      .captured_by = "c9",
      .captured_at = 42,
      .fields = shape::ShapeObject{{"b", 1}, {"capturedBy", "x"}, {"Z", 2}, {"z", 3}}};
  // The unit holds a pointer to section, which must outlive it. On writing, kind becomes "owner",
  // section_name becomes "kind" and owner_key becomes "key"; the unit's own key is not written.
  const SnapshotUnit unit{.key = "guild/g/roster",
                          .kind = OwnerKind::guild,
                          .owner_key = "g",
                          .section_name = "roster",
                          .section = &section};
  shape::JsonOut out;
  write_snapshot_unit(out, unit);
  EXPECT_EQ(
      out.view(),
      R"({"data":{"Z":2,"b":1,"capturedAt":42,"capturedBy":"c9","z":3},"key":"g","kind":"roster","owner":"guild"})");
}

TEST(RoundBodyTest, AValueJsonCannotCarryMakesTheBodyUnwritable) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> spoil;
    // The batch must cover the spoiled unit, or the bad value would not be written at all.
    Batch batch;
  };
  const std::vector<Case> cases = {
      {"install id not UTF-8", [](Fixture& f) { f.data.install_id = "inst\xc3"; }, Batch{}},
      {"a left-out reason not UTF-8", [](Fixture& f) { f.data.left_out[0].message = "\xfe"; }, Batch{}},
      {"a record not UTF-8",
       [](Fixture& f) {
         f.data.streams["s"][0].json = "{\"id\":\"r7\",\"x\":\"\xff\"}";
         // The units were derived from the record before it was spoiled, so they are built again.
         f.units = pending_units(f.data, f.state);
       },
       Batch{true, 0, 1}},
      {"a snapshot with an infinite number",
       [](Fixture& f) {
         f.data.characters["c1"].sections["profile"].fields = shape::ShapeObject{{"x", 1.0 / 0.0}};
         f.units = pending_units(f.data, f.state);
       },
       Batch{false, 0, 1}},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.spoil(f);
    // Fixture::body expects success, so write_body is called directly.
    const Result<Body, std::string> body = write_body(BodyInput{.saved = f.data,
                                                                .state = f.state,
                                                                .client = f.client,
                                                                .owners = f.owners,
                                                                .digest = "d1",
                                                                .units = f.units,
                                                                .batch = c.batch});
    EXPECT_FALSE(body) << c.name;
  }
  // Owner objects are written ahead of the body, so a character key that is not UTF-8 already
  // fails there.
  saved::SavedData data = round_data();
  add_character(data, "c\xff", {});
  EXPECT_FALSE(write_owner_objects(data));
}

}  // namespace
}  // namespace tessary::sync::round
