#pragma once
// The sim requests' queue. Every sim request heard in the chat log or found
// in the addon's saved data waits here, in memory only, until the thread
// "requests" has sent it to the service, the service has refused it, or it
// has grown a day old. Requests are sent only for the member who was signed
// in when they were heard; while the service cannot be reached the whole
// queue waits on a growing back-off, which the network's return ends early.
// A request that leaves the queue unsent is shown to the player as a
// notification, and every request that leaves it, however, is handed to the
// done callback so that the chat log never sends it twice.
//
// Lock order: the work gate before "the requests' queue"; the queue's lock
// is never held across the service call, the notification or the done
// callback.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "auth/frame.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/notifier.h"
#include "platform/work.h"
#include "sync/chat/sim_kind.h"
#include "sync/state/jitter.h"
#include "sync/upload/backoff.h"

namespace tessary::sync::requests {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::requests";
inline constexpr const char* kLockName = "the requests' queue";
inline constexpr const char* kThreadName = "requests";
inline constexpr std::string_view kThreadFatal = "the requests' thread starts";

// The service's endpoint, and the longest a call to it may take.
inline constexpr std::string_view kPath = "/v1/sims/requests";
inline constexpr std::chrono::seconds kCallTimeout{160};
// A request this many seconds old is no longer worth a sim.
inline constexpr std::uint64_t kLifetimeSeconds = 86'400;
// How often the thread looks at the queue when nothing wakes it.
inline constexpr std::chrono::milliseconds kLookEvery{1'000};

using Instant = backoff::Instant;

struct QueuedRequest {
  std::string uid;  // the member signed in when the request was heard
  std::string request_id;
  std::string body;               // compact JSON, as sent
  std::string target_name;        // the character the sim is for
  std::int64_t requested_at = 0;  // Unix seconds
  bool operator==(const QueuedRequest&) const = default;
};

enum class RequestOutcome { Sent, Refused, Expired };

// "Sent", "Refused", "Expired".
std::string_view outcome_text(RequestOutcome outcome);

// Given the id of every request that leaves the queue, whatever the outcome.
using DoneCallback = std::function<void(const std::string& request_id)>;
using MonotonicClock = std::function<Instant()>;
// Whole seconds since 1970, 0 before it.
using UnixClock = std::function<std::uint64_t()>;

// The system clock in whole Unix seconds; 0 when it stands before 1970.
std::uint64_t system_unix_now();

struct ThreadParts;

struct QueueParts {
  std::shared_ptr<auth::ApiCall> api;
  std::shared_ptr<platform::notifier::Notifier> notifier;
  DoneCallback done;
  RandomByte random_byte = system_random_byte;
  MonotonicClock monotonic = [] { return platform::clock::now(); };
  UnixClock unix_now = system_unix_now;
};

class RequestsQueue {
 public:
  struct State {
    std::vector<QueuedRequest> requests;  // in arrival order
    std::uint32_t attempts = 0;           // failed tries in the present run of failures
    std::optional<Instant> wait_until;    // nothing is sent before it
    // A wake-up the thread has not looked at yet; a new queue has never been
    // looked at.
    bool woken = true;
  };

  explicit RequestsQueue(QueueParts parts);
  RequestsQueue(const RequestsQueue&) = delete;
  RequestsQueue& operator=(const RequestsQueue&) = delete;

  // A copy of the state, for diagnostics and tests.
  State snapshot();

 private:
  friend void enqueue(RequestsQueue&, std::string, const sim_kind::SimRequest&);
  friend void send(RequestsQueue&, const std::optional<std::string>&);
  friend void complete(RequestsQueue&, std::string_view, RequestOutcome);
  friend void back_off(RequestsQueue&, std::optional<std::chrono::seconds>, Instant);
  friend void retry_now(RequestsQueue&);
  friend void thread_loop(const ThreadParts&, std::stop_token);

  // Marks a wake-up and wakes every waiter.
  void wake();

  QueueParts parts_;
  platform::NamedLock<State> state_{kLockName};
  std::condition_variable wake_;
};

// Queues the request for the member signed in now and wakes the thread.
void enqueue(RequestsQueue& queue, std::string uid, const sim_kind::SimRequest& request);

// Sends what may be sent now for the member signed in now (none: nobody):
// drops the requests a day old, and, unless a wait holds, sends that
// member's requests one by one until the service fails or none is left.
void send(RequestsQueue& queue, const std::optional<std::string>& uid);

// Takes the request out of the queue; logs it, shows the player a request
// that was not sent, and hands its id to the done callback. An id that is not
// queued changes nothing.
void complete(RequestsQueue& queue, std::string_view request_id, RequestOutcome outcome);

// One failure more: the whole queue waits for the service's wait when it
// named one, else for the next step of the schedule.
void back_off(RequestsQueue& queue, std::optional<std::chrono::seconds> service_wait, Instant now);

// The network is back: a wait ends now (its run of failures goes on), and the
// thread looks at once.
void retry_now(RequestsQueue& queue);

struct ThreadParts {
  std::shared_ptr<RequestsQueue> queue;
  std::shared_ptr<auth::SignInProbe> sign_in;
  platform::work::WorkGate* gate = &platform::work::WorkGate::global();
  std::chrono::milliseconds look_every = kLookEvery;
};

// For ever (or until stopped): while requests are queued, one send inside
// the work gate for the member signed in now; then a wait of at most
// look_every, which enqueue and retry_now cut short. With nothing queued the
// wait lasts until enqueue, retry_now or the stop.
void thread_loop(const ThreadParts& parts, std::stop_token stop = {});

// Starts thread_loop on the thread "requests", never joined; a thread that
// cannot start is fatal.
void start_thread(ThreadParts parts);

}  // namespace tessary::sync::requests
