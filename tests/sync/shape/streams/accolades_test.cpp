// Accolades awarded, detected and attested: realistic records pass whole;
// every bound of the reference data, broken once, answers the walker's
// message at its pointer; the edits below show the rules and the cases that
// matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::accolades_cases {
namespace {

using Json = nlohmann::json;

// Builds sample records for the accolade streams and runs them through the shape checks. Each
// builder returns a new Json value, so no test can disturb another's sample. The samples of a
// stream are checked together, and each then serves as the base for edits: one that gives a
// pointer and a message must be refused with that answer, one without them must pass. Every edit
// starts from the untouched sample, so the order within a list carries no state.
Json award() {
  return record("accolade_award", R"json({
    "op": "award", "awardId": "0123456789abcdef", "accoladeId": "nemesis-slayer",
    "member": {"name": "Aelrin", "guid": "Player-4395-0ABC1234"}, "characters": ["Aelrin", "Aelrinalt"],
    "awardedBy": {"name": "Mirelle", "guid": "Player-4395-0AAA1111"}, "awardedAt": 1767225000,
    "note": "Ten nemesis kills in one week", "automatic": true,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// Repeats the awardId, accoladeId and awardedAt of the award above and adds revokedBy, which an
// award refuses. The character fields name Kael, who revokes, and not Mirelle, who awarded.
Json revoke() {
  return record_fixed_header("accolade_award", R"json({
    "op": "revoke", "awardId": "0123456789abcdef", "accoladeId": "nemesis-slayer", "member": {"name": "Aelrin"},
    "awardedBy": {"name": "Mirelle"}, "awardedAt": 1767225000,
    "revokedBy": {"name": "Kael", "guid": "Player-4395-0BBB2222"},
    "characterGuid": "Player-4395-0BBB2222", "characterName": "Kael"
  })json");
}

TEST(AccoladeRecordsTest, AwardSamplesAndBounds) {
  expect_stream_samples("accolade_award", {award(), revoke()});
}

TEST(AccoladeRecordsTest, AwardRules) {
  const Shape& shape = stream_shape("accolade_award");
  // A rule between op and another field answers at the root, while a malformed accoladeId is named
  // at its own pointer. Length is part of that pattern: 64 letters pass, and 65 fail with the
  // pattern message, not with the bound message that some other strings give.
  expect_edits(
      shape, award(),
      {
          set("/revokedBy", R"({"name": "Kael"})", "/", "a op of this value never carries revokedBy"),
          set("/accoladeId", R"("Nemesis-slayer")", "/accoladeId",
              "a string that does not match its pattern"),
          set("/accoladeId", '"' + std::string(64, 'a') + '"'),
          set("/accoladeId", '"' + std::string(65, 'a') + '"', "/accoladeId",
              "a string that does not match its pattern"),
      });
  expect_edits(shape, revoke(),
               {
                   drop("/revokedBy", "/", "a op of this value requires revokedBy"),
                   set("/revokedBy/guid", R"("player-4395-0bbb2222")", "/revokedBy/guid",
                       "a string that does not match its pattern"),
               });
}

Json detect() {
  return record("accolade_detect", R"json({
    "accoladeId": "quartermaster", "member": {"name": "Brannoc", "guid": "Player-4395-0DEF5678"},
    "basis": "officer", "trust": "reported", "value": 120, "goal": 100, "metAt": 1767225000,
    "evidence": [{"text": "Deposited 120 flasks", "ref": "bank_log:0123456789abcdef", "at": 1767224000},
                 {"text": "Confirmed by the bank officer"}],
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(AccoladeRecordsTest, DetectSamplesAndBounds) { expect_stream_samples("accolade_detect", {detect()}); }

TEST(AccoladeRecordsTest, DetectRules) {
  // Basis and trust are judged as a pair. A trust of verified fails with a basis of claim but
  // passes with self, so the word is not refused by itself. Both fields change in one edit because
  // the sample's basis is officer, and changing trust alone would test another pair. A value of 0
  // against a goal of 100 passes, so the shape does not compare the two.
  expect_edits(
      stream_shape("accolade_detect"), detect(),
      {
          changes({put("/basis", R"("claim")"), put("/trust", R"("verified")")}, "/",
                  "a basis of claim never takes a trust of verified"),
          set("/trust", R"("self")", "/", "a basis of officer never takes a trust of self"),
          changes({put("/basis", R"("self")"), put("/trust", R"("verified")")}),
          changes({put("/basis", R"("claim")"), put("/trust", R"("claimed")")}),
          // A trust that is none of the four words is left to the service.
          changes({put("/basis", R"("claim")"), put("/trust", R"("vouched")")}),
          // A closed list, not a pattern: any text passes on saved data.
          set("/accoladeId", R"("Quartermaster")"),
          set("/evidence/1", R"({"ref": "note"})", "/evidence/1", "the required field text is missing"),
          set("/value", "0"),
      });
}

// The attest and award samples below repeat this claimId, accoladeId and member name, so the three
// read as one claim's course. Evidence is a list of plain strings here, unlike the objects in
// accolade_detect.
Json claim() {
  return record("accolade_attest", R"json({
    "kind": "claim", "claimId": "00112233aabbccdd", "accoladeId": "last-man-standing",
    "member": {"name": "Aelrin", "guid": "Player-4395-0ABC1234"},
    "claimant": {"name": "Aelrin", "guid": "Player-4395-0ABC1234"}, "value": 1, "goal": 1, "metAt": 1767226000, "evidence": ["Last alive when Ragnaros fell"],
    "checked": ["encounter log", "death records"], "share": 1, "count": 2,
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

Json attest() {
  return record_fixed_header("accolade_attest", R"json({
    "kind": "attest", "claimId": "00112233aabbccdd", "accoladeId": "last-man-standing",
    "member": {"name": "Aelrin"}, "claimant": {"name": "Aelrin"}, "verdict": "confirm",
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

Json attest_award() {
  return record_fixed_header("accolade_attest", R"json({
    "kind": "award", "claimId": "00112233aabbccdd", "accoladeId": "last-man-standing",
    "member": {"name": "Aelrin"}, "claimant": {"name": "Aelrin"}, "awardId": "0123456789abcdef",
    "attestedBy": [{"name": "Brannoc", "guid": "Player-4395-0DEF5678"}, {"name": "Mirelle"}], "basis": "witness",
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// Refers to the award by awardId alone. A claimant is refused for this kind, so one copied over
// from the award sample would make this record fail.
Json attest_revoke() {
  return record_fixed_header("accolade_attest", R"json({
    "kind": "revoke", "awardId": "0123456789abcdef", "accoladeId": "last-man-standing",
    "member": {"name": "Aelrin"}, "revokedBy": {"name": "Kael", "guid": "Player-4395-0BBB2222"},
    "characterGuid": "Player-4395-0BBB2222", "characterName": "Kael"
  })json");
}

Json signal() {
  return record_fixed_header("accolade_attest", R"json({
    "kind": "signal", "signal": "mutual", "names": [{"name": "Aelrin", "guid": "Player-4395-0ABC1234"}, {"name": "Brannoc"}],
    "text": "Both attest each other's claims every week", "count": 4,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(AccoladeRecordsTest, AttestSamplesAndBounds) {
  expect_stream_samples("accolade_attest", {claim(), attest(), attest_award(), attest_revoke(), signal()});
}

TEST(AccoladeRecordsTest, AttestRules) {
  const Shape& shape = stream_shape("accolade_attest");
  expect_edits(shape, claim(),
               {
                   drop("/claimant", "/", "a kind of this value requires claimant"),
                   set("/verdict", R"("deny")", "/", "a kind of this value never carries verdict"),
               });
  // The mirror of the claim: evidence is accepted there and refused here, while verdict is refused
  // there and required here.
  expect_edits(
      shape, attest(),
      {
          set("/evidence", R"(["Saw it happen"])", "/", "a kind of this value never carries evidence"),
          drop("/verdict", "/", "a kind of this value requires verdict"),
      });
  expect_edits(shape, attest_award(),
               {
                   drop("/basis", "/", "a kind of this value requires basis"),
                   // The same person twice is not refused.
                   set("/attestedBy/1", R"({"name": "Brannoc", "guid": "Player-4395-0DEF5678"})"),
                   set("/attestedBy/1", R"({"guid": "Player-4395-0AAA1111"})", "/attestedBy/1",
                       "the required field name is missing"),
               });
  expect_edits(
      shape, attest_revoke(),
      {
          set("/claimant", R"({"name": "Aelrin"})", "/", "a kind of this value never carries claimant"),
          drop("/revokedBy", "/", "a kind of this value requires revokedBy"),
      });
  // A name that is present but empty fails on its length, at /names/1/name. A name left out, as in
  // the attestedBy edit above, is reported at the entry that lacks it.
  expect_edits(shape, signal(),
               {
                   set("/member", R"({"name": "Aelrin"})", "/", "a kind of this value never carries member"),
                   drop("/text", "/", "a kind of this value requires text"),
                   set("/names/1", R"({"name": ""})", "/names/1/name", "a string outside its bound"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::accolades_cases
