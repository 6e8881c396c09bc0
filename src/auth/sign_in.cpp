#include "auth/sign_in.h"

#include <curl/curl.h>
#include <sodium.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>

#include "auth/completion.h"
#include "auth/wire.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/random.h"

namespace tessary::auth {

namespace {

constexpr std::string_view kTarget = "tessary_lib::auth::session";

std::string base64url(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string random_text() {
  std::array<std::uint8_t, 32> bytes{};
  // The system's random source does not fail for 32 bytes once the pool is
  // ready; if it ever did, no attempt could be told apart from another.
  if (!platform::random_bytes(bytes)) platform::fatal("the system's random source answers");
  return base64url(bytes.data(), bytes.size());
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

std::string code_challenge(std::string_view code_verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(code_verifier.data()),
                     code_verifier.size());
  return base64url(digest.data(), digest.size());
}

Pkce new_pkce() {
  Pkce pkce{random_text(), random_text(), {}};
  pkce.code_challenge = code_challenge(pkce.code_verifier);
  return pkce;
}

std::string sign_in_url(std::string_view web_origin, std::string_view redirect_uri, std::string_view state,
                        std::string_view challenge) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(web_origin).c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, "/desktop/sign-in", 0) != CURLUE_OK)
    platform::fatal("the configuration's webOrigin is a URL");
  std::string query;
  char* own = nullptr;
  if (curl_url_get(url.get(), CURLUPART_QUERY, &own, 0) == CURLUE_OK && own != nullptr) {
    query = own;
    curl_free(own);
  }
  const std::pair<std::string, std::string> pairs[] = {
      {"redirect_uri", std::string(redirect_uri)},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
  };
  if (!query.empty()) query += '&';
  query += wire::form_encode(pairs);
  // The query goes on as written: libcurl would lower-case its escapes.
  std::string fragment;
  char* own_fragment = nullptr;
  if (curl_url_get(url.get(), CURLUPART_FRAGMENT, &own_fragment, 0) == CURLUE_OK && own_fragment != nullptr) {
    fragment = own_fragment;
    curl_free(own_fragment);
  }
  char* whole = nullptr;
  if (curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &whole, 0) != CURLUE_OK || whole == nullptr)
    platform::fatal("the configuration's webOrigin is a URL");
  std::string out = whole;
  curl_free(whole);
  out += "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

namespace session {

namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// (A payload beside the error: this Asio cannot build a channel of the
// error alone.)
using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// The attempt's cancel signal: one wake, by a send or by the sending end
// being dropped; only a send counts as a cancel.
struct CancelSignal {
  explicit CancelSignal(asio::any_io_executor executor) : wake(std::move(executor), 1) {}
  Channel wake;
  std::atomic<bool> sent{false};
  std::atomic<bool> woken{false};
};

class Sender final : public CancelSender {
 public:
  explicit Sender(std::shared_ptr<CancelSignal> signal) : signal_(std::move(signal)) {}
  ~Sender() override { wake(false); }
  void send() override { wake(true); }

