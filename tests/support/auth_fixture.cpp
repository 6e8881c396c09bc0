/*
 * Keeps credentials in a mutex-guarded map and wires a sign-in session to that store, a test clock
 * and loopback doubles. The four credential calls, list, read, write and remove, pass through one
 * gate that can block them and logs them. The test's own controls take the same mutex but skip the
 * gate, so they work while a call is held and leave no log entry. Failure switches are read after
 * the gate, so one flipped during a hold decides how the held call ends.
 */
#include "support/auth_fixture.h"

#include <algorithm>

#include "auth/clients.h"

namespace tessary::test {

// The caller must already own the lock. Waiting gives it up, which lets release() and the other
// controls in, and it is owned again on return.
void SharedStore::gate(std::unique_lock<std::mutex>& lock, std::string call) {
  ++waiting_;
  // Wakes await_held_call(). With no hold, the count rises and falls under one lock, so that
  // waiter never sees it.
  cv_.notify_all();
  cv_.wait(lock, [this] { return !held_; });
  --waiting_;
  // Logged only once let through: a held call is not yet in calls(), while one that goes on to
  // fail is.
  calls_.push_back(std::move(call));
}

IoResult<std::vector<std::string>> SharedStore::list(std::string_view prefix) {
  std::unique_lock lock(mutex_);
  gate(lock, "list " + std::string(prefix));
  if (fail_lists_) return fail(IoError{IoErrorKind::Other, "no keyring (Secret Service) is running", {}});
  // The set sorts the names and lists a target once even if it is both vanishing and kept.
  std::set<std::string> names(vanishing_.begin(), vanishing_.end());
  for (const auto& [name, blob] : kept_) names.insert(name);
  std::vector<std::string> listed;
  for (const std::string& name : names)
    if (std::string_view(name).starts_with(prefix)) listed.push_back(name);
  return listed;
}

IoResult<std::optional<std::string>> SharedStore::read(std::string_view target) {
  std::unique_lock lock(mutex_);
  gate(lock, "read " + std::string(target));
  if (fail_reads_) return fail(IoError{IoErrorKind::Other, "the keyring is locked", {}});
  auto it = kept_.find(std::string(target));
  // A missing target is a success holding nothing, distinct from the error above; a vanishing name
  // that was never kept ends here.
  if (it == kept_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

IoStatus SharedStore::write(std::string_view target, std::string_view blob) {
  std::unique_lock lock(mutex_);
  gate(lock, "write " + std::string(target));
  if (fail_writes_) return fail(IoError{IoErrorKind::Other, "the keyring is locked", {}});
  // Differs from the failure above by its kind, NotFound instead of Other; with both switches on,
  // the one above wins.
  if (lack_keyring_)
    return fail(IoError{IoErrorKind::NotFound, "no keyring (Secret Service) is running", {}});
  kept_[std::string(target)] = std::string(blob);
  return ok_unit;
}

IoStatus SharedStore::remove(std::string_view target) {
  std::unique_lock lock(mutex_);
  gate(lock, "remove " + std::string(target));
  if (fail_removes_) return fail(IoError{IoErrorKind::Other, "the keyring is locked", {}});
  // Removing an absent target also succeeds.
  kept_.erase(std::string(target));
  return ok_unit;
}

void SharedStore::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void SharedStore::release() {
  {
    // The inner scope frees the mutex before the notify, so woken calls need not wait for this
    // thread.
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

void SharedStore::await_held_call() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return waiting_ > 0; });
}

std::optional<std::string> SharedStore::kept(const std::string& target) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(target);
  if (it == kept_.end()) return std::nullopt;
  return it->second;
}

void SharedStore::keep(const std::string& target, const std::string& blob) {
  std::lock_guard lock(mutex_);
  kept_[target] = blob;
}

std::vector<std::string> SharedStore::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SharedStore::fail_writes(bool failing) {
  std::lock_guard lock(mutex_);
  fail_writes_ = failing;
}

void SharedStore::lack_keyring(bool lacking) {
  std::lock_guard lock(mutex_);
  lack_keyring_ = lacking;
}

void SharedStore::fail_lists(bool failing) {
  std::lock_guard lock(mutex_);
  fail_lists_ = failing;
}

void SharedStore::fail_reads(bool failing) {
  std::lock_guard lock(mutex_);
  fail_reads_ = failing;
}

void SharedStore::add_vanishing(const std::string& target) {
  std::lock_guard lock(mutex_);
  vanishing_.insert(target);
}

void SharedStore::fail_removes(bool failing) {
  std::lock_guard lock(mutex_);
  fail_removes_ = failing;
}

// Members are built in declaration order, options first, so what follows reads options and not the
// moved-from opts.
AuthFixture::AuthFixture(AuthFixtureOptions opts)
    : options(std::move(opts)),
      provider(issuer, options.api_key),
      service(issuer),
      http(std::make_shared<platform::http::Client>(platform::http::Options{.timeout = options.timeout})) {
  auth::session::AuthParts parts{
      .project_id = options.project_id,
      .provider = auth::firebase::new_client(http, options.api_key, {provider.base(), provider.base()}),
      .api = auth::api::new_client(http, service.base_url()),
      .web_origin = options.web_origin,
      .store = store,
      .opener = options.opener,
      .clock = [clock = clock] { return clock->now(); },
      .sign_in_timeout = options.sign_in_timeout,
      .keyring_patience = options.keyring_patience,
  };
  auth = std::make_shared<auth::session::Auth>(std::move(parts));
  auth->set_notifier([this](const auth::AuthView& view) {
    std::lock_guard lock(notified_mutex);
    notified.push_back(view);
  });
}

AuthFixture::~AuthFixture() {
  // A call still held would otherwise wait forever, so the hold is lifted before the session is
  // let go.
  store->release();
  auth.reset();
}

std::vector<auth::AuthView> AuthFixture::views() {
  std::lock_guard lock(notified_mutex);
  return notified;
}

std::string AuthFixture::target(const std::string& uid) const {
  return auth::session::target_name(options.project_id, uid);
}

std::uint64_t AuthFixture::sign_in(const std::string& uid, std::optional<std::string> name,
                                   bool with_id_token) {
  std::string refresh = issuer->refresh_token_for(uid);
  store->keep(target(uid), refresh);
  auth::session::SignedInRecord record{.uid = uid, .refresh_token = refresh, .display_name = std::move(name)};
  if (with_id_token) {
    record.id_token = issuer->id_token_for(uid);
    // Measured on the test's clock: advancing it by 3600 seconds reaches the expiry.
    record.expiry = clock->now() + std::chrono::seconds(3600);
  }
  record.generation = auth->next_generation();
  // Copied out first, since the record is moved away on the next line.
  std::uint64_t generation = record.generation;
  auth->set_signed_in(std::move(record));
  return generation;
}

}  // namespace tessary::test
