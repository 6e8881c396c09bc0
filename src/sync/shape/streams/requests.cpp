// Requests handed from the game to the application (sims and live requests),
// guild polls, and questions put to the guild with their answers and
// responses. Each table reads one line per field.

#include "sync/shape/header.h"
#include "sync/shape/rules.h"
#include "sync/shape/streams/records.h"

namespace tessary::sync::shape {
namespace {

// Requests are written in a code alphabet of 64 characters: the ten digits,
// twenty consonants in both cases and fourteen signs. A request id is six of
// them.
constexpr std::string_view kRequestId = "^[0-9BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz!#$()*+;=?@^_-]{6}$";
// A payload may also hold the separators . , : and ~.
constexpr std::string_view kPayload = "^[0-9BCDFGHJKLMNPQRSTVWXZbcdfghjklmnpqrstvwxz!#$()*+;=?@^_.,:~-]+$";
// A poll's id, and the question id that a response names.
constexpr std::string_view kPollId = "^[A-Za-z0-9]{2,40}$";
// A question of the "qa" stream.
constexpr std::string_view kQuestionId = "^q[0-9a-f]{16}$";

}  // namespace

Shape sim_request_record() {
  return record_header({}, character_ref({
                               field("requestId", pattern_string(kRequestId)),
                               field("payload", string(8, 944).matching(kPayload)),
                               field("targetName", string(1, 64)),
                               opt("targetGuid", pattern_string(kPlayerGuid, 64)),
                               opt("classId", integer(1, 100)),
                               opt("level", integer(1, 100)),
                           }));
}

Shape live_request_record() {
  return record_header({}, character_ref({
                               field("kind", pattern_string("^[a-z][a-z0-9]{0,11}$")),
                               field("requestId", pattern_string(kRequestId)),
                               field("payload", string(6, 2048).matching(kPayload)),
                           }));
}

Shape poll_record() {
  return record_header({}, character_ref({
                               field("pollId", pattern_string(kPollId)),
                               field("op", string().one_of({"create", "close", "cancel"})),
                               opt("question", string(1, 200)),
                               opt("kind", string().one_of({"choice", "member", "text"})),
                               opt("options", array(string(1, 60), 2, 8)),
                               opt("maxPicks", integer(1, 8)),
                               opt("visibility", string().one_of({"public", "private"})),
                               opt("closesAt", instant()),
                               opt("optionItems", array(integer(0, 9999999), 2, 8)),
                               opt("anonymous", boolean()),
                           }))
      .rule(
          rule_value_requires("op", {{"create", {"question", "kind", "maxPicks", "visibility", "closesAt"}}}))
      .rule(rule_value_forbids("op",
                               {
                                   {"close",
                                    {"question", "kind", "options", "maxPicks", "visibility", "closesAt",
                                     "optionItems", "anonymous"}},
                                   {"cancel",
                                    {"question", "kind", "options", "maxPicks", "visibility", "closesAt",
                                     "optionItems", "anonymous"}},
                               }))
      .rule(rule_value_requires("kind", {{"choice", {"options"}}}))
      .rule(rule_value_forbids("kind",
                               {
                                   {"choice", {"anonymous"}},
                                   {"member", {"options", "optionItems", "anonymous"}},
                                   {"text", {"options", "optionItems"}},
                               }))
      .rule(rule_poll());
}

Shape qa_record() {
  return record_header({},
                       character_ref({
                           field("questionId", pattern_string(kQuestionId)),
                           field("op", string().one_of({"ask", "answer", "publish", "unpublish", "dismiss"})),
                           opt("text", string(1, 240)),
                           opt("anonymous", boolean()),
                           opt("answer", string(1, 400)),
                           opt("published", boolean()),
                       }))
      .rule(rule_value_requires("op",
                                {
                                    {"ask", {"text", "anonymous"}},
                                    {"answer", {"answer", "published"}},
                                }))
      .rule(rule_value_forbids("op", {
                                         {"ask", {"answer", "published"}},
                                         {"answer", {"text", "anonymous"}},
                                         {"publish", {"text", "anonymous", "answer", "published"}},
                                         {"unpublish", {"text", "anonymous", "answer", "published"}},
                                         {"dismiss", {"text", "anonymous", "answer", "published"}},
                                     }));
}

// The question a response answers is named like a poll, not like a question
// of the "qa" stream (whose ids fit that pattern too).
Shape qa_response_record() {
  return record_header({}, character_ref({
                               field("questionId", pattern_string(kPollId)),
                               field("responderToken", pattern_string(kHash16)),
                               field("text", string(1, 240)),
                               field("anonymous", boolean()),
                               opt("responderMainGuid", pattern_string(kPlayerGuid, 64)),
                               opt("responderMainName", string(1, 64)),
                           }))
      .rule(rule_reply_main());
}

}  // namespace tessary::sync::shape
