/*
 * Queues sim requests in memory and posts them to the service from a background thread. enqueue
 * adds a request and wakes the thread; thread_loop calls send, which drops expired entries and
 * posts the signed-in member's requests one by one. The answer decides what follows: complete
 * removes the entry, while back_off keeps it and makes the whole queue wait. They share one locked
 * state, and send copies a request out of it before posting, so new ones can arrive during a slow
 * call.
 */
#include "sync/chat/requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace tessary::sync::requests {

namespace {

// A request made at 1,000 expires at 87,400 exactly. A negative time counts as 0. Testing now >=
// at first keeps the unsigned subtraction from wrapping round to a huge age when the request's
// time lies ahead of the clock.
bool expired(std::int64_t requested_at, std::uint64_t now) {
  const std::uint64_t at = requested_at < 0 ? 0 : static_cast<std::uint64_t>(requested_at);
  return now >= at && now - at >= kLifetimeSeconds;
}

// A 409 counts as delivered too, so the request leaves the queue without a notification.
bool is_sent(std::uint16_t status) { return (status >= 200 && status <= 299) || status == 409; }

// These answers keep the request queued and start a wait; a status neither sent nor busy, such as
// 400, makes send drop the request as Refused.
bool is_busy(std::uint16_t status) { return status == 429 || status >= 500; }

auth::ApiRequest post(const QueuedRequest& request) {
  return auth::ApiRequest{.path = std::string(kPath),
                          .body = request.body,
                          .desktop_version = std::nullopt,
                          .timeout = kCallTimeout,
                          .method = auth::Method::Post};
}

}  // namespace

std::string_view outcome_text(RequestOutcome outcome) {
  switch (outcome) {
    case RequestOutcome::Sent:
      return "Sent";
    case RequestOutcome::Refused:
      return "Refused";
    case RequestOutcome::Expired:
      return "Expired";
  }
  return "Refused";
}

std::uint64_t system_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

RequestsQueue::RequestsQueue(QueueParts parts) : parts_(std::move(parts)) {}

RequestsQueue::State RequestsQueue::snapshot() { return *state_.lock(); }

// The flag is set under the lock that the waiter holds while testing it, so a wake-up cannot fall
// between that test and the sleep and be lost.
void RequestsQueue::wake() {
  state_.lock()->woken = true;
  wake_.notify_all();
}

void enqueue(RequestsQueue& queue, std::string uid, const sim_kind::SimRequest& request) {
  // The cap on requested_at keeps a huge value from turning negative in the cast, which expired
  // would read as 1970.
  QueuedRequest queued{
      .uid = std::move(uid),
      .request_id = request.request_id,
      .body =
          sim_kind::request_body(request.payload, request.request_id, request.requester, request.from_saved),
      .target_name = request.payload.name,
      .requested_at = static_cast<std::int64_t>(
          std::min<std::uint64_t>(request.payload.requested_at, std::numeric_limits<std::int64_t>::max())),
  };
  log::info(kLogTarget, "sim request {} heard", queued.request_id);
  {
    auto state = queue.state_.lock();
    state->requests.push_back(std::move(queued));
    state->woken = true;
  }
  queue.wake_.notify_all();
}

void send(RequestsQueue& queue, const std::optional<std::string>& uid) {
  // A member's request that was not sent for want of a sign-in is not tried
  // again in the same call.
  std::vector<std::string> tried;
  // Each pass drops one expired entry or posts one request. The lock is let go before complete and
  // back_off, which take it themselves.
  for (;;) {
    std::optional<std::string> old_id;
    std::optional<QueuedRequest> request;
    {
      auto state = queue.state_.lock();
      const Instant now = queue.parts_.monotonic();
      const std::uint64_t unix_now = queue.parts_.unix_now();
      // Old requests go even while the queue waits.
      auto old = std::find_if(state->requests.begin(), state->requests.end(),
                              [&](const QueuedRequest& r) { return expired(r.requested_at, unix_now); });
      if (old != state->requests.end()) {
        old_id = old->request_id;
      } else {
        if (state->wait_until && now < *state->wait_until) return;
        if (state->requests.empty() || !uid) return;
        auto next = std::find_if(state->requests.begin(), state->requests.end(), [&](const QueuedRequest& r) {
          return r.uid == *uid && std::find(tried.begin(), tried.end(), r.request_id) == tried.end();
        });
        if (next == state->requests.end()) return;
        tried.push_back(next->request_id);
        // A copy, because the lock is free during the call and an enqueue meanwhile may move the
        // vector's elements.
        request = *next;
      }
    }
    if (old_id) {
      complete(queue, *old_id, RequestOutcome::Expired);
      continue;
    }

    Result<auth::ApiAnswer, auth::CallFailure> answer =
        queue.parts_.api->request(request->uid, post(*request));
    if (!answer) {
      // Nobody, or another member, is signed in: the request waits for its
      // member.
      if (!answer.error()) continue;
      back_off(queue, std::nullopt, queue.parts_.monotonic());
      return;
    }
    if (is_sent(answer->status)) {
      // This also ends the run of failures, since back_off reads attempts only while wait_until is
      // set.
      queue.state_.lock()->wait_until.reset();
      complete(queue, request->request_id, RequestOutcome::Sent);
    } else if (is_busy(answer->status)) {
      back_off(queue, answer->retry_after, queue.parts_.monotonic());
      return;
    } else {
      log::info(kLogTarget, "the API refused sim request {}: {} {}", request->request_id, answer->status,
                answer->code);
      complete(queue, request->request_id, RequestOutcome::Refused);
    }
  }
}

