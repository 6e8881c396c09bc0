// Guild events and replies, looking-for-group posts and sign-ups: realistic
// records pass whole; every bound of the reference data, broken once, answers
// the walker's message at its pointer; the edits below show the rules and the
// cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::events_cases {
namespace {

using Json = nlohmann::json;

// The base record for the edits in the next test. It carries relayed as true because that flag may
// only be absent or true.
Json rsvp() {
  return record("rsvp", R"json({
    "eventId": "ev7Hq2", "response": "tentative", "relayed": true,
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

TEST(EventRecordsTest, Rsvp) {
  expect_stream_samples("rsvp", {rsvp()});
  // Each edit starts from a fresh rsvp(): the first drops characterName, and the later ones still
  // get answers of their own. An edit with no pointer and message after it must pass, so "maybe"
  // shows that response is held to no fixed list of words. The hyphen is what breaks eventId, as
  // ev7Hq2 without it passes.
  expect_edits(stream_shape("rsvp"), rsvp(),
               {
                   drop("/characterName", "/", "the required field characterName is missing"),
                   set("/response", R"("maybe")"),
                   set("/relayed", "false", "/relayed", "present other than as true"),
                   set("/eventId", R"("ev7-Hq2")", "/eventId", "a string that does not match its pattern"),
               });
}

// Holds startsAt and type, which a create must have, next to the optional fields that the rules
// test cuts in one go.
Json event_create() {
  return record("event_post", R"json({
    "eventId": "ev7Hq2", "op": "create", "type": "game_night", "title": "Board game night",
    "startsAt": 1767294000, "endsAt": 1767301200, "description": "Bring your own snacks.",
    "link": {"url": "https://example.org/room/42?seat=3", "label": "Join the room"},
    "community": "sand-dunes_eu", "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

// Carries no title, link or description, since an approve refuses them; the rules test adds them
// back one at a time to get each refusal.
Json event_approve() {
  return record_fixed_header("event_post", R"json({
    "eventId": "ev7Hq2", "op": "approve", "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// Two samples are needed because no single op may carry what both show: the title and link of the
// create are refused on an approve.
TEST(EventRecordsTest, EventPostSamplesAndBounds) {
  expect_stream_samples("event_post", {event_create(), event_approve()});
}

TEST(EventRecordsTest, EventPostRules) {
  const Shape& shape = stream_shape("event_post");
  expect_edits(shape, event_create(),
               {
                   drop("/startsAt", "/", "a op of this value requires startsAt"),
                   drop("/type", "/", "a op of this value requires type"),
                   changes({cut("/endsAt"), cut("/description"), cut("/link"), cut("/community")}),
                   set("/link", R"({"label": "Join"})", "/link", "the required field url is missing"),
                   set("/link/url", R"("http://example.org/room/42")", "/link/url",
                       "a string that does not match its pattern"),
                   set("/link/url", R"("https://example.org/room 42")", "/link/url",
                       "a string that does not match its pattern"),
                   set("/link/url", R"("https://example.org/|Hitem:19019")", "/link/url",
                       "a string that does not match its pattern"),
                   set("/link/url", "\"https://" + std::string(492, 'x') + '"'),
                   set("/link/url", "\"https://" + std::string(493, 'x') + '"', "/link/url",
                       "a string outside its bound"),
                   set("/community", R"("sand-dunes")"),
                   set("/eventId", R"("sand-dunes")", "/eventId", "a string that does not match its pattern"),
               });
  // A field the op forbids is reported at the record's root, not at the field. The last edit shows
  // that a decline passes by itself, so in the edit before it the description alone causes the
  // refusal.
  expect_edits(
      shape, event_approve(),
      {
          set("/title", R"("Board game night")", "/", "a op of this value never carries title"),
          set("/link", R"({"url": "https://example.org"})", "/", "a op of this value never carries link"),
          changes({put("/op", R"("decline")"), put("/description", R"("No room this week")")}, "/",
                  "a op of this value never carries description"),
          set("/op", R"("decline")"),
      });
}

// The roles add up to the size, 1 + 1 + 3 = 5, and the post expires 7200 seconds after it starts.
// The shape does not check the first of these, as the size edits below show.
Json lfg_create() {
  return record("lfg_post", R"json({
    "postId": "p9K2", "op": "create", "entry": "deadmines-normal", "title": "VC run, need a healer",
    "startsAt": 1767297600, "expiresAt": 1767304800, "size": 5, "roles": {"tank": 1, "healer": 1, "dps": 3},
    "runs": 2, "posterRole": "tank", "lookingFor": "A healer who knows the way", "itemIds": [5191, 5200],
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

// Leaves out size and itemIds, which a close must not carry.
Json lfg_close() {
  return record_fixed_header("lfg_post", R"json({
    "postId": "p9K2", "op": "close", "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

TEST(EventRecordsTest, LfgPostSamplesAndBounds) {
  expect_stream_samples("lfg_post", {lfg_create(), lfg_close()});
}

TEST(EventRecordsTest, LfgPostRules) {
  const Shape& shape = stream_shape("lfg_post");
  // An update needs roles just as a create needs expiresAt, so the op rules cover more than the
  // first post. Unlike an event, a post may leave out startsAt. Sizes 2 and 40 pass although the
  // roles still add up to 5, so nothing here compares the two.
  expect_edits(
      shape, lfg_create(),
      {
          changes({put("/op", R"("update")"), cut("/roles")}, "/", "a op of this value requires roles"),
          drop("/expiresAt", "/", "a op of this value requires expiresAt"),
          changes({cut("/title"), cut("/startsAt"), cut("/runs"), cut("/posterRole"), cut("/lookingFor"),
                   cut("/itemIds")}),
          set("/size", "2"),
          set("/size", "40"),
      });
  expect_edits(shape, lfg_close(),
               {
                   set("/size", "5", "/", "a op of this value never carries size"),
                   set("/itemIds", "[5191]", "/", "a op of this value never carries itemIds"),
               });
}

// Sets needItemId together with needToo, because the item is refused without the flag.
Json join() {
  return record("lfg_signup", R"json({
    "postId": "p9K2", "op": "join", "role": "healer", "needToo": true, "late": true, "needItemId": 5191,
    "relayed": true, "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// Has no role, yet the rules test shows that a withdraw may carry one.
Json withdraw() {
  return record_fixed_header("lfg_signup", R"json({
    "postId": "p9K2", "op": "withdraw", "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(EventRecordsTest, LfgSignupSamplesAndBounds) {
  expect_stream_samples("lfg_signup", {join(), withdraw()});
}

TEST(EventRecordsTest, LfgSignupRules) {
  const Shape& shape = stream_shape("lfg_signup");
  // Dropping needToo alone leaves needItemId behind and fails; cutting both passes. Setting
  // needToo to false is answered at the flag itself, so false is no way to say no: the field has
  // to be left out.
  expect_edits(shape, join(),
               {
                   drop("/role", "/", "a op of this value requires role"),
                   drop("/needToo", "/", "needItemId requires needToo"),
                   changes({cut("/needToo"), cut("/needItemId")}),
                   set("/needToo", "false", "/needToo", "present other than as true"),
               });
  // A withdraw refuses late and needItemId but accepts role and relayed, so its rule forbids
  // chosen fields and not everything a join may add.
  expect_edits(shape, withdraw(),
               {
                   set("/late", "true", "/", "a op of this value never carries late"),
                   // The op rules come before the rule tying the item to needToo.
                   set("/needItemId", "5191", "/", "a op of this value never carries needItemId"),
                   set("/role", R"("tank")"),
                   set("/relayed", "true"),
               });
}

}  // namespace
}  // namespace tessary::sync::shape::events_cases
