#pragma once
// The service's answers to the upload round: how a round can end, what an
// answer's body says, and which step each status, refusal code or failed
// call leads to, for the upload and for the anchor query.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/clients.h"
#include "auth/frame.h"
#include "core/result.h"
#include "sync/state/state_file.h"

namespace tessary::sync::round {

// How a round ended.
namespace outcome {
struct Done {
  bool changed = false;  // some upload of the round was answered 200
  bool operator==(const Done&) const = default;
};
struct AnotherMember {
  bool operator==(const AnotherMember&) const = default;
};
struct Copied {
  bool operator==(const Copied&) const = default;
};
struct HeadersTooLarge {
  bool operator==(const HeadersTooLarge&) const = default;
};
struct BadUpload {
  bool operator==(const BadUpload&) const = default;
};
struct NotAccepted {
  bool operator==(const NotAccepted&) const = default;
};
struct UpdateRequired {
  bool operator==(const UpdateRequired&) const = default;
};
struct TryLater {
  std::optional<std::chrono::seconds> wait{};  // as the service named it
  bool operator==(const TryLater&) const = default;
};
struct SignedOut {
  bool operator==(const SignedOut&) const = default;
};
struct Failed {
  // What failed: an answer of the service, which every install would meet
  // alike until the service mends, or this install's own data (its upload
  // could not be written, its anchor stays wrong after the recovery), which
  // fails alike on every try until the game writes the file again.
  enum class From { answer, data };
  From from = From::answer;
  bool operator==(const Failed&) const = default;
};
}  // namespace outcome

using RoundOutcome =
    std::variant<outcome::Done, outcome::AnotherMember, outcome::Copied, outcome::HeadersTooLarge,
                 outcome::BadUpload, outcome::NotAccepted, outcome::UpdateRequired, outcome::TryLater,
                 outcome::SignedOut, outcome::Failed>;

// The outcome's name, for logs and test messages.
std::string_view outcome_name(const RoundOutcome& outcome);

// One element of an answer's "refused": a record by id, a snapshot by owner
// kind, owner key and section name; a code other than "invalid" (or none)
// asks for the unit again later.
struct Refusal {
  std::optional<std::string> id{};
  std::optional<std::string> owner{};
  std::optional<std::string> key{};
  std::optional<std::string> kind{};
  std::optional<std::string> code{};
  bool operator==(const Refusal&) const = default;
};

// What the round reads of a 200 answer (to the upload or the anchor query).
struct AnswerFields {
  std::vector<Refusal> refused{};
  std::optional<std::int64_t> ack_seq{};  // only a signed 64-bit integer
  std::optional<std::string> ack_id{};
  std::map<std::string, Standing> characters{};
  bool operator==(const AnswerFields&) const = default;
};

// One JSON value nested at most this deep, white space around it.
inline constexpr int kAnswerDepth = 128;

// None when the bytes are not one JSON value within the depth. A value that
// is not an object, and keys of the wrong type, read as absent.
std::optional<AnswerFields> read_answer(std::string_view body);

// The same, telling a value that is not an object apart: none, with what the
// body was in `cause` ("a body that is not JSON", "a JSON array").
std::optional<AnswerFields> read_object_answer(std::string_view body, std::string& cause);

// The two exchanges of a round.
enum class Exchange { upload, anchor_query };

// What the round does next.
struct Step {
  enum class Kind {
    answered,         // 200, its fields read
    no_anchor,        // the anchor query's 404
    anchor_mismatch,  // the upload's 409 "sync_anchor_mismatch"
    too_large,        // the upload's 413
    bad_upload,       // the upload's 400 (warned of, then BadUpload)
    install_owned,    // the upload's 409 "install_owned" (kept, then AnotherMember)
    end,              // the round ends with `outcome`
  };
  Kind kind = Kind::end;
  AnswerFields fields{};
  RoundOutcome outcome{outcome::Failed{}};
  // Why an end in Failed failed ("status 200 with a JSON array"), for the
  // round's warning; empty for every other end.
  std::string cause{};
};

Step classify_answer(Exchange exchange, const Result<auth::ApiAnswer, auth::CallFailure>& result);

}  // namespace tessary::sync::round
