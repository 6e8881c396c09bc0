#include "sync/state/round_answer.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace tessary::sync::round {
namespace {

using Json = nlohmann::json;

// Whether no array or object lies deeper than the limit. Looked at before
// parsing, so that a hostile answer cannot make the parser (or the tree's
// destruction) recurse without bound.
bool within_depth(std::string_view text, int limit) {
  int depth = 0;
  bool in_text = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_text) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_text = false;
      }
      continue;
    }
    if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<std::string> text_at(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> signed_at(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto n = found->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return std::nullopt;
}

Step end(RoundOutcome outcome) { return Step{.kind = Step::Kind::end, .outcome = outcome}; }
Step failed(std::string cause) {
  return Step{.kind = Step::Kind::end, .outcome = outcome::Failed{}, .cause = std::move(cause)};
}

// A body that parsed, or none when it is not one JSON value within the depth.
std::optional<Json> parse_body(std::string_view body) {
  if (!within_depth(body, kAnswerDepth)) return std::nullopt;
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

std::string_view what_json_is(const Json& json) {
  switch (json.type()) {
    case Json::value_t::array:
      return "a JSON array";
    case Json::value_t::null:
      return "JSON null";
    case Json::value_t::string:
      return "a JSON string";
    case Json::value_t::boolean:
      return "a JSON boolean";
    default:
      return "a JSON number";
  }
}

AnswerFields fields_of(const Json& json) {
  AnswerFields fields;
  if (!json.is_object()) return fields;
  if (const auto refused = json.find("refused"); refused != json.end() && refused->is_array()) {
    for (const Json& element : *refused) {
      if (!element.is_object()) continue;
      fields.refused.push_back(Refusal{.id = text_at(element, "id"),
                                       .owner = text_at(element, "owner"),
                                       .key = text_at(element, "key"),
                                       .kind = text_at(element, "kind"),
                                       .code = text_at(element, "code")});
    }
  }
  fields.ack_seq = signed_at(json, "ackSeq");
  fields.ack_id = text_at(json, "ackId");
  if (const auto characters = json.find("characters"); characters != json.end() && characters->is_object()) {
    for (const auto& [name, value] : characters->items()) {
      if (const auto standing = read_standing(value)) fields.characters.emplace(name, *standing);
    }
  }
  return fields;
}
Step kind_only(Step::Kind kind) { return Step{.kind = kind}; }

}  // namespace

std::string_view outcome_name(const RoundOutcome& outcome) {
  static constexpr std::array<std::string_view, std::variant_size_v<RoundOutcome>> kNames = {
      "Done",        "AnotherMember",  "Copied",   "HeadersTooLarge", "BadUpload",
      "NotAccepted", "UpdateRequired", "TryLater", "SignedOut",       "Failed"};
  return kNames[outcome.index()];
}

std::optional<AnswerFields> read_answer(std::string_view body) {
  std::optional<Json> json = parse_body(body);
  if (!json) return std::nullopt;
  return fields_of(*json);
}

std::optional<AnswerFields> read_object_answer(std::string_view body, std::string& cause) {
  std::optional<Json> json = parse_body(body);
  if (!json) {
    cause = "a body that is not JSON";
    return std::nullopt;
  }
  if (!json->is_object()) {
    cause = what_json_is(*json);
    return std::nullopt;
  }
  return fields_of(*json);
}

Step classify_answer(Exchange exchange, const Result<auth::ApiAnswer, auth::CallFailure>& result) {
  const bool upload = exchange == Exchange::upload;
  if (!result) {
    // Without a text the member is no longer the one signed in; with one the
    // service could not be reached or the call could not settle its token.
    if (!result.error()) return end(outcome::SignedOut{});
    return end(outcome::TryLater{});
  }
  const auth::ApiAnswer& answer = *result;
  switch (answer.status) {
    case 200: {
      if (!upload) {
        std::optional<AnswerFields> fields = read_answer(answer.body);
        if (!fields) return failed("status 200 with a body that is not JSON");
        return Step{.kind = Step::Kind::answered, .fields = std::move(*fields)};
      }
      // An upload's answer that is not an object says nothing of the units,
      // and reading it as "nothing refused" would count every unit as taken
      // for good although the service may never have seen them.
      std::string what;
      std::optional<AnswerFields> fields = read_object_answer(answer.body, what);
      if (!fields) return failed("status 200 with " + what);
      return Step{.kind = Step::Kind::answered, .fields = std::move(*fields)};
    }
    case 400:
      return upload ? kind_only(Step::Kind::bad_upload) : end(outcome::BadUpload{});
    case 403:
      return end(outcome::NotAccepted{});
    case 404:
      return upload ? failed("status 404") : kind_only(Step::Kind::no_anchor);
    case 409:
      if (answer.code == "install_owned") {
        return upload ? kind_only(Step::Kind::install_owned) : end(outcome::AnotherMember{});
      }
      if (answer.code == "install_cloned") return end(outcome::Copied{});
      if (answer.code == "sync_anchor_mismatch" && upload) return kind_only(Step::Kind::anchor_mismatch);
      return failed(fmt::format("status 409 with the code \"{}\"", answer.code));
    case 413:
      return upload ? kind_only(Step::Kind::too_large) : failed("status 413");
    case 426:
      return end(outcome::UpdateRequired{});
    case 429:
    case 503:
      // The client bounded the named wait where it read the header.
      return end(outcome::TryLater{answer.retry_after});
    default:
      if (answer.status >= 500 && answer.status <= 599) return end(outcome::TryLater{});
      return failed(fmt::format("status {}", answer.status));
  }
}

}  // namespace tessary::sync::round
