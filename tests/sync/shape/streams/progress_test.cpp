// One character's achievements, sessions of play and levels reached:
// realistic records pass whole; every bound of the reference data, broken
// once, answers the walker's message at its pointer; the edits below show the
// rules and the cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::progress_cases {
namespace {

using Json = nlohmann::json;

// The common start of the edits below. It is a function, so every caller gets its own value and a
// change in one test cannot reach another.
Json achievement() {
  return record("achievement", R"json({
    "guid": "Player-4395-0ABC1234", "achievementId": 1176, "earnedOn": "2026-01-01",
    "name": "Got My Mind On My Money", "points": 10, "isGuild": false, "backfill": true
  })json");
}

TEST(ProgressRecordsTest, Achievement) {
  expect_stream_samples("achievement", {achievement()});
  // An edit with no pointer and message must still pass; one that has them must fail with that
  // message there. Each edit starts from the whole sample, so the dropped earnedOn does not carry
  // over to the next edit. The date is year first with hyphens, and earnedOn and backfill may both
  // be absent.
  expect_edits(
      stream_shape("achievement"), achievement(),
      {
          set("/earnedOn", R"("01-01-2026")", "/earnedOn", "a string that does not match its pattern"),
          set("/earnedOn", R"("2026/01/01")", "/earnedOn", "a string that does not match its pattern"),
          // The pattern does not test that the date exists.
          set("/earnedOn", R"("2026-02-31")"),
          drop("/earnedOn"),
          set("/isGuild", "true"),
          drop("/backfill"),
      });
}

// Shared by both session samples, so they differ only in how they end. It holds no end field
// itself and would break the end rule alone. The first flag span has both flags, the second only
// dnd, which lets the edits at /flagSpans/1 take its one flag away.
const char* const kTotals = R"json({
  "guid": "Player-4395-0ABC1234", "activeSeconds": 5400, "afkSeconds": 300, "dndSeconds": 60,
  "bothSeconds": 0, "unreadableSeconds": 12, "reloads": 2,
  "flagSpans": [{"s": 1200, "e": 1500, "afk": true, "dnd": true}, {"s": 3000, "e": 3060, "dnd": true}],
  "flagSpansOmitted": 1
})json";

// A session that ended at a known time, and one whose end was never seen.
Json ended() {
  Json sample = record("session", kTotals);
  // Adds the two fields that must come as a pair; ended and endAtMin stay out, since a session has
  // one form of end only.
  sample.update(Json::parse(R"({"endAt": 1767225500, "endReason": "logout"})"));
  return sample;
}

Json end_unknown() {
  Json sample = record("session", kTotals);
  sample.update(Json::parse(R"({"ended": "unknown", "endAtMin": 1767225000})"));
  return sample;
}

TEST(ProgressRecordsTest, SessionSamplesAndBounds) {
  expect_stream_samples("session", {ended(), end_unknown()});
}

TEST(ProgressRecordsTest, SessionRules) {
  const Shape& shape = stream_shape("session");
  // The order of the rules decides the message. Adding ended beside endAt also leaves ended
  // without endAtMin, yet the answer is the end rule, so that rule is tested before the second
  // pair. The endReason pattern takes 32 characters and refuses 33. A value is given as JSON text,
  // hence the quotes put around the repeated letters. A flag is true or absent: false is refused.
  expect_edits(
      shape, ended(),
      {
          drop("/endReason", "/", "endAt, endReason come together"),
          set("/ended", R"("unknown")", "/", "a session carries endAt or ended, and not both"),
          changes({cut("/endAt"), cut("/endReason")}, "/", "a session carries endAt or ended, and not both"),
          set("/endAtMin", "1767225000", "/", "ended and endAtMin come together"),
          set("/endReason", R"("9lives")", "/endReason", "a string that does not match its pattern"),
          set("/endReason", R"("_quit")", "/endReason", "a string that does not match its pattern"),
          set("/endReason", R"("Logout")", "/endReason", "a string that does not match its pattern"),
          set("/endReason", '"' + std::string(32, 'q') + '"'),
          set("/endReason", '"' + std::string(33, 'q') + '"', "/endReason",
              "a string that does not match its pattern"),
          set("/endReason", R"("disconnect_2")"),
          changes({put("/activeSeconds", "0"), put("/afkSeconds", "0"), put("/dndSeconds", "0"),
                   put("/bothSeconds", "0"), put("/unreadableSeconds", "0")}),
          drop("/bothSeconds", "/", "the required field bothSeconds is missing"),
          set("/flagSpans/1", R"({"s": 3000, "e": 3060})", "/flagSpans/1", "a flag span is afk, dnd or both"),
          set("/flagSpans/1/afk", "false", "/flagSpans/1/afk", "present other than as true"),
          set("/flagSpans/1/e", "0", "/flagSpans/1/e", "an integer outside its bound"),
          set("/flagSpans", "[]"),
      });
  // The rule looks at whether ended is present, not at its text, so crashed passes as well as
  // unknown.
  expect_edits(shape, end_unknown(),
               {
                   drop("/endAtMin", "/", "ended and endAtMin come together"),
                   set("/endAt", "1767225500", "/", "endAt, endReason come together"),
                   // An endReason without endAt breaks the pair before the end rule is reached.
                   set("/endReason", R"("logout")", "/", "endAt, endReason come together"),
                   set("/ended", R"("crashed")"),
               });
}

Json level_up() {
  return record("level_up", R"json({
    "guid": "Player-4395-0ABC1234", "level": 60, "zone": "Burning Steppes", "grouped": true,
    "playedTotal": 1234567, "playedLevelPrev": 45678
  })json");
}

TEST(ProgressRecordsTest, LevelUp) {
  expect_stream_samples("level_up", {level_up()});
  // Level 2 is the lowest accepted, as 1 fails; 100 passes too. Zero is a valid playedTotal, and
  // grouped may be false as well as true.
  expect_edits(stream_shape("level_up"), level_up(),
               {
                   set("/level", "2"),
                   set("/level", "100"),
                   set("/level", "1", "/level", "an integer outside its bound"),
                   set("/grouped", "false"),
                   set("/playedTotal", "0"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::progress_cases
