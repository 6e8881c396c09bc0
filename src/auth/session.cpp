/*
 * Holds the process's sign-in state and moves it between signed out, signing in and signed in.
 * Each sign-in carries a generation number, and work that finishes late, such as a renewal or a
 * name read, presents its generation so that it cannot alter a later session. State changes happen
 * under the Auth lock, which is released before the notifier is called or the keyring is awaited.
 * Keyring writes and deletes are queued on the store line, in the order they must take effect.
 * Screens receive numbered views without uid or tokens.
 */
#include "auth/session.h"

#include <nlohmann/json.hpp>

#include "platform/log.h"

namespace tessary::auth {

namespace {

constexpr std::string_view kTarget = "tessary_lib::auth::session";

// Sign-in locks have no name of their own: a broken one is fatal without one.
constexpr std::string_view kUnnamed = "";

}  // namespace

std::string_view notice_name(AuthNotice notice) {
  switch (notice) {
    case AuthNotice::Cancelled:
      return "cancelled";
    case AuthNotice::TimedOut:
      return "timedOut";
    case AuthNotice::Failed:
      return "failed";
    case AuthNotice::Unreachable:
      return "unreachable";
    case AuthNotice::SessionEnded:
      return "sessionEnded";
    case AuthNotice::SignInEnded:
      return "signInEnded";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new notice lacks a case.
  return "failed";
}

std::string_view reason_name(AuthReason reason) {
  switch (reason) {
    case AuthReason::NoKeyring:
      return "noKeyring";
  }
  return "noKeyring";
}

namespace {

// Keys come out in insertion order. A signed-out status writes "notice" even when it is null but
// leaves "reason" out when there is none, for example
// {"number":3,"status":"signedOut","notice":null}.
std::string serialize(const std::optional<std::uint64_t>& number, const AuthStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (number) out["number"] = *number;
  switch (status.kind) {
    case AuthStatus::Kind::SignedOut:
      out["status"] = "signedOut";
      out["notice"] = status.notice ? nlohmann::ordered_json(notice_name(*status.notice)) : nullptr;
      if (status.reason) out["reason"] = reason_name(*status.reason);
      break;
    case AuthStatus::Kind::SigningIn:
      out["status"] = "signingIn";
      break;
    case AuthStatus::Kind::SignedIn:
      out["status"] = "signedIn";
      out["displayName"] = status.display_name ? nlohmann::ordered_json(*status.display_name) : nullptr;
      break;
  }
  // Invalid UTF-8, which a display name could hold, becomes the replacement character; the default
  // handler would throw instead.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string serialize_view(const AuthView& view) { return serialize(view.number, view.status); }
std::string serialize_status(const AuthStatus& status) { return serialize(std::nullopt, status); }

namespace session {

// The store line takes its store from parts_, not from the moved-from parameter. That works
// because parts_ is declared first and members are initialised in declaration order.
Auth::Auth(AuthParts parts)
    : parts_(std::move(parts)),
      state_(std::string(kUnnamed), SignedOut{}),
      attempt_(std::string(kUnnamed)),
      notifier_(std::string(kUnnamed)),
      store_line_(parts_.store) {}

// Takes no lock itself: the caller must hold the Auth lock for as long as the reference is used.
AuthStatus Auth::status_of(const SessionState& state) const {
  if (const auto* out = std::get_if<SignedOut>(&state))
    return {AuthStatus::Kind::SignedOut, out->notice, {}, out->reason};
  if (std::holds_alternative<SigningIn>(state)) return {AuthStatus::Kind::SigningIn, {}, {}};
  return {AuthStatus::Kind::SignedIn, {}, std::get<SignedInRecord>(state).display_name};
}

AuthView Auth::view() {
  auto state = state_.lock();
  // Moved under the lock, so the numbers follow the order of the reads.
  std::uint64_t number = views_.fetch_add(1) + 1;
  return {number, status_of(*state)};
}

// Leaves the view counter alone, so asking for the status does not use up a number.
AuthStatus Auth::status() {
  auto state = state_.lock();
  return status_of(*state);
}

std::optional<std::string> Auth::uid() {
  auto state = state_.lock();
  if (const auto* record = std::get_if<SignedInRecord>(&*state)) return record->uid;
  return std::nullopt;
}

// Generations start at 0, so 0 is a valid answer: test whether the optional holds a value, not
// whether the number is nonzero.
std::optional<std::uint64_t> Auth::generation_for(std::optional<std::string_view> uid) {
  auto state = state_.lock();
  const auto* record = std::get_if<SignedInRecord>(&*state);
  if (record == nullptr || (uid && *uid != record->uid)) return std::nullopt;
  return record->generation;
}

std::optional<std::string> Auth::fresh_id_token() {
  auto now = parts_.clock();
  auto state = state_.lock();
  const auto* record = std::get_if<SignedInRecord>(&*state);
  if (record == nullptr || !record->id_token) return std::nullopt;
  // The margin itself counts as too little: with 301 seconds left the token is given, with exactly
  // 300 it is not.
  if (record->expiry <= now || record->expiry - now <= kFreshMargin) return std::nullopt;
  return record->id_token;
}

// The inner braces release the Auth lock before notify, because notify calls view, which takes the
// same lock.
void Auth::set_signed_in(SessionState state) {
  {
    auto guard = state_.lock();
    *guard = std::move(state);
  }
  notify();
}

void Auth::set_display_name(std::optional<std::string> name) {
  {
    auto state = state_.lock();
    auto* record = std::get_if<SignedInRecord>(&*state);
    if (record == nullptr) return;
    record->display_name = std::move(name);
  }
  notify();
}

void Auth::set_display_name_for(std::uint64_t generation, std::optional<std::string> name) {
  {
    auto state = state_.lock();
    auto* record = std::get_if<SignedInRecord>(&*state);
    // A name that arrives after a sign-out or under a newer sign-in is dropped without a
    // notification.
    if (record == nullptr || record->generation != generation) return;
    record->display_name = std::move(name);
  }
  notify();
}

// Test and change share one hold of the lock, so of two callers starting at once only one gets
// true.
bool Auth::begin_attempt() {
  auto state = state_.lock();
  if (!std::holds_alternative<SignedOut>(*state)) return false;
  *state = SigningIn{};
  return true;
}

std::optional<std::uint64_t> Auth::resume_as(std::string uid, std::string refresh_token) {
  std::uint64_t generation = 0;
  {
    auto state = state_.lock();
    const auto* out = std::get_if<SignedOut>(&*state);
    // A notice means something has already ended or failed in this run, and resuming would wipe it
    // from the screens. The generation is drawn after this test, so a refused resumption uses
    // none.
    if (out == nullptr || out->notice) return std::nullopt;
    generation = next_generation();
    *state = SignedInRecord{
        .uid = std::move(uid), .refresh_token = std::move(refresh_token), .generation = generation};
  }
  return generation;
}

// Builds the record without touching the session; the caller installs it. The limit is 86400
// seconds: a lifetime of 3600 stays as it is, one of 100000 becomes 86400.
SignedInRecord Auth::record_of(CompletedSignIn completed) {
  // Clamped before any clock arithmetic, as a renewal's lifetime is.
  auto lifetime = std::chrono::seconds(
      std::min<std::uint64_t>(completed.lifetime_seconds, std::chrono::seconds(kLongestLifetime).count()));
  return SignedInRecord{.uid = std::move(completed.uid),
                        .refresh_token = std::move(completed.refresh_token),
                        .display_name = std::move(completed.display_name),
                        .id_token = std::move(completed.id_token),
                        .expiry = parts_.clock() + lifetime,
                        .generation = next_generation()};
}

asio::awaitable<std::optional<IoStatus>> Auth::keep(const CompletedSignIn& completed) {
  // Owned by the job: it runs on the store's thread even if this task is
  // dropped or stops waiting meanwhile.
  auto kept = std::make_shared<IoStatus>(ok_unit);
  // The names and the token are copied into the job, since the job can outlive the reference to
  // the completed sign-in.
  auto job = [kept, member = target_name(parts_.project_id, completed.uid),
              prefix = target_name(parts_.project_id, ""),
              token = completed.refresh_token](CredentialStore& store) {
    // The new credential is written before older ones are removed, so a failed write leaves the
    // earlier sign-ins in place.
    if (IoStatus written = store.write(member, token); !written) {
      *kept = std::move(written);
      return;
    }
    IoResult<std::vector<std::string>> listed = store.list(prefix);
    if (!listed) {
      *kept = fail(std::move(listed.error()));
      return;
    }
    // The listing includes the name just written, which must be skipped. A removal that fails is
    // only logged and does not turn the result into an error, because the new member is kept
    // already.
    for (const std::string& name : *listed) {
      if (name == member) continue;
      if (IoStatus removed = store.remove(name); !removed)
        log::warn(kTarget, "an earlier sign-in could not be forgotten: {}", removed.error().message);
    }
  };
  // When patience runs out the shared result must not be read, as the job may still write to it
  // from the store's thread.
  if (!co_await store_line_.run_within(std::move(job), parts_.keyring_patience)) co_return std::nullopt;
  co_return std::move(*kept);
}

void Auth::forget_kept(std::string_view uid) {
  store_line_.post([this, target = target_name(parts_.project_id, uid)](CredentialStore& store) {
    log_forget(store.remove(target));
  });
}

// Checking the generation and signing out happen in one hold of the lock. When two callers end the
// same generation, the first gets the uid and the second gets none, so the delete and the
// notification happen once.
std::optional<std::string> Auth::take_session(std::uint64_t generation, std::optional<AuthNotice> notice) {
  auto state = state_.lock();
  auto* record = std::get_if<SignedInRecord>(&*state);
  if (record == nullptr || record->generation != generation) return std::nullopt;
  // Must come before the assignment below, which destroys the record that owns the uid.
  std::string uid = std::move(record->uid);
  *state = SignedOut{notice};
  return uid;
}

void Auth::log_forget(const IoStatus& removed) {
  if (!removed) log::warn(kTarget, "the sign-in could not be forgotten: {}", removed.error().message);
}

asio::awaitable<void> Auth::end_session(std::uint64_t generation, std::optional<AuthNotice> notice) {
  std::optional<std::string> uid = take_session(generation, notice);
  if (!uid) co_return;
  auto forget = [this, target = target_name(parts_.project_id, *uid)](CredentialStore& store) {
    log_forget(store.remove(target));
  };
  // The screens hear of the sign-out once the keyring has answered, or once
  // its patience has passed; the delete itself still runs when it answers.
  if (!co_await store_line_.run_within(std::move(forget), parts_.keyring_patience))
    log::warn(kTarget, "the sign-in could not be forgotten: {}", kKeyringSilent);
  notify();
}

asio::awaitable<AuthStatus> Auth::sign_out() {
  cancel_attempt();
  // The generation read here ties the ending to this sign-in: if another one replaces it before
  // end_session takes the lock, the new one is left alone.
  std::optional<std::uint64_t> generation = generation_for(std::nullopt);
  if (generation) {
    log::info(kTarget, "signed out");
    co_await end_session(*generation, std::nullopt);
  }
  co_return status();
}

void Auth::cancel_attempt() {
  // Declared outside the braces so that the sender is destroyed after the attempt lock has been
  // released.
  std::unique_ptr<CancelSender> sender;
  {
    auto slot = attempt_.lock();
    sender = std::move(*slot);
    // Sent before the slot is let go: the attempt takes its slot under this
    // lock to decide how it ends, so a cancel that found the sending end is
    // always seen there.
    if (sender) sender->send();
  }
}

void Auth::put_attempt(std::unique_ptr<CancelSender> sender) {
  std::unique_ptr<CancelSender> dropped;
  {
    auto slot = attempt_.lock();
    dropped = std::exchange(*slot, std::move(sender));
  }
  // Dropped outside the lock: dropping wakes its attempt.
}

// The slot is left null, so a cancel_attempt that comes later finds no sender and does nothing. An
// empty result tells the attempt that its sender was already taken.
std::unique_ptr<CancelSender> Auth::take_attempt() {
  auto slot = attempt_.lock();
  return std::move(*slot);
}

// The view is made before the notifier lock is taken, so the two locks do not overlap. The shared
// pointer is copied out, which keeps the function alive if set_notifier replaces it during the
// call, and lets the notifier call back into Auth without a lock held. Concurrent calls may
// deliver views out of order; the higher number is the newer state.
void Auth::notify() {
  AuthView made = view();
  std::shared_ptr<std::function<void(const AuthView&)>> notifier;
  {
    auto slot = notifier_.lock();
    notifier = *slot;
  }
  // The pointer is null until set_notifier is first called, and the function it points to is empty
  // if an empty one was set.
  if (notifier && *notifier) (*notifier)(made);
}

// The old notifier is released after the lock, when previous goes out of scope. A notify that
// copied it earlier may still be calling it after this returns.
void Auth::set_notifier(std::function<void(const AuthView&)> notifier) {
  std::shared_ptr<std::function<void(const AuthView&)>> previous;
  auto next = std::make_shared<std::function<void(const AuthView&)>>(std::move(notifier));
  {
    auto slot = notifier_.lock();
    previous = std::exchange(*slot, std::move(next));
  }
}

std::variant<std::monostate, std::string, Auth::RenewalStart> Auth::begin_renewal(
    const std::optional<std::string>& stale) {
  auto state = state_.lock();
  const auto* record = std::get_if<SignedInRecord>(&*state);
  if (record == nullptr) return std::monostate{};
  // If the caller's token "A" was refused but the session now holds "B", another renewal got there
  // first and "B" is answered. With equal tokens, no stale token or no ID token, the refresh token
  // is handed out for a request.
  if (stale && record->id_token && *record->id_token != *stale) return *record->id_token;
  return RenewalStart{record->generation, record->refresh_token};
}

// The outer optional says whether a member is signed in, the inner one whether an ID token exists
// yet; after a resumption the inner one is empty until a renewal.
std::optional<std::optional<std::string>> Auth::id_token_while_signed_in() {
  auto state = state_.lock();
  const auto* record = std::get_if<SignedInRecord>(&*state);
  if (record == nullptr) return std::nullopt;
  return record->id_token;
}

bool Auth::store_renewal(std::uint64_t generation, std::string id_token, std::string refresh_token,
                         std::uint64_t lifetime_seconds) {
  // Clamped before any clock arithmetic: a lifetime near 2^64 seconds would
  // overflow the clock's nanoseconds.
  auto lifetime = std::chrono::seconds(
      std::min<std::uint64_t>(lifetime_seconds, std::chrono::seconds(kLongestLifetime).count()));
  auto now = parts_.clock();
  std::optional<std::string> rotated_uid;
  {
    auto state = state_.lock();
    auto* record = std::get_if<SignedInRecord>(&*state);
    // The request ran without the Auth lock, so the session may have ended or changed meanwhile;
    // its tokens are then discarded and nothing is written.
    if (record == nullptr || record->generation != generation) return false;
    // When the provider repeats the same refresh token, rotated_uid stays empty and the keyring is
    // not touched. A new one is copied here, not moved, because the store job below still needs
    // it.
    if (refresh_token != record->refresh_token) {
      record->refresh_token = refresh_token;
      rotated_uid = record->uid;
    }
    record->id_token = std::move(id_token);
    record->expiry = now + lifetime;
  }
  if (rotated_uid) {
    // Kept on the store line, never under the Auth lock (a keyring may wait
    // on its unlock prompt). The generation is checked again there: a
    // sign-out meanwhile queues its delete behind this write or has already
    // signed out, so the credential never outlives the session.
    store_line_.post([this, generation, target = target_name(parts_.project_id, *rotated_uid),
                      token = std::move(refresh_token)](CredentialStore& store) {
      if (generation_for(std::nullopt) != generation) return;
      IoStatus written = store.write(target, token);
      if (!written) log::warn(kTarget, "the renewed sign-in could not be kept: {}", written.error().message);
    });
  }
  return true;
}

}  // namespace session

}  // namespace tessary::auth
