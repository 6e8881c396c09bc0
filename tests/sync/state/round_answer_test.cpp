/*
 * Checks how a reply from the service becomes something the upload round can act on. Body text
 * goes through read_answer into AnswerFields; a whole call result goes through classify_answer
 * into a Step, whose kind says how the round goes on and whose outcome counts when the kind is
 * end. The same reply can mean different things to an upload and to an anchor query, so the
 * exchange is passed in too. The tests share no state.
 */
#include "sync/state/round_answer.h"

#include <gtest/gtest.h>

#include "support/round_fixture.h"
#include "sync/state/round.h"

namespace tessary::sync::round {
namespace {

using test::answer;
using test::CallResult;

// nested(2) gives "[[]]", valid JSON exactly as deep as its argument, so 128 and 129 stand on
// either side of the depth limit.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RoundAnswerTest, ReadingAnAnswer) {
  struct Case {
    const char* name;
    std::string body;
    // False means read_answer gives nothing, because the body is not one JSON value within the
    // depth limit. A readable body without a usable ackSeq is true with an empty ack_seq: 2^63 is
    // one more than an int64 holds, so just the number is lost.
    bool read;
    std::optional<std::int64_t> ack_seq;
  };
  const std::vector<Case> cases = {
      {"not JSON", "<html>", false, std::nullopt},
      {"two values", "{} {}", false, std::nullopt},
      {"empty", "", false, std::nullopt},
      {"depth 128", nested(128), true, std::nullopt},
      {"depth 129", nested(129), false, std::nullopt},
      {"brackets inside a text do not count", "{\"x\":\"" + std::string(200, '[') + "\"}", true,
       std::nullopt},
      {"not an object", "[1,2]", true, std::nullopt},
      {"trailing white space", " {\"ackSeq\":7} \r\n\t ", true, 7},
      {"a float", R"({"ackSeq":7.0})", true, std::nullopt},
      {"2^63", R"({"ackSeq":9223372036854775808})", true, std::nullopt},
      {"2^63 - 1", R"({"ackSeq":9223372036854775807})", true, INT64_MAX},
      {"negative", R"({"ackSeq":-4})", true, -4},
      {"a text", R"({"ackSeq":"7"})", true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<AnswerFields> fields = read_answer(c.body);
    EXPECT_EQ(fields.has_value(), c.read) << c.name;
    if (fields) {
      EXPECT_EQ(fields->ack_seq, c.ack_seq) << c.name;
    }
  }
}

TEST(RoundAnswerTest, RefusalsAndStandings) {
  // Bad entries are dropped without losing their neighbours. In refused the bare 5 disappears,
  // while the entry with the numeric id keeps its code. In characters B counts because held is the
  // single key of its object; C is an unknown word, D a number and E has two keys, so they get no
  // standing.
  const std::optional<AnswerFields> fields = read_answer(R"({
    "refused": [{"id": "r1", "code": "invalid"}, {"owner": "guild", "key": "g", "kind": "roster"}, 5,
                {"id": 7, "code": "later"}],
    "ackId": "r9", "extra": true,
    "characters": {"A": "linked", "B": {"held": null}, "C": "owner", "D": 3, "E": {"taken": null, "x": null}}})");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->refused, (std::vector<Refusal>{{.id = "r1", .code = "invalid"},
                                                   {.owner = "guild", .key = "g", .kind = "roster"},
                                                   {.code = "later"}}));
  EXPECT_EQ(fields->ack_id, "r9");
  EXPECT_EQ(fields->characters,
            (std::map<std::string, Standing>{{"A", Standing::Linked}, {"B", Standing::Held}}));
  // A container of the wrong type reads as absent, not as a failed read.
  const std::optional<AnswerFields> odd = read_answer(R"({"refused": {"id": "r1"}, "characters": []})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, AnswerFields{});
}

