/*
 * Runs authenticated service calls for a signed-in member. A request notes the sign-in's
 * generation, gets a token, sends, renews once if the token was rejected, and ends the session if
 * the service says it is over. The generation is compared again whenever a token is obtained, so a
 * call begun under one sign-in does not go out under another. Blocking wrappers run the same
 * coroutines for callers on ordinary threads, and two small adapters offer them through interfaces
 * that do not expose the session.
 */
#include "auth/frame.h"

#include <fmt/format.h>

#include "auth/wire.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/run_to_end.h"

namespace tessary::auth {

namespace session {

namespace {

constexpr std::string_view kTarget = "tessary_lib::auth::session";

// Status and code must both match, so a 403 with the same code does not count.
bool refused_with(const Result<ApiAnswer, ApiError>& r, std::string_view code) {
  return !r && r.error().kind == ApiError::Kind::Refused && r.error().status == 401 && r.error().code == code;
}

// The view points into the caller's string, which must outlive its use.
std::optional<std::string_view> view_of(const std::optional<std::string>& uid) {
  if (!uid) return std::nullopt;
  return std::string_view(*uid);
}

void refuse_runtime_thread(platform::runtime::Runtime& runtime) {
  // Waiting here would block a thread the awaited coroutine may need in order to finish, so the
  // process is stopped instead.
  if (runtime.executor().running_in_this_thread())
    platform::fatal("a blocking service call on the runtime's own thread");
}

}  // namespace

// With no stale token the session's fresh one is used if it has one. A given stale token is one
// the service has just rejected, so the kept token is not asked for and renewal is certain.
asio::awaitable<Result<std::string, CallError>> token_for(std::shared_ptr<Auth> auth,
                                                          std::optional<std::string> uid,
                                                          std::uint64_t generation,
                                                          std::optional<std::string> stale) {
  std::optional<std::string> token;
  if (!stale) token = auth->fresh_id_token();
  if (!token) {
    Result<std::string, CallError> renewed = co_await renew(auth, std::move(stale));
    if (!renewed) co_return renewed;
    token = std::move(*renewed);
  }
  // Checked after the await because the sign-in can change during a renewal: a call begun in
  // generation 4 that finds 5, or none, answers signed out and its token is not used.
  if (auth->generation_for(view_of(uid)) != generation) co_return fail(CallError::signed_out());
  co_return std::move(*token);
}

// g++ 12 takes the frame Asio allocates for this coroutine for one freed by
// a mismatched delete once the awaited calls are inlined; the frame's own
// operator new and delete do pair up.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<Result<ApiAnswer, CallError>> request(std::shared_ptr<Auth> auth,
                                                      std::optional<std::string> uid, ApiRequest request) {
  // Refused before anything is sent, renewals included.
  if (!wire::is_request_path(request.path))
    co_return fail(CallError::of(ApiError::unreachable(std::string(api::kBadPath))));
  // Taken once and used to the end of the call, so the retry and the ending below refer to the
  // sign-in the call began with.
  std::optional<std::uint64_t> generation = auth->generation_for(view_of(uid));
  if (!generation) co_return fail(CallError::signed_out());
  Result<std::string, CallError> token = co_await token_for(auth, uid, *generation, std::nullopt);
  if (!token) co_return fail(std::move(token.error()));
  // The token is copied into the send, because a rejection needs it again as the stale one.
  Result<ApiAnswer, ApiError> answer = co_await api::send(auth->api(), request, *token);
  if (refused_with(answer, "unauthenticated")) {
    // Once: the second answer is final.
    Result<std::string, CallError> renewed = co_await token_for(auth, uid, *generation, *token);
    if (!renewed) co_return fail(std::move(renewed.error()));
    answer = co_await api::send(auth->api(), request, std::move(*renewed));
  }
  // Covers the first answer and the retried one alike. A second "unauthenticated" is not caught
  // here and goes to the caller as an API error.
  if (refused_with(answer, "session_ended")) {
    log::info(kTarget, "the API answered session_ended");
    co_await auth->end_session(*generation, AuthNotice::SessionEnded);
    co_return fail(CallError::ended());
  }
  if (!answer) co_return fail(CallError::of(std::move(answer.error())));
  co_return std::move(*answer);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Starts the coroutine on the runtime and holds the calling thread until it is done.
Result<ApiAnswer, CallError> request_blocking(platform::runtime::Runtime& runtime, std::shared_ptr<Auth> auth,
                                              std::optional<std::string> uid, ApiRequest call) {
  refuse_runtime_thread(runtime);
  return platform::runtime::run_to_end(runtime, request(std::move(auth), std::move(uid), std::move(call)));
}

Result<std::string, CallError> renew_blocking(platform::runtime::Runtime& runtime,
                                              std::shared_ptr<Auth> auth) {
  refuse_runtime_thread(runtime);
  // Two levels: the outer is empty when nobody is signed in, the inner when there is a sign-in but
  // no ID token at hand. The inner value goes to the renewal as the stale token.
  std::optional<std::optional<std::string>> current = auth->id_token_while_signed_in();
  if (!current) return fail(CallError::signed_out());
  return platform::runtime::run_to_end(runtime, renew(std::move(auth), std::move(*current)));
}

}  // namespace session

// Flattens an error for callers outside the sign-in. No text means the sign-in itself is gone;
// otherwise there is a message, such as "409 busy" for a 409 refused with the code "busy".
CallFailure call_failure(const CallError& error) {
  switch (error.kind) {
    case CallError::Kind::SignedOut:
    case CallError::Kind::Ended:
      return std::nullopt;
    case CallError::Kind::Unreachable:
    case CallError::Kind::Refused:
      return error.text;
    case CallError::Kind::Api:
      if (error.api.kind == ApiError::Kind::Unreachable) return error.api.text;
      return fmt::format("{} {}", error.api.status, error.api.code);
  }
  return std::nullopt;
}

namespace {

// Holds the runtime by reference, so the runtime must outlive it. Both methods block and must be
// called off the runtime's thread.
class AuthApiCall final : public ApiCall {
 public:
  AuthApiCall(platform::runtime::Runtime& runtime, std::shared_ptr<session::Auth> auth)
      : runtime_(runtime), auth_(std::move(auth)) {}

