#pragma once
// The one sign-in session of the process: signed out (and why), signing in,
// or signed in with the member's uid, tokens and name. Every caller of the
// service goes through it; every change is told to the notifier as a view
// whose number grows with every view made.
//
// Locks: the Auth lock guards the state, the attempt lock the running
// attempt's cancel signal, the notifier lock the notifier; no two of them
// are ever held at once. The renew lock (asynchronous) lets one renewal run
// at a time and is always taken before the Auth lock. Credential-store calls
// run on the session's store line, never under any of these locks.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/async_lock.h"
#include "auth/clients.h"
#include "auth/credential_store.h"
#include "auth/store_line.h"
#include "platform/clock.h"
#include "platform/lock.h"

namespace tessary::auth {

// Why the session is signed out; the codes are the wire's.
enum class AuthNotice : std::uint8_t {
  Cancelled = 0,
  TimedOut = 1,
  Failed = 2,
  Unreachable = 3,
  SessionEnded = 4,
  SignInEnded = 5,
};

// "cancelled", "timedOut", "failed", "unreachable", "sessionEnded",
// "signInEnded".
std::string_view notice_name(AuthNotice notice);

// What the screens can say beside a notice about its cause.
enum class AuthReason : std::uint8_t {
  NoKeyring,  // the sign-in could not be kept: there is no keyring to keep it in
};

// "noKeyring".
std::string_view reason_name(AuthReason reason);

// The state as the screens see it: never a uid or a token.
struct AuthStatus {
  enum class Kind { SignedOut, SigningIn, SignedIn };
  Kind kind = Kind::SignedOut;
  std::optional<AuthNotice> notice;         // SignedOut
  std::optional<std::string> display_name;  // SignedIn
  std::optional<AuthReason> reason{};       // SignedOut, beside its notice
  bool operator==(const AuthStatus&) const = default;
};

struct AuthView {
  std::uint64_t number = 0;
  AuthStatus status;
  bool operator==(const AuthView&) const = default;
};

// {"number":…,"status":…} with "notice" (and "reason", when there is one)
// for signedOut and "displayName" for signedIn; the status alone has no
// "number".
std::string serialize_view(const AuthView& view);
std::string serialize_status(const AuthStatus& status);

namespace session {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// An ID token is fresh only with more than this left.
inline constexpr std::chrono::seconds kFreshMargin{300};
// The longest lifetime a token is taken for, whatever the provider says.
inline constexpr std::chrono::hours kLongestLifetime{24};
// How long keeping or forgetting a sign-in waits for the keyring: it may be
// asking the user for its password, so a person has time to type it.
inline constexpr std::chrono::minutes kKeyringPatience{3};
// Why a keep or a delete ended without the keyring's answer.
inline constexpr std::string_view kKeyringSilent = "the keyring did not answer in time";

struct SignedInRecord {
  std::string uid;
  std::string refresh_token;
  std::optional<std::string> display_name{};
  std::optional<std::string> id_token{};
  std::chrono::steady_clock::time_point expiry{};  // meaningful with an ID token
  std::uint64_t generation = 0;
};

struct SignedOut {
  std::optional<AuthNotice> notice;
  std::optional<AuthReason> reason{};
};
struct SigningIn {};
using SessionState = std::variant<SignedOut, SigningIn, SignedInRecord>;

// The sending end of a running attempt's cancel signal.
class CancelSender {
 public:
  virtual ~CancelSender() = default;
  virtual void send() = 0;
};

// Opens a URL in the user's browser. The window's toolkit does it on its own
// thread; a task awaits it without holding a thread of the runtime.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual asio::awaitable<Status<std::string>> open(std::string url) = 0;
};

// What a completed browser sign-in hands the session.
struct CompletedSignIn {
  std::string uid;
  std::string id_token;
  std::string refresh_token;
  std::uint64_t lifetime_seconds = 0;  // as the provider said, unclamped
  std::optional<std::string> display_name{};
};

struct AuthParts {
  std::string project_id{};
  ProviderClient provider{};
  ApiClient api{};
  std::string web_origin{};
  std::shared_ptr<CredentialStore> store{};
  std::shared_ptr<UrlOpener> opener{};
  Clock clock = [] { return platform::clock::now(); };
  std::chrono::milliseconds sign_in_timeout{600'000};
  std::chrono::milliseconds keyring_patience = kKeyringPatience;
};

class Auth : public std::enable_shared_from_this<Auth> {
 public:
  static constexpr std::string_view kParameter = "auth";

  explicit Auth(AuthParts parts);
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  // Numbers a copy of the status: the first view of a run is 1.
  AuthView view();
  AuthStatus status();
  std::optional<std::string> uid();
  // The current sign-in's generation when signed in (as that uid, when one
  // is given, compared byte for byte).
  std::optional<std::uint64_t> generation_for(std::optional<std::string_view> uid);
  // The ID token while more than five minutes are left of it.
  std::optional<std::string> fresh_id_token();

