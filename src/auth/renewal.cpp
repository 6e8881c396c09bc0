// The trade of a refresh token for a new ID token (auth::session::renew).

#include "auth/session.h"
#include "platform/log.h"

namespace tessary::auth::session {

namespace {

constexpr std::string_view kTarget = "tessary_lib::auth::session";

}  // namespace

asio::awaitable<Result<std::string, CallError>> renew(std::shared_ptr<Auth> auth,
                                                      std::optional<std::string> stale) {
  // Held to the end, on every way out, so that one renewal runs at a time
  // and a waiter finds the token its predecessor stored.
  AsyncLock::Guard held = co_await auth->renew_lock().lock();
  auto start = auth->begin_renewal(stale);
  if (std::holds_alternative<std::monostate>(start)) co_return fail(CallError::signed_out());
  if (auto* current = std::get_if<std::string>(&start)) co_return std::move(*current);
  Auth::RenewalStart renewal = std::move(std::get<Auth::RenewalStart>(start));
  if (!stale)
    if (std::optional<std::string> fresh = auth->fresh_id_token()) co_return std::move(*fresh);

  firebase::RenewalOutcome outcome =
      co_await firebase::request_renewal(auth->provider(), std::move(renewal.refresh_token));
  switch (outcome.kind) {
    case firebase::RenewalOutcome::Kind::Unreachable:
      co_return fail(CallError::unreachable(std::move(outcome.text)));
    case firebase::RenewalOutcome::Kind::Refused:
      if (!outcome.refused.ending) co_return fail(CallError::refused(std::move(outcome.refused.code)));
      log::info(kTarget, "the sign-in ended: Firebase Auth answered {}", outcome.refused.code);
      co_await auth->end_session(renewal.generation, AuthNotice::SignInEnded);
      co_return fail(CallError::ended());
    case firebase::RenewalOutcome::Kind::Renewed:
      break;
  }
  std::string id_token = outcome.renewed.id_token;
  if (!auth->store_renewal(renewal.generation, std::move(outcome.renewed.id_token),
                           std::move(outcome.renewed.refresh_token), outcome.renewed.lifetime_seconds))
    co_return fail(CallError::signed_out());
  co_return id_token;
}

}  // namespace tessary::auth::session
