#pragma once
// A sign-in session wired to the loopback doubles of the service and the
// identity provider, for the tests of the session and of its callers:
//
//   test::AuthFixture f;
//   f.sign_in("uid-1", "Ada");                 // kept, no ID token yet
//   auto call = auth::make_api_call(f.runtime, f.auth);
//   f.service.script("POST", "/v1/sync/addon", test::Reply::json(200, "{}"));
//
// Its clock moves only when told, and its credential store can be held so
// that every store call waits until the test lets it go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/session.h"
#include "platform/http.h"
#include "platform/runtime.h"
#include "support/doubles/service_doubles.h"

namespace tessary::test {

// The session's monotonic clock, moved only by the test.
class SessionClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(offset_.load()));
  }
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

 private:
  // Far from the clock's epoch, so that "now minus a margin" stays positive.
  std::atomic<std::int64_t> offset_{std::chrono::nanoseconds(std::chrono::hours(24 * 365)).count()};
};

// A thread-safe credential store in memory that records what was asked of
// it, fails on demand and can hold every call until released.
class SharedStore final : public auth::session::CredentialStore {
 public:
  IoResult<std::vector<std::string>> list(std::string_view prefix) override;
  IoResult<std::optional<std::string>> read(std::string_view target) override;
  IoStatus write(std::string_view target, std::string_view blob) override;
  IoStatus remove(std::string_view target) override;

  void hold();
  void release();
  // Waits until a call is waiting on the hold.
  void await_held_call();
  std::optional<std::string> kept(const std::string& target);
  void keep(const std::string& target, const std::string& blob);
  std::vector<std::string> calls();  // "write <target>", "remove <target>", …
  void fail_writes(bool fail);
  // Writes fail as they do with no keyring to keep anything in.
  void lack_keyring(bool lacking);
  void fail_removes(bool fail);
  void fail_lists(bool fail);
  void fail_reads(bool fail);
  // Listed, but gone by the time it is read.
  void add_vanishing(const std::string& target);

 private:
  void gate(std::unique_lock<std::mutex>& lock, std::string call);

  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  int waiting_ = 0;
  bool fail_writes_ = false;
  bool lack_keyring_ = false;
  bool fail_removes_ = false;
  bool fail_lists_ = false;
  bool fail_reads_ = false;
  std::set<std::string> vanishing_;
  std::map<std::string, std::string> kept_;
  std::vector<std::string> calls_;
};

struct AuthFixtureOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
  std::string api_key = "test-key";
  std::string project_id = "test-project";
  std::shared_ptr<auth::session::UrlOpener> opener{};
  std::chrono::milliseconds sign_in_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds keyring_patience = auth::session::kKeyringPatience;
  std::string web_origin = "http://127.0.0.1:1";
  // Shared with doubles the test makes itself (the web origin's page).
  std::shared_ptr<Issuer> issuer{};
};

class AuthFixture {
 public:
  explicit AuthFixture(AuthFixtureOptions options = {});
  ~AuthFixture();

  // Signs the member in as a resumed sign-in would: a refresh token the
  // provider knows, kept in the store; with an ID token when asked, fresh for
  // the provider's lifetime.
  std::uint64_t sign_in(const std::string& uid, std::optional<std::string> name = std::nullopt,
                        bool with_id_token = false);
  std::string target(const std::string& uid) const;
  // How many renewals reached the provider.
  std::size_t renewals() const { return provider.count("/v1/token"); }

  AuthFixtureOptions options;
  // Declared first: everything that posts to the runtime goes before it.
  platform::runtime::Runtime runtime;
  std::shared_ptr<Issuer> issuer = options.issuer ? options.issuer : std::make_shared<Issuer>();
  ProviderDouble provider;
  ServiceDouble service;
  std::shared_ptr<platform::http::Client> http;
  std::shared_ptr<SessionClock> clock = std::make_shared<SessionClock>();
  std::shared_ptr<SharedStore> store = std::make_shared<SharedStore>();
  std::vector<auth::AuthView> notified;  // guarded by notified_mutex
  std::mutex notified_mutex;
  std::shared_ptr<auth::session::Auth> auth;

  std::vector<auth::AuthView> views();
};

}  // namespace tessary::test