  // Replaces the state, whatever it was, and notifies.
  void set_signed_in(SessionState state);
  // While signed in: replaces the name and notifies.
  void set_display_name(std::optional<std::string> name);
  // The same, only while that generation is the session's.
  void set_display_name_for(std::uint64_t generation, std::optional<std::string> name);

  // Signed out (whatever the notice) becomes signing in, told to nobody yet;
  // false, with nothing changed, while an attempt runs or a member is signed
  // in.
  bool begin_attempt();
  // Only from signed out without a notice: signed in as the kept member,
  // without name or ID token, under a new generation (answered).
  std::optional<std::uint64_t> resume_as(std::string uid, std::string refresh_token);
  // The record a completed sign-in becomes, under a new generation; its
  // expiry counts at most kLongestLifetime from now.
  SignedInRecord record_of(CompletedSignIn completed);
  // Keeps the new member's refresh token and forgets every other sign-in of
  // the project; the write's or the listing's error, or none when the
  // keyring has not answered within its patience (the keep still runs when
  // it does: forget_kept undoes it).
  asio::awaitable<std::optional<IoStatus>> keep(const CompletedSignIn& completed);
  // Deletes the member's kept credential once the store gets to it, after
  // any keep handed over before; nothing waits for it.
  void forget_kept(std::string_view uid);
  // Ends the sign-in of that generation (nothing else): signed out with the
  // notice, the kept credential deleted (awaited within the keyring's
  // patience), then notified.
  asio::awaitable<void> end_session(std::uint64_t generation, std::optional<AuthNotice> notice);
  // Cancels a running attempt and ends a signed-in session; the status after.
  asio::awaitable<AuthStatus> sign_out();
  // Takes the running attempt's cancel signal out of its slot and sends it,
  // under the attempt lock.
  void cancel_attempt();
  // Puts the running attempt's cancel signal in the slot (one there before
  // is dropped), or takes it out.
  void put_attempt(std::unique_ptr<CancelSender> sender);
  std::unique_ptr<CancelSender> take_attempt();
  void notify();
  void set_notifier(std::function<void(const AuthView&)> notifier);
  // The next sign-in generation.
  std::uint64_t next_generation() { return generations_.fetch_add(1); }

  // The renewal's part (auth::session::renew).
  AsyncLock& renew_lock() { return renew_lock_; }
  struct RenewalStart {
    std::uint64_t generation = 0;
    std::string refresh_token;
  };
  // Under the Auth lock: signed out gives none; a stale token that is no
  // longer the current one gives the current one; else what the request needs.
  std::variant<std::monostate, std::string, RenewalStart> begin_renewal(
      const std::optional<std::string>& stale);
  // Signed out gives none; signed in, a copy of the ID token if there is one.
  std::optional<std::optional<std::string>> id_token_while_signed_in();
  // Stores renewed tokens for that generation only; false when the session
  // has moved on. A new refresh token is kept on the store line, after a
  // check that the generation still stands.
  bool store_renewal(std::uint64_t generation, std::string id_token, std::string refresh_token,
                     std::uint64_t lifetime_seconds);

  const std::string& project_id() const { return parts_.project_id; }
  const ApiClient& api() const { return parts_.api; }
  const ProviderClient& provider() const { return parts_.provider; }
  const std::string& web_origin() const { return parts_.web_origin; }
  const std::shared_ptr<UrlOpener>& opener() const { return parts_.opener; }
  std::chrono::milliseconds sign_in_timeout() const { return parts_.sign_in_timeout; }
  std::chrono::milliseconds keyring_patience() const { return parts_.keyring_patience; }
  std::chrono::steady_clock::time_point now() const { return parts_.clock(); }
  StoreLine& store_line() { return store_line_; }

 private:
  AuthStatus status_of(const SessionState& state) const;
  // Signs the generation out under the lock; the uid whose credential goes.
  std::optional<std::string> take_session(std::uint64_t generation, std::optional<AuthNotice> notice);
  void log_forget(const IoStatus& removed);

  AuthParts parts_;
  platform::NamedLock<SessionState> state_;
  platform::NamedLock<std::unique_ptr<CancelSender>> attempt_;
  AsyncLock renew_lock_;
  std::atomic<std::uint64_t> generations_{0};
  std::atomic<std::uint64_t> views_{0};
  platform::NamedLock<std::shared_ptr<std::function<void(const AuthView&)>>> notifier_;
  // Last: it finishes the store calls handed over before the rest goes.
  StoreLine store_line_;
};

// Resumes the kept sign-in of the project, if there is one and nobody has
// signed in or out since the start, then reads the member's name.
asio::awaitable<void> resume(std::shared_ptr<Auth> auth);

// Trades the refresh token for a new ID token, one renewal at a time. With
// a stale token that is no longer the session's, or (without one) a token
// that is fresh, the current token is answered without a request.
asio::awaitable<Result<std::string, CallError>> renew(std::shared_ptr<Auth> auth,
                                                      std::optional<std::string> stale);

}  // namespace session

}  // namespace tessary::auth