 private:
  void wake(bool sent) {
    if (done_) return;
    done_ = true;
    if (sent) signal_->sent = true;
    signal_->woken = true;
    signal_->wake.try_send(asio::error_code(), sent);
  }
  std::shared_ptr<CancelSignal> signal_;
  bool done_ = false;
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(kTuple);
}

// The work's result, or none when the cancel signal woke first. The signal is
// looked at first: one ready at the same moment as the work wins.
template <typename T>
asio::awaitable<std::optional<T>> unless_cancelled(CancelSignal& signal, asio::awaitable<T> work) {
  if (signal.woken) co_return std::nullopt;
  auto first = co_await (signal.wake.async_receive(kTuple) || std::move(work));
  if (first.index() == 0 || signal.woken) co_return std::nullopt;
  co_return std::move(std::get<1>(first));
}

loopback::PageOutcome page_for(AuthNotice notice) {
  switch (notice) {
    case AuthNotice::Unreachable:
      return loopback::PageOutcome::Unreachable;
    case AuthNotice::SessionEnded:
      return loopback::PageOutcome::SignedOut;
    default:
      return loopback::PageOutcome::Failed;
  }
}

// From the listener to the completion (steps that may end the attempt with a
// notice); the completed sign-in, or the notice.
struct Reached {
  std::optional<CompletedSignIn> completed;
  std::shared_ptr<asio::ip::tcp::socket> browser;
  AuthNotice notice = AuthNotice::Failed;
};

asio::awaitable<Reached> reach(std::shared_ptr<Auth> auth, CancelSignal& signal,
                               std::optional<loopback::Listener>& listener, loopback::Limits limits) {
  Reached out;
  Pkce pkce = new_pkce();
  Result<loopback::Listener, std::string> opened =
      loopback::open_listener(co_await asio::this_coro::executor);
  if (!opened) {
    log::warn(kTarget, "sign-in could not listen for the browser: {}", opened.error());
    co_return out;
  }
  listener.emplace(std::move(*opened));
  std::string url = sign_in_url(auth->web_origin(), listener->redirect_uri, pkce.state, pkce.code_challenge);
  if (!auth->opener()) {
    log::warn(kTarget, "sign-in could not open the browser: {}", "no browser is known");
    co_return out;
  }
  Status<std::string> shown = co_await auth->opener()->open(std::move(url));
  if (!shown) {
    log::warn(kTarget, "sign-in could not open the browser: {}", shown.error());
    co_return out;
  }

  auto timeout = auth->sign_in_timeout();
  // Named before they are awaited (g++ 12 destroys temporaries inside a
  // co_await twice).
  auto waiting = loopback::wait_for_callback(*listener, pkce.state, limits) || sleep_for(timeout);
  auto called = co_await unless_cancelled(signal, std::move(waiting));
  if (!called) {
    log::info(kTarget, "sign-in cancelled in the app");
    out.notice = AuthNotice::Cancelled;
    co_return out;
  }
  if (called->index() == 1) {
    log::info(kTarget, "sign-in timed out");
    out.notice = AuthNotice::TimedOut;
    co_return out;
  }
  loopback::Received received = std::move(std::get<0>(*called));
  if (received.callback.kind == loopback::Callback::Kind::Refusal) {
    log::info(kTarget, "sign-in was cancelled in the browser");
    co_await loopback::answer_browser(received.connection, loopback::PageOutcome::Cancelled, limits);
    out.notice = AuthNotice::Cancelled;
    co_return out;
  }

  auto completing = complete_sign_in(auth->api(), auth->provider(), std::move(received.callback.code),
                                     std::move(pkce.code_verifier), listener->redirect_uri);
  auto completed = co_await unless_cancelled(signal, std::move(completing));
  if (!completed) {
    log::info(kTarget, "sign-in cancelled in the app");
    co_await loopback::answer_browser(received.connection, loopback::PageOutcome::Cancelled, limits);
    out.notice = AuthNotice::Cancelled;
    co_return out;
  }
  if (!*completed) {
    co_await loopback::answer_browser(received.connection, page_for(completed->error()), limits);
    out.notice = completed->error();
    co_return out;
  }
  out.completed = std::move(**completed);
  out.browser = std::move(received.connection);
  co_return out;
}

// The attempt's end: its cancel signal leaves the slot (a cancel after this
// finds nothing), then the state is set and told.
AuthStatus finish(Auth& auth, SessionState state) {
  auth.take_attempt().reset();  // dropping it wakes nobody that still waits
  auth.set_signed_in(std::move(state));
  return auth.status();
}

asio::awaitable<AuthStatus> cancelled(Auth& auth, std::shared_ptr<asio::ip::tcp::socket> browser,
                                      loopback::Limits limits) {
  log::info(kTarget, "sign-in cancelled in the app");
  co_await loopback::answer_browser(std::move(browser), loopback::PageOutcome::Cancelled, limits);
  co_return finish(auth, SignedOut{AuthNotice::Cancelled});
}

}  // namespace

asio::awaitable<AuthStatus> sign_in(std::shared_ptr<Auth> auth, loopback::Limits limits) {
  if (!auth->begin_attempt()) co_return auth->status();
  // The cancel signal is in its slot before anyone hears of the attempt, so
  // a Cancel pressed as soon as the screens show it finds it; it stays there
  // until the attempt ends, so that a Cancel pressed while the keyring asks
  // for its password still ends it.
  auto signal = std::make_shared<CancelSignal>(co_await asio::this_coro::executor);
  auth->put_attempt(std::make_unique<Sender>(signal));
  auth->notify();
  log::info(kTarget, "sign-in started");

  std::optional<loopback::Listener> listener;
  Reached reached = co_await reach(auth, *signal, listener, limits);

  if (listener) {
    asio::error_code ignored;
    listener->acceptor.close(ignored);
  }
  if (!reached.completed) co_return finish(*auth, SignedOut{reached.notice});
  if (signal->woken) {
    auto ending = cancelled(*auth, std::move(reached.browser), limits);
    co_return co_await std::move(ending);
  }

  // A keep the attempt stops waiting for (a cancel, or a keyring that does
  // not answer) is undone once the keyring answers: a later start must not
  // sign in after the player saw the sign-in fail.
  const std::string uid = reached.completed->uid;
  auto keeping = auth->keep(*reached.completed);
  auto kept = co_await unless_cancelled(*signal, std::move(keeping));
  if (!kept) {
    auth->forget_kept(uid);
    auto ending = cancelled(*auth, std::move(reached.browser), limits);
    co_return co_await std::move(ending);
  }
  if (!*kept || !**kept) {
    if (!*kept) auth->forget_kept(uid);
    log::warn(kTarget, "the sign-in could not be kept: {}",
              *kept ? std::string_view((*kept)->error().message) : kKeyringSilent);
    co_await loopback::answer_browser(reached.browser, loopback::PageOutcome::Failed, limits);
    // The screens say why, when the cause is one the player can do something
    // about: there is no keyring to keep the sign-in in.
    std::optional<AuthReason> reason;
    if (*kept && (*kept)->error().kind == IoErrorKind::NotFound) reason = AuthReason::NoKeyring;
    co_return finish(*auth, SignedOut{AuthNotice::Failed, reason});
  }
  // The slot is emptied before the outcome is decided: a cancel sent before
  // this is seen here, one after it finds nothing.
  auth->take_attempt().reset();
  if (signal->sent) {
    auth->forget_kept(uid);
    auto ending = cancelled(*auth, std::move(reached.browser), limits);
    co_return co_await std::move(ending);
  }
  co_await loopback::answer_browser(reached.browser, loopback::PageOutcome::SignedIn, limits);
  log::info(kTarget, "signed in");
  auth->set_signed_in(auth->record_of(std::move(*reached.completed)));
  co_return auth->status();
}

}  // namespace session

}  // namespace tessary::auth
