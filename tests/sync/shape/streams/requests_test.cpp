// Sim and live requests, polls, questions and their responses: realistic
// records pass whole; every bound of the reference data, broken once, answers
// the walker's message at its pointer; the edits below show the rules and the
// cases that matter.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/stream_cases.h"

namespace tessary::sync::shape::requests_cases {
namespace {

using Json = nlohmann::json;

// A payload of the code alphabet, of the given length.
std::string payload(std::size_t length) { return '"' + std::string(length, 'b') + '"'; }

// The payload mixes letters, digits and much of the allowed punctuation, so the sample passing
// whole is itself a test of the alphabet.
Json sim_request() {
  return record("sim_request", R"json({
    "requestId": "B7#k_Q", "payload": "Zx9!mK2$pq.Tr:w~8(*)+;=?@^_-,", "targetName": "Aelrin",
    "targetGuid": "Player-4395-0ABC1234", "classId": 11, "level": 60,
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrin"
  })json");
}

// The requestId has six characters as in a sim request, but the payload has bounds of its own,
// tested further down.
Json live_request() {
  return record("live_request", R"json({
    "kind": "raidplan", "requestId": "9Hz$(*", "payload": "Q2;=?@^_-bc:7",
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(RequestRecordsTest, RequestSamplesAndBounds) {
  expect_stream_samples("sim_request", {sim_request()});
  expect_stream_samples("live_request", {live_request()});
}

TEST(RequestRecordsTest, RequestEdges) {
  // Seven characters are too few and eight are enough. The two payloads refused by the pattern
  // have nine characters, so their length is not the cause: one holds a space inside, the other
  // ends in the vowel a. A requestId has exactly six characters, so five and seven both fail, and
  // it refuses the dot that the sample payload contains.
  expect_edits(
      stream_shape("sim_request"), sim_request(),
      {
          set("/payload", payload(7), "/payload", "a string outside its bound"),
          set("/payload", payload(8)),
          set("/payload", payload(944)),
          set("/payload", R"("bcdf ghjk")", "/payload", "a string that does not match its pattern"),
          set("/payload", R"("bcdfghjka")", "/payload", "a string that does not match its pattern"),
          set("/requestId", R"("B7#k_")", "/requestId", "a string that does not match its pattern"),
          set("/requestId", R"("B7#k_QQ")", "/requestId", "a string that does not match its pattern"),
          set("/requestId", R"("B7#k.Q")", "/requestId", "a string that does not match its pattern"),
      });
  // Spaces before and after are not part of the test, and stay in the answer.
  Json padded = sim_request();
  // The eight characters between the spaces are the shortest payload this stream takes, while a
  // space inside, as in the edit above, is still refused.
  padded["payload"] = "  Zx9!mK2$  ";
  expect_passes_whole(stream_shape("sim_request"), padded);

  // The lower bound is 6 here, not 8, so the payload of 7 that a sim request refuses passes. A
  // kind may have 12 characters but not 13, and may not start with a digit.
  expect_edits(
      stream_shape("live_request"), live_request(),
      {
          set("/payload", payload(7)),
          set("/payload", payload(6)),
          set("/payload", payload(5), "/payload", "a string outside its bound"),
          set("/payload", payload(2048)),
          set("/kind", R"("7days")", "/kind", "a string that does not match its pattern"),
          set("/kind", '"' + std::string(12, 'k') + '"'),
          set("/kind", '"' + std::string(13, 'k') + '"', "/kind", "a string that does not match its pattern"),
      });
}

// Anonymous is left out because a choice poll may not carry it. The one zero in optionItems shows
// that 0 is accepted there.
Json choice_poll() {
  return record("poll", R"json({
    "pollId": "raidNight42", "op": "create", "question": "Which night suits the raid?", "kind": "choice",
    "options": ["Tuesday", "Wednesday", "Thursday"], "maxPicks": 2, "visibility": "public",
    "closesAt": 1767398400, "optionItems": [19019, 0, 17182],
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// It follows the three limits of a text poll: private, one pick and no options. Each is broken in
// turn in PollRules.
Json text_poll() {
  return record_fixed_header("poll", R"json({
    "pollId": "feedback01", "op": "create", "question": "What should we change?", "kind": "text",
    "maxPicks": 1, "visibility": "private", "closesAt": 1767398400, "anonymous": true,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

// Only the poll, the op and the character: what describes a poll belongs to its creation.
Json close_poll() {
  return record_fixed_header("poll", R"json({
    "pollId": "raidNight42", "op": "close", "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(RequestRecordsTest, PollSamplesAndBounds) {
  // One sample could not hold the fields of all three: options and anonymous exclude each other by
  // kind, and closing refuses what creating requires.
  expect_stream_samples("poll", {choice_poll(), text_poll(), close_poll()});
}

TEST(RequestRecordsTest, PollRules) {
  const Shape& shape = stream_shape("poll");
  // A field that is never carried is refused by its presence, so anonymous fails even as false.
  // Neither repeated options nor more picks than options are refused: maxPicks 8 passes with three
  // options. To become a member poll the record must lose its optionItems too, or the kind rule
  // answers; then 3 picks pass and 4 fail.
  expect_edits(
      shape, choice_poll(),
      {
          drop("/closesAt", "/", "a op of this value requires closesAt"),
          drop("/options", "/", "a kind of this value requires options"),
          set("/anonymous", "false", "/", "a kind of this value never carries anonymous"),
          set("/options", R"(["Tuesday", "Tuesday"])"),
          set("/maxPicks", "8"),
          changes({put("/kind", R"("member")"), cut("/options"), cut("/optionItems"), put("/maxPicks", "3")}),
          changes({put("/kind", R"("member")"), cut("/options"), cut("/optionItems"), put("/maxPicks", "4")},
                  "/", "a member poll picks at most 3"),
          changes({put("/kind", R"("member")"), cut("/options")}, "/",
                  "a kind of this value never carries optionItems"),
      });
  // A missing maxPicks is answered by the rule of the op, not by the rule that a text poll picks
  // 1; that one answers only for a wrong number such as 2.
  expect_edits(shape, text_poll(),
               {
                   set("/visibility", R"("public")", "/", "a text poll is private"),
                   set("/maxPicks", "2", "/", "a text poll picks 1"),
                   drop("/maxPicks", "/", "a op of this value requires maxPicks"),
                   set("/options", R"(["yes", "no"])", "/", "a kind of this value never carries options"),
               });
  // Cancel is held to the same restraint as close: neither may bring along fields that belong to
  // create.
  expect_edits(shape, close_poll(),
               {
                   set("/question", R"("Which night?")", "/", "a op of this value never carries question"),
                   changes({put("/op", R"("cancel")"), put("/anonymous", "true")}, "/",
                           "a op of this value never carries anonymous"),
               });
}

// The three qa samples share one questionId and differ by op: asking brings text and anonymous,
// answering brings answer and published, and publishing brings none of these.
Json ask() {
  return record("qa", R"json({
    "questionId": "q0123456789abcdef", "op": "ask", "text": "Can raids start at 8pm?", "anonymous": true,
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

Json answer() {
  return record_fixed_header("qa", R"json({
    "questionId": "q0123456789abcdef", "op": "answer", "answer": "Yes, from next week on.", "published": true,
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

Json publish() {
  return record_fixed_header("qa", R"json({
    "questionId": "q0123456789abcdef", "op": "publish",
    "characterGuid": "Player-4395-0AAA1111", "characterName": "Mirelle"
  })json");
}

TEST(RequestRecordsTest, QaSamplesAndBounds) { expect_stream_samples("qa", {ask(), answer(), publish()}); }

TEST(RequestRecordsTest, QaRules) {
  const Shape& shape = stream_shape("qa");
  // Published is refused even as false, since only its presence counts.
  expect_edits(shape, ask(),
               {
                   drop("/anonymous", "/", "a op of this value requires anonymous"),
                   set("/published", "false", "/", "a op of this value never carries published"),
               });
  // An answer finds its question by questionId alone and may not repeat the text. It must say
  // whether it is published; there is no default for a missing value.
  expect_edits(shape, answer(),
               {
                   set("/text", R"("Can raids start at 8pm?")", "/", "a op of this value never carries text"),
                   drop("/published", "/", "a op of this value requires published"),
               });
  // The op itself says what happens, so published is refused even when it agrees with it. Dismiss
  // passes with the same bare fields, and unpublish refuses an answer.
  expect_edits(shape, publish(),
               {
                   set("/op", R"("dismiss")"),
                   set("/published", "true", "/", "a op of this value never carries published"),
                   changes({put("/op", R"("unpublish")"), put("/answer", R"("Yes")")}, "/",
                           "a op of this value never carries answer"),
               });
}

// The main and the character have the same guid but different names, and the record still passes
// whole: the shape does not compare the two.
Json named_response() {
  return record("qa_response", R"json({
    "questionId": "feedback01", "responderToken": "0123456789abcdef", "text": "More open loot council",
    "anonymous": false, "responderMainGuid": "Player-4395-0ABC1234", "responderMainName": "Aelrin",
    "characterGuid": "Player-4395-0ABC1234", "characterName": "Aelrinalt"
  })json");
}

// The main is left out, but characterGuid and characterName stay.
Json anonymous_response() {
  return record_fixed_header("qa_response", R"json({
    "questionId": "feedback01", "responderToken": "fedcba9876543210", "text": "Fewer wipes", "anonymous": true,
    "characterGuid": "Player-4395-0DEF5678", "characterName": "Brannoc"
  })json");
}

TEST(RequestRecordsTest, QaResponseSamplesAndBounds) {
  expect_stream_samples("qa_response", {named_response(), anonymous_response()});
}

TEST(RequestRecordsTest, QaResponseRules) {
  const Shape& shape = stream_shape("qa_response");
  // Here the value of anonymous decides, not its presence: false requires both main fields and
  // true refuses them. Dropping either one gives the same message. A questionId refuses a hyphen,
  // and a single letter is not enough.
  expect_edits(
      shape, named_response(),
      {
          drop("/responderMainName", "/", "a named reply names its main"),
          drop("/responderMainGuid", "/", "a named reply names its main"),
          set("/anonymous", "true", "/", "an anonymous reply names no main"),
          // Named like a poll; a question id of the qa stream has that form too.
          set("/questionId", R"("q0123456789abcdef")"),
          set("/questionId", R"("q")", "/questionId", "a string that does not match its pattern"),
          set("/questionId", R"("feed-back")", "/questionId", "a string that does not match its pattern"),
      });
  // Either main field alone is enough to break the rule, so a half-named reply cannot pass.
  expect_edits(
      shape, anonymous_response(),
      {
          set("/responderMainName", R"("Brannoc")", "/", "an anonymous reply names no main"),
          set("/responderMainGuid", R"("Player-4395-0DEF5678")", "/", "an anonymous reply names no main"),
      });
}

}  // namespace
}  // namespace tessary::sync::shape::requests_cases