void complete(RequestsQueue& queue, std::string_view request_id, RequestOutcome outcome) {
  std::optional<QueuedRequest> removed;
  {
    auto state = queue.state_.lock();
    auto found = std::find_if(state->requests.begin(), state->requests.end(),
                              [&](const QueuedRequest& r) { return r.request_id == request_id; });
    // An id already gone is not logged, shown or reported, so a queued entry reaches the done
    // callback once at most.
    if (found == state->requests.end()) return;
    removed = std::move(*found);
    state->requests.erase(found);
  }
  if (outcome == RequestOutcome::Sent) {
    log::info(kLogTarget, "sim request {} sent", removed->request_id);
  } else {
    log::info(kLogTarget, "sim request {} could not be sent: {}", removed->request_id, outcome_text(outcome));
    if (queue.parts_.notifier)
      queue.parts_.notifier->show_notification(
          fmt::format("Couldn't send the sim request for {}", removed->target_name));
  }
  if (queue.parts_.done) queue.parts_.done(removed->request_id);
}

// With a wait set and attempts at 2, the delay is asked for 2 failures and attempts becomes 3;
// with no wait set, it is asked for 0 and attempts becomes 1.
void back_off(RequestsQueue& queue, std::optional<std::chrono::seconds> service_wait, Instant now) {
  std::chrono::nanoseconds delay;
  {
    auto state = queue.state_.lock();
    // A success, which clears the wait, starts the schedule afresh.
    const std::uint32_t failures = state->wait_until ? state->attempts : 0;
    delay = backoff::delay(failures, service_wait, queue.parts_.random_byte);
    state->wait_until = backoff::end_of_wait(now, delay);
    state->attempts = failures + 1;
  }
  log::info(kLogTarget, "Tessary could not be reached, so sim requests wait {}", backoff::wait_text(delay));
}

void retry_now(RequestsQueue& queue) {
  {
    auto state = queue.state_.lock();
    // Set to the present rather than cleared, as back_off would take a cleared wait for a success
    // and begin its schedule again.
    if (state->wait_until) state->wait_until = queue.parts_.monotonic();
    state->woken = true;
  }
  queue.wake_.notify_all();
}

void thread_loop(const ThreadParts& parts, std::stop_token stop) {
  RequestsQueue& queue = *parts.queue;
  // A stop has to wake the thread, which sleeps without a time limit while the queue is empty.
  std::stop_callback on_stop(stop, [&queue] { queue.wake(); });
  while (!stop.stop_requested()) {
    bool queued = false;
    {
      auto state = queue.state_.lock();
      queued = !state->requests.empty();
      // Cleared before the send, not after: a request queued during the call sets it again, and
      // the wait below then returns at once.
      state->woken = false;
    }
    if (queued) {
      // Self-update's hold waits for this send; other rounds do not.
      platform::work::RoundGuard round = parts.gate->enter();
      send(queue, parts.sign_in->current_uid());
    }
    auto state = queue.state_.lock();
    const auto woken = [&] { return state->woken || stop.stop_requested(); };
    // An empty queue holds nothing to send or to expire until enqueue wakes
    // the thread, so it sleeps until then: a look every second would only
    // wake the player's machine for nothing.
    if (state->requests.empty())
      queue.wake_.wait(state.native(), woken);
    else
      platform::clock::wait_for(queue.wake_, state.native(), parts.look_every, woken);
  }
}

void start_thread(ThreadParts parts) {
  // The thread owns the parts, and so a share of the queue, and runs with the default stop token,
  // which never asks it to stop.
  IoStatus started =
      platform::try_spawn_named(kThreadName, [parts = std::move(parts)] { thread_loop(parts); });
  if (!started) platform::fatal(fmt::format("{}: {}", kThreadFatal, started.error().message));
}

}  // namespace tessary::sync::requests