TEST(RoundAnswerTest, EveryStatusInBothColumns) {
  using K = Step::Kind;
  struct Case {
    const char* name;
    CallResult result;
    K upload;
    K query;
    RoundOutcome outcome;  // when both end
  };
  const auto failed = [](std::optional<std::string> text) {
    return CallResult(fail(auth::CallFailure(text)));
  };
  // The rows 500, 599 and 600 mark the range that is tried again later, and the wait that comes
  // with a 429 must arrive unchanged.
  const std::vector<Case> cases = {
      {"400", answer(400, "", "bad_request"), K::bad_upload, K::end, outcome::BadUpload{}},
      {"403", answer(403, "", "forbidden"), K::end, K::end, outcome::NotAccepted{}},
      {"404", answer(404, "", "not_found"), K::end, K::no_anchor, outcome::Failed{}},
      {"409 owned", answer(409, "", "install_owned"), K::install_owned, K::end, outcome::AnotherMember{}},
      {"409 cloned", answer(409, "", "install_cloned"), K::end, K::end, outcome::Copied{}},
      {"409 mismatch", answer(409, "", "sync_anchor_mismatch"), K::anchor_mismatch, K::end,
       outcome::Failed{}},
      {"409 other", answer(409, "", "conflict"), K::end, K::end, outcome::Failed{}},
      {"413", answer(413), K::too_large, K::end, outcome::Failed{}},
      {"426", answer(426), K::end, K::end, outcome::UpdateRequired{}},
      {"429 with a wait", answer(429, "", "", std::chrono::seconds(86'400)), K::end, K::end,
       outcome::TryLater{std::chrono::seconds(86'400)}},
      {"503 without one", answer(503), K::end, K::end, outcome::TryLater{}},
      {"500", answer(500), K::end, K::end, outcome::TryLater{}},
      {"599", answer(599), K::end, K::end, outcome::TryLater{}},
      {"201", answer(201), K::end, K::end, outcome::Failed{}},
      {"302", answer(302), K::end, K::end, outcome::Failed{}},
      {"600", answer(600), K::end, K::end, outcome::Failed{}},
      {"200 not JSON", answer(200, "nope"), K::end, K::end, outcome::Failed{}},
      // An upload's answer must be an object; the anchor query reads any
      // other value as holding no anchor.
      {"200 an array", answer(200, "[]"), K::end, K::answered, outcome::Failed{}},
      {"200 null", answer(200, "null"), K::end, K::answered, outcome::Failed{}},
      {"200 a number", answer(200, "42"), K::end, K::answered, outcome::Failed{}},
      {"200", answer(200, R"({"ackSeq":3,"ackId":"r3"})"), K::answered, K::answered, outcome::Failed{}},
      {"an error without a text", failed(std::nullopt), K::end, K::end, outcome::SignedOut{}},
      {"an error with a text", failed("the service could not be reached"), K::end, K::end,
       outcome::TryLater{}},
  };
  for (const Case& c : cases) {
    const Step upload = classify_answer(Exchange::upload, c.result);
    const Step query = classify_answer(Exchange::anchor_query, c.result);
    EXPECT_EQ(upload.kind, c.upload) << c.name;
    EXPECT_EQ(query.kind, c.query) << c.name;
    // The outcome is compared per column, when that column ends. On 404 the upload ends as Failed,
    // while the query goes on with no_anchor and its outcome is not looked at.
    if (upload.kind == K::end) {
      EXPECT_EQ(upload.outcome, c.outcome) << c.name << ": " << outcome_name(upload.outcome);
    }
    if (query.kind == K::end) {
      EXPECT_EQ(query.outcome, c.outcome) << c.name << ": " << outcome_name(query.outcome);
    }
    if (upload.kind == K::answered) {
      // One row alone has an answered upload, and it carries ackSeq 3. The query is also answered
      // for an array, which holds no number to compare.
      EXPECT_EQ(upload.fields.ack_seq, 3);
    }
    // Every upload that ends Failed says why, for the round's warning.
    if (upload.kind == K::end && std::holds_alternative<outcome::Failed>(upload.outcome)) {
      EXPECT_FALSE(upload.cause.empty()) << c.name;
    }
  }
}

TEST(RoundAnswerTest, TheAnchorQueryPathEncodesTheInstallId) {
  struct Case {
    const char* id;
    const char* path;
  };
  // Letters, digits and - . _ ~ pass unchanged; other characters become %XX per UTF-8 byte, so
  // U+2028 turns into three. An encoded slash or question mark keeps the id within one path
  // segment, and outer spaces are encoded, not trimmed.
  const std::vector<Case> cases = {
      {"Ab-9_x.y~z", "/v1/sync/addon/installs/Ab-9_x.y~z"},
      {" inst 1 ", "/v1/sync/addon/installs/%20inst%201%20"},
      {"inst\r\nHost: x", "/v1/sync/addon/installs/inst%0D%0AHost%3A%20x"},
      {"a\u2028b/c?d", "/v1/sync/addon/installs/a%E2%80%A8b%2Fc%3Fd"},
  };
  for (const Case& c : cases) EXPECT_EQ(anchor_query_path(c.id), c.path) << c.id;
}

}  // namespace
}  // namespace tessary::sync::round
