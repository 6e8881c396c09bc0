// The resumption of the kept sign-in at start (auth::session::resume).

#include <fmt/format.h>

#include "auth/frame.h"
#include "auth/session.h"
#include "core/utf8.h"
#include "platform/log.h"

namespace tessary::auth::session {

namespace {

constexpr std::string_view kTarget = "tessary_lib::auth::session";

// Kind, status and code must all match, so the same code under another status is treated as an
// ordinary error.
bool refused_with(const Result<std::optional<std::string>, ApiError>& r, std::string_view code) {
  return !r && r.error().kind == ApiError::Kind::Refused && r.error().status == 401 && r.error().code == code;
}

// The uid is not stored in the blob; it is recovered from the credential's name.
struct Kept {
  std::string uid;
  std::string refresh_token;
};

// On the store's thread: the first kept name of the project and its blob.
std::optional<Kept> read_kept(CredentialStore& store, const std::string& prefix) {
  // A failed listing and an empty one both give none, so resume treats them alike; only the
  // failure is logged.
  IoResult<std::vector<std::string>> listed = store.list(prefix);
  if (!listed) {
    log::warn(kTarget, "the kept sign-in could not be listed: {}", listed.error().message);
    return std::nullopt;
  }
  if (listed->empty()) return std::nullopt;
  const std::string& name = listed->front();  // sorted: the lowest in byte order
  IoResult<std::optional<std::string>> blob = store.read(name);
  if (!blob) {
    log::warn(kTarget, "the kept sign-in could not be read: {}", blob.error().message);
    return std::nullopt;
  }
  // The read succeeded but found no blob, as can happen when the item goes away between the
  // listing and the read.
  if (!*blob) return std::nullopt;
  // Names are the prefix followed by the uid, so with a 10-byte prefix the uid starts at index 10.
  // This holds only while target_name puts the uid last.
  return Kept{name.substr(prefix.size()), utf8::decode_lossy(**blob)};
}

// The member request of the frame, for generation g and no other.
asio::awaitable<Result<std::optional<std::string>, CallError>> member_name(std::shared_ptr<Auth> auth,
                                                                           std::uint64_t generation) {
  // Checked before a token is asked for, so a session that has been replaced since the resumption
  // costs no request.
  if (auth->generation_for(std::nullopt) != generation) co_return fail(CallError::signed_out());
  Result<std::string, CallError> token = co_await token_for(auth, std::nullopt, generation, std::nullopt);
  if (!token) co_return fail(std::move(token.error()));
  Result<std::optional<std::string>, ApiError> answer = co_await fetch_member_name(auth->api(), *token);
  if (refused_with(answer, "unauthenticated")) {
    // Passing the refused token as the stale one asks for a different token even if the old one
    // still looks fresh. The fetch is repeated once; a second "unauthenticated" falls through to
    // the general error below.
    Result<std::string, CallError> renewed = co_await token_for(auth, std::nullopt, generation, *token);
    if (!renewed) co_return fail(std::move(renewed.error()));
    answer = co_await fetch_member_name(auth->api(), std::move(*renewed));
  }
  // Stands after the retry so that it covers whichever answer came last, the first or the repeated
  // one.
  if (refused_with(answer, "session_ended")) {
    log::info(kTarget, "the API answered session_ended");
    co_await auth->end_session(generation, AuthNotice::SessionEnded);
    co_return fail(CallError::ended());
  }
  if (!answer) co_return fail(CallError::of(std::move(answer.error())));
  co_return std::move(*answer);
}

}  // namespace

asio::awaitable<void> resume(std::shared_ptr<Auth> auth) {
  // Shared with the job, which fills it on the store's thread; it is read here only after run has
  // been awaited.
  auto kept = std::make_shared<std::optional<Kept>>();
  auto job = [kept, prefix = target_name(auth->project_id(), "")](CredentialStore& store) {
    *kept = read_kept(store, prefix);
  };
  co_await auth->store_line().run(std::move(job));
  if (!*kept) co_return;
  // Gives none when the state moved on while the keyring was being read, for example because a
  // sign-in attempt began; the kept credential is then left alone.
  std::optional<std::uint64_t> generation =
      auth->resume_as(std::move((*kept)->uid), std::move((*kept)->refresh_token));
  kept->reset();
  if (!generation) co_return;
  log::info(kTarget, "the kept sign-in was resumed");
  // The screens learn of the sign-in before the name request, so a slow or failing network does
  // not hold it back. A name read later brings a second notification.
  auth->notify();

  Result<std::optional<std::string>, CallError> name = co_await member_name(auth, *generation);
  // A failed name read does not itself undo the resumption; if the API answered session_ended,
  // member_name has already ended the session.
  if (!name) {
    log::info(kTarget, "the member's name was not read: {}", name.error().debug());
    co_return;
  }
  // Only on the session it was read for: a member who signed in meanwhile
  // keeps their own name.
  auth->set_display_name_for(*generation, std::move(*name));
}

}  // namespace tessary::auth::session
