/*
 * Finishes a browser sign-in with three requests in a row, each needing what the one before it
 * returned: code to custom token, custom token to provider tokens, ID token to member name. The
 * first two helpers sort their answers into a value or a typed error, and the public coroutine
 * turns those errors into the notice shown to the user. The results are gathered in one local
 * value and handed back only at the end, so an attempt that fails midway returns no tokens.
 */
#include "auth/completion.h"

#include <asio/use_awaitable.hpp>

#include "auth/messages.h"
#include "auth/wire.h"
#include "platform/log.h"

namespace tessary::auth::session {

namespace {

constexpr std::string_view kTarget = "tessary_lib::auth::session";
// Fixed texts for answers that arrived but could not be read: a reader's own
// description could quote pieces of a token.
constexpr std::string_view kUnreadableToken = "the token answer could not be read";
constexpr std::string_view kUnreadableSignIn = "the sign-in answer could not be read";
constexpr std::string_view kNoUid = "an ID token with no uid";

// The strings are taken by reference because the caller keeps them in its own coroutine frame and
// awaits this at once.
asio::awaitable<Result<std::string, ApiError>> exchange(const ApiClient& api, const std::string& code,
                                                        const std::string& verifier,
                                                        const std::string& redirect) {
  http::Request out{.method = http::Method::Post,
                    .url = api.base_url + "/v1/desktop/token",
                    .headers = {{"content-type", "application/json"}},
                    .body = api::token_exchange_request(code, verifier, redirect),
                    .body_cap = kSmallAnswerCap};
  http::Result answer = co_await api.http->async_send(std::move(out), asio::use_awaitable);
  if (!answer) co_return fail(ApiError::unreachable(answer.error().text));
  std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) {
    std::optional<api::TokenAnswer> read = api::read_token_answer(answer->body);
    // A 2xx with an unreadable body counts as unreachable, not refused, so the user sees the same
    // notice as for a transport failure.
    if (!read) co_return fail(ApiError::unreachable(std::string(kUnreadableToken)));
    co_return std::move(read->custom_token);
  }
  // A 4xx whose body holds no readable code is still a refusal, with an empty code.
  if (status >= 400 && status <= 499)
    co_return fail(ApiError::refused(status, api::read_refusal(answer->body).value_or(std::string())));
  // Everything else lands here, redirects included: a 503 becomes "503 Service Unavailable".
  co_return fail(ApiError::unreachable(status_text(status)));
}

struct ProviderTokens {
  std::string uid;
  firebase::SignInAnswer answer;
};

asio::awaitable<Result<ProviderTokens, ProviderError>> sign_in_with(const ProviderClient& provider,
                                                                    std::string custom_token) {
  http::Request out{.method = http::Method::Post,
                    .url = provider.sign_in_base_url +
                           "/accounts:signInWithCustomToken?key=" + wire::query_value(provider.api_key),
                    .headers = {{"content-type", "application/json"}},
                    .body = firebase::sign_in_request(custom_token),
                    .body_cap = kSmallAnswerCap};
  http::Result answer = co_await provider.http->async_send(std::move(out), asio::use_awaitable);
  if (!answer) co_return fail(ProviderError{ProviderError::Kind::Unreachable, answer.error().text});
  std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) {
    std::optional<firebase::SignInAnswer> read = firebase::read_sign_in_answer(answer->body);
    if (!read)
      co_return fail(ProviderError{ProviderError::Kind::Unreachable, std::string(kUnreadableSignIn)});
    // The uid is read out of the ID token. Without one there is no member to sign in, so a
    // readable answer still ends as a refusal.
    std::optional<std::string> uid = firebase::uid_of_token(read->id_token);
    if (!uid) co_return fail(ProviderError{ProviderError::Kind::Refused, std::string(kNoUid)});
    co_return ProviderTokens{std::move(*uid), std::move(*read)};
  }
  // Only 5xx is unreachable here, unlike in the exchange above: a 302 goes on to the code reading
  // below.
  if (status >= 500 && status <= 599)
    co_return fail(ProviderError{ProviderError::Kind::Unreachable, status_text(status)});
  std::optional<std::string> message = firebase::read_refusal(answer->body);
  // Without a readable message the status text stands in as the code, so a bare 400 gives "400 Bad
  // Request".
  std::string code = message ? firebase::error_code(*message) : status_text(status);
  // Ended and Refused lead to the same notice in the caller; the difference shows in its log line.
  ProviderError::Kind kind =
      firebase::is_ending_code(code) ? ProviderError::Kind::Ended : ProviderError::Kind::Refused;
  co_return fail(ProviderError{kind, std::move(code)});
}

}  // namespace

// g++ 12 takes this coroutine's frame for one freed by a mismatched delete
// once the HTTP client's send is inlined (as in the request frame).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The parameters are values, so they live in the coroutine's frame across each await and the
// caller's own copies may go.
asio::awaitable<Result<CompletedSignIn, AuthNotice>> complete_sign_in(ApiClient api, ProviderClient provider,
                                                                      std::string code,
                                                                      std::string code_verifier,
                                                                      std::string redirect_uri) {
  Result<std::string, ApiError> custom = co_await exchange(api, code, code_verifier, redirect_uri);
  if (!custom) {
    const ApiError& error = custom.error();
    log::warn(kTarget, "the token route refused the sign-in: {}", error.debug());
    if (error.kind == ApiError::Kind::Unreachable) co_return fail(AuthNotice::Unreachable);
    // Both the status and the code must match; a 401 with another code is a plain failure.
    if (error.status == 401 && error.code == "session_ended") co_return fail(AuthNotice::SessionEnded);
    co_return fail(AuthNotice::Failed);
  }

  Result<ProviderTokens, ProviderError> tokens = co_await sign_in_with(provider, std::move(*custom));
  if (!tokens) {
    log::warn(kTarget, "Firebase Auth refused the sign-in: {}", tokens.error().debug());
    co_return fail(tokens.error().kind == ProviderError::Kind::Unreachable ? AuthNotice::Unreachable
                                                                           : AuthNotice::Failed);
  }
  // A lifetime that does not parse as a decimal becomes 0 and does not fail the sign-in; "3600"
  // becomes 3600.
  CompletedSignIn completed{.uid = std::move(tokens->uid),
                            .id_token = std::move(tokens->answer.id_token),
                            .refresh_token = std::move(tokens->answer.refresh_token),
                            .lifetime_seconds = wire::parse_decimal(tokens->answer.expires_in).value_or(0)};

  // The ID token is copied into the call, since the completed sign-in still needs it afterwards.
  Result<std::optional<std::string>, ApiError> name = co_await fetch_member_name(api, completed.id_token);
  if (!name) {
    // An unreachable service ends the attempt even though the tokens are already in hand. A
    // refusal does not: the sign-in completes without a display name.
    if (name.error().kind == ApiError::Kind::Unreachable) {
      log::warn(kTarget, "the member's name could not be read: {}", name.error().text);
      co_return fail(AuthNotice::Unreachable);
    }
    log::info(kTarget, "the member's name was not read: {}", name.error().debug());
  } else {
    completed.display_name = std::move(*name);
  }
  co_return completed;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace tessary::auth::session