  Result<ApiAnswer, CallFailure> request(std::optional<std::string> uid, ApiRequest call) override {
    Result<ApiAnswer, CallError> r =
        session::request_blocking(runtime_, auth_, std::move(uid), std::move(call));
    if (!r) return fail(call_failure(r.error()));
    return std::move(*r);
  }

  void renew(const std::string& uid) override {
    // Does nothing if another member, or nobody, is signed in by now.
    if (auth_->uid() != uid) return;
    Result<std::string, CallError> r = session::renew_blocking(runtime_, auth_);
    // The caller gets no result; a failed renewal shows only in the log.
    if (!r) log::info("tessary_lib", "the sign-in could not be renewed: {}", r.error().debug());
  }

 private:
  platform::runtime::Runtime& runtime_;
  std::shared_ptr<session::Auth> auth_;
};

class AuthSignInProbe final : public SignInProbe {
 public:
  explicit AuthSignInProbe(std::shared_ptr<session::Auth> auth) : auth_(std::move(auth)) {}
  // Asks the session at each call, so the answer follows sign-ins and sign-outs.
  std::optional<std::string> current_uid() override { return auth_->uid(); }

 private:
  std::shared_ptr<session::Auth> auth_;
};

}  // namespace

std::unique_ptr<ApiCall> make_api_call(platform::runtime::Runtime& runtime,
                                       std::shared_ptr<session::Auth> auth) {
  return std::make_unique<AuthApiCall>(runtime, std::move(auth));
}

std::unique_ptr<SignInProbe> make_sign_in_probe(std::shared_ptr<session::Auth> auth) {
  return std::make_unique<AuthSignInProbe>(std::move(auth));
}

}  // namespace tessary::auth
