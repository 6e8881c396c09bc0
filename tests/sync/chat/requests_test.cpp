/*
 * Exercises the sim request queue against a loopback service, first by calling its free functions
 * directly and then through the background thread that drains it. QueueFixture builds the queue
 * with recording doubles for the API call, the notifier and the done callback, and feeds it clocks
 * and a random byte that move when a test sets them. Requests go in through enqueue; send then
 * posts, expires or holds them, and the tests read the result from the service's received
 * requests, the recorders, the queue's snapshot and the captured log. ThreadFixture adds the work
 * gate and the thread, so those tests poll for results instead of reading them at once.
 */
#include "sync/chat/requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/log.h"
#include "support/auth_fixture.h"
#include "support/log_print.h"

namespace tessary::sync::requests {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint64_t kNow = 1'700'000'000;  // the wall clock's start, Unix seconds
// Log checks match on this target, so a line logged under another target does not satisfy them.
constexpr const char* kTarget = "tessary_lib::sync::requests";

// Waits, for a while, until a condition holds; the threads' tests lean on it.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 20s) {
  // Measured on the real steady clock, not the fixture's hand-moved one, so the limit still runs
  // out when a test leaves its own clock standing.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    // Checked after a failed look, so the predicate runs at least once. The result is false on a
    // timeout, which is why callers wrap it in ASSERT_TRUE.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class RecordingNotifier final : public platform::notifier::Notifier {
 public:
  void show_notification(std::string_view text) override {
    // The callback is copied out under the lock and run after it is released. Called under the
    // lock, a callback that came back to this notifier would deadlock on the mutex.
    std::function<void()> during;
    {
      std::lock_guard hold(mutex_);
      shown_.emplace_back(text);
      during = during_;
    }
    if (during) during();
  }
  std::vector<std::string> shown() {
    std::lock_guard hold(mutex_);
    // Returned as a copy made under the lock, since the sending thread may add to the list while a
    // test compares it.
    return shown_;
  }
  // Runs inside every call, as the real notifier's own work would.
  void run_during(std::function<void()> during) {
    std::lock_guard hold(mutex_);
    during_ = std::move(during);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> shown_;
  std::function<void()> during_;
};

// The real call, with what was asked of it kept.
class RecordingApiCall final : public auth::ApiCall {
 public:
  explicit RecordingApiCall(std::shared_ptr<auth::ApiCall> inner) : inner_(std::move(inner)) {}

  Result<auth::ApiAnswer, auth::CallFailure> request(std::optional<std::string> uid,
                                                     auth::ApiRequest request) override {
    {
      // Recorded before the call is passed on, so a call that fails without reaching the service
      // still counts. The signed-out cases rely on this: two calls asked, none posted.
      std::lock_guard hold(mutex_);
      asked_.emplace_back(uid, request);
    }
    // Moving is fine here because the record above took its own copies.
    return inner_->request(std::move(uid), std::move(request));
  }
  void renew(const std::string& uid) override { inner_->renew(uid); }

  std::vector<std::pair<std::optional<std::string>, auth::ApiRequest>> asked() {
    std::lock_guard hold(mutex_);
    return asked_;
  }

 private:
  std::shared_ptr<auth::ApiCall> inner_;
  std::mutex mutex_;
  std::vector<std::pair<std::optional<std::string>, auth::ApiRequest>> asked_;
};

// A queue over the session's loopback doubles, with both clocks and the
// random byte in the test's hands.
struct QueueFixture {
  // The callbacks given to the queue capture this, so the fixture has to stay at one address for
  // as long as the queue may call them.
  QueueFixture() {
    api = std::make_shared<RecordingApiCall>(auth::make_api_call(auth.runtime, auth.auth));
    queue = std::make_shared<RequestsQueue>(QueueParts{
        .api = api,
        .notifier = notifier,
        .done =
            [this](const std::string& id) {
              // The done callback runs on whichever thread is sending, while done_ids reads from
              // the test's thread.
              std::lock_guard hold(mutex);
              done.push_back(id);
            },
        .random_byte =
            [this] {
              // Counted so that tests can tell a wait with a random spread, which draws one byte,
              // from a wait named by the service, which draws none.
              ++bytes_drawn;
              return byte.load();
            },
        .monotonic = [this] { return Instant(std::chrono::nanoseconds(monotonic.load())); },
        .unix_now = [this] { return unix_now.load(); },
    });
  }

  // Builds a request made at the given Unix second. The default is the fixture's starting clock,
  // so such a request has age zero and does not expire unless a test moves unix_now.
  static sim_kind::SimRequest sim(std::string id, std::string name = "Ana", std::uint64_t at = kNow) {
    sim_kind::SimRequest request;
    request.payload.requested_at = at;
    request.payload.name = std::move(name);
    request.request_id = std::move(id);
    request.requester = "Bo";
    return request;
  }
  // The expected body comes from the same builder the request type offers, so the tests check that
  // the queue posts those bytes unchanged and do not check the JSON layout itself.
  static std::string body_of(const sim_kind::SimRequest& request) {
    return sim_kind::request_body(request.payload, request.request_id, request.requester, request.from_saved);
  }

  // Reads the same counter as the queue's monotonic callback, so a wait's end can be compared
  // exactly, with no tolerance.
  Instant now() const { return Instant(std::chrono::nanoseconds(monotonic.load())); }
  // Moves the clock that waits are measured on and leaves unix_now alone. A test can therefore end
  // a wait without ageing a request, or age a request while a wait holds.
  void advance(std::chrono::nanoseconds by) { monotonic += by.count(); }

  // The ids of the requests that reached the service, in order.
  std::vector<std::string> posted() {
    std::vector<std::string> ids;
    // Other paths are skipped, so traffic from signing in does not disturb the order checked here.
    // A body that is not JSON throws and fails the test.
    for (const test::Received& r : auth.service.received())
      if (r.path == kPath) ids.push_back(nlohmann::json::parse(r.body)["requestId"].get<std::string>());
    return ids;
  }
  std::vector<std::string> done_ids() {
    std::lock_guard hold(mutex);
    return done;
  }
  std::vector<std::string> queued_ids() {
    std::vector<std::string> ids;
    for (const QueuedRequest& r : queue->snapshot().requests) ids.push_back(r.request_id);
    return ids;
  }

  test::AuthFixture auth;
  std::shared_ptr<RecordingApiCall> api;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  // Guards done; the counters and clocks below are atomics instead, because the queue's callbacks
  // read them from the sending thread.
  std::mutex mutex;
  std::vector<std::string> done;
  std::atomic<int> bytes_drawn{0};
  // 255 picks the top of each wait's spread and 0 its bottom.
  std::atomic<std::uint8_t> byte{255};
  std::atomic<std::int64_t> monotonic{std::chrono::nanoseconds(24h * 365).count()};
  std::atomic<std::uint64_t> unix_now{kNow};
  // Declared last so that the fixture lets go of it first, while the members its callbacks use are
  // still alive.
  std::shared_ptr<RequestsQueue> queue;
};

TEST(RequestsQueueTest, TheSignedInMembersRequestsAreSentAndAnothersKept) {
  QueueFixture f;
  log::Capture capture;
  f.auth.sign_in("uid-a", std::nullopt, true);
  // One scripted reply serves both posts.
  f.auth.service.script("POST", std::string(kPath), Reply::json(200, "{}"));
  const auto a1 = QueueFixture::sim("K00001", "Ana");
  const auto b1 = QueueFixture::sim("K00002", "Cy");
  const auto a2 = QueueFixture::sim("K00003", "Dee");
  enqueue(*f.queue, "uid-a", a1);
  enqueue(*f.queue, "uid-b", b1);
  enqueue(*f.queue, "uid-a", a2);

  // The other member's request sits between the two that match, so the round has to step over it
  // and go on, not stop there.
  send(*f.queue, "uid-a");

  EXPECT_THAT(f.posted(), ElementsAre("K00001", "K00003"));
  std::vector<test::Received> received = f.auth.service.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, QueueFixture::body_of(a1));
  EXPECT_EQ(received[1].body, QueueFixture::body_of(a2));
  EXPECT_EQ(received[0].header("content-type"), "application/json");
  // An absent header reads as an empty string here; the recorded call below confirms that no
  // desktop version was given.
  EXPECT_EQ(received[0].header("x-tessary-desktop-version"), "");
  // Another member's request must not even be offered to the API call: a recorded uid-b would fail
  // here though nothing of it reached the service.
  for (const auto& [uid, request] : f.api->asked()) {
    EXPECT_EQ(uid, "uid-a");
    EXPECT_EQ(request.path, "/v1/sims/requests");
    EXPECT_EQ(request.method, auth::Method::Post);
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(160'000));
    EXPECT_EQ(request.desktop_version, std::nullopt);
  }
  EXPECT_THAT(f.queued_ids(), ElementsAre("K00002"));
  EXPECT_THAT(f.done_ids(), ElementsAre("K00001", "K00003"));
  EXPECT_THAT(f.notifier->shown(), IsEmpty());
  const RequestsQueue::State state = f.queue->snapshot();
  EXPECT_EQ(state.attempts, 0u);
  EXPECT_EQ(state.wait_until, std::nullopt);
  // An exact match, so an extra line fails too. The three heard lines come before any sent line
  // because enqueue only queues and send does the posting.
  EXPECT_THAT(test::logged_lines(capture),
              ElementsAre("[INFO][tessary_lib::sync::requests] sim request K00001 heard",
                          "[INFO][tessary_lib::sync::requests] sim request K00002 heard",
                          "[INFO][tessary_lib::sync::requests] sim request K00003 heard",
                          "[INFO][tessary_lib::sync::requests] sim request K00001 sent",
                          "[INFO][tessary_lib::sync::requests] sim request K00003 sent"));
}

// Sorts each kind of answer into one of three fates: done quietly, done with a notification, or
// kept for a later try.
TEST(RequestsQueueTest, TheAnswerDecidesWhatBecomesOfTheRequest) {
  enum class Fate { Sent, Refused, Waits };
  struct Case {
    const char* name;
    Reply reply;
    Fate fate;
    // Expected text after the id in the refusal log line: the status, a space, then the service's
    // code. With no code the space stays, as in "403 ".
    std::string refusal_line = "";
  };
  // A 409 counts as sent, since the service already has the request. A redirect is a refusal,
  // while 429, the 5xx answers and a broken-off answer leave the request queued.
  const std::vector<Case> cases = {
      {"200", Reply::json(200, "{}"), Fate::Sent},
      {"201", Reply::json(201, ""), Fate::Sent},
      {"299", Reply::json(299, ""), Fate::Sent},
      {"409", Reply::json(409, test::service_refusal("already_exists")), Fate::Sent},
      {"404", Reply::json(404, test::service_refusal("not_found")), Fate::Refused, "404 not_found"},
      {"400", Reply::json(400, test::service_refusal("bad_request")), Fate::Refused, "400 bad_request"},
      {"403 without a code", Reply::json(403, "{}"), Fate::Refused, "403 "},
      {"302", Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}}, Fate::Refused, "302 "},
      {"429", Reply::json(429, ""), Fate::Waits},
      {"500", Reply::json(500, ""), Fate::Waits},
      {"503", Reply::json(503, test::service_refusal("unavailable")), Fate::Waits},
      // The answer breaks off: the service could not be reached.
      {"cut", Reply{.status = 200, .body = "{\"ok\":true}", .cut_after = 2}, Fate::Waits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so one case's wait or failure count cannot reach the next.
    QueueFixture f;
    log::Capture capture;
    f.auth.sign_in("uid-a", std::nullopt, true);
    f.auth.service.script("POST", std::string(kPath), c.reply);
    enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001", "Ana"));

    send(*f.queue, "uid-a");

    const RequestsQueue::State state = f.queue->snapshot();
    EXPECT_THAT(f.posted(), ElementsAre("K00001"));
    switch (c.fate) {
      case Fate::Sent:
        EXPECT_THAT(f.done_ids(), ElementsAre("K00001"));
        EXPECT_THAT(f.queued_ids(), IsEmpty());
        EXPECT_THAT(f.notifier->shown(), IsEmpty());
        EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, "sim request K00001 sent"));
        break;
      case Fate::Refused:
        // The done callback also fires for a refusal: it means the request has left the queue, not
        // that it was delivered.
        EXPECT_THAT(f.done_ids(), ElementsAre("K00001"));
        EXPECT_THAT(f.queued_ids(), IsEmpty());
        EXPECT_THAT(f.notifier->shown(), ElementsAre("Couldn't send the sim request for Ana"));
        EXPECT_TRUE(capture.contains(log::Level::Info, kTarget,
                                     "the API refused sim request K00001: " + c.refusal_line));
        EXPECT_TRUE(
            capture.contains(log::Level::Info, kTarget, "sim request K00001 could not be sent: Refused"));
        // A refusal is an answer about one request, so it starts no wait that would hold back the
        // others.
        EXPECT_EQ(state.wait_until, std::nullopt);
        break;
      case Fate::Waits:
        EXPECT_THAT(f.done_ids(), IsEmpty());
        EXPECT_THAT(f.queued_ids(), ElementsAre("K00001"));
        EXPECT_THAT(f.notifier->shown(), IsEmpty());
        // One failure counted, which the next unnamed wait uses to pick its step in the schedule.
        EXPECT_EQ(state.attempts, 1u);
        EXPECT_EQ(state.wait_until, f.now() + 5s);  // byte 255: the whole first step
        EXPECT_TRUE(capture.contains(log::Level::Info, kTarget,
                                     "Tessary could not be reached, so sim requests wait 5s"));
        break;
    }
  }
}

TEST(RequestsQueueTest, ARefusalIsShownAndTheNextRequestStillGoes) {
  QueueFixture f;
  log::Capture capture;
  f.auth.sign_in("uid-a", std::nullopt, true);
  // Replies are handed out one per post, in order: K00001 gets the 404 and K00002 the 200.
  f.auth.service.queue(
      "POST", std::string(kPath),
      {Reply::json(404, test::service_refusal("unknown_character")), Reply::json(200, "{}")});
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001", "Ana & <b>x</b>"));
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00002", "Bo"));

  send(*f.queue, "uid-a");

  EXPECT_THAT(f.posted(), ElementsAre("K00001", "K00002"));
  EXPECT_THAT(f.done_ids(), ElementsAre("K00001", "K00002"));
  // The name goes to the notifier as it was given, with the ampersand and tags unescaped.
  EXPECT_THAT(f.notifier->shown(), ElementsAre("Couldn't send the sim request for Ana & <b>x</b>"));
  // A subset check in no fixed order, so the heard lines may be there as well.
  EXPECT_THAT(
      test::logged_lines(capture),
      testing::IsSupersetOf({
          "[INFO][tessary_lib::sync::requests] the API refused sim request K00001: 404 unknown_character",
          "[INFO][tessary_lib::sync::requests] sim request K00001 could not be sent: Refused",
          "[INFO][tessary_lib::sync::requests] sim request K00002 sent",
      }));
}

TEST(RequestsQueueTest, ANamedWaitIsWaitedExactly) {
  QueueFixture f;
  log::Capture capture;
  f.auth.sign_in("uid-a", std::nullopt, true);
  f.auth.service.script("POST", std::string(kPath),
                        Reply{.status = 429, .body = "", .headers = {{"Retry-After", "30"}}});
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
  const Instant start = f.now();

  send(*f.queue, "uid-a");

  RequestsQueue::State state = f.queue->snapshot();
  EXPECT_EQ(state.wait_until, start + 30s);
  EXPECT_EQ(state.attempts, 1u);
  // A wait named by the service is used as it stands, so no random byte is drawn for it.
  EXPECT_EQ(f.bytes_drawn, 0);
  EXPECT_TRUE(
      capture.contains(log::Level::Info, kTarget, "Tessary could not be reached, so sim requests wait 30s"));

  // Replaces the 429, so a post that slipped out early would succeed and show up below.
  f.auth.service.script("POST", std::string(kPath), Reply::json(200, "{}"));
  // One nanosecond short of the end the request is still held; at start + 30s exactly it goes. The
  // end of a wait is thus the first instant at which sending is allowed.
  f.advance(30s - 1ns);
  send(*f.queue, "uid-a");
  EXPECT_THAT(f.posted(), ElementsAre("K00001"));
  f.advance(1ns);
  send(*f.queue, "uid-a");
  EXPECT_THAT(f.posted(), ElementsAre("K00001", "K00001"));
  EXPECT_THAT(f.done_ids(), ElementsAre("K00001"));
  EXPECT_EQ(f.queue->snapshot().wait_until, std::nullopt);
}

TEST(RequestsQueueTest, ANamedWaitIsBoundedAndItsEndNeverWraps) {
  QueueFixture f;
  // A named wait is cut to one day: 1,000,000 s becomes 86,400 s.
  back_off(*f.queue, 1'000'000s, f.now());
  EXPECT_EQ(f.queue->snapshot().wait_until, f.now() + 86'400s);
  // Thirty seconds past an instant one second before the maximum would overflow, so the end stops
  // at Instant::max(). Wrapping would put it in the past and end the wait at once.
  back_off(*f.queue, 30s, Instant::max() - 1s);
  EXPECT_EQ(f.queue->snapshot().wait_until, Instant::max());
  // Named waits count as failures too, though they do not take their length from the schedule.
  EXPECT_EQ(f.queue->snapshot().attempts, 2u);
}

// The low end is half the high end. The high end doubles from 5 s to 320 s, and the next doubling,
// 640 s, is held at 600 s, so from the eighth failure on the wait lies between 300 s and 600 s.
TEST(RequestsQueueTest, FailuresInARowFollowTheScheduleFromTheSpreadsLowToItsTop) {
  // Each step's wait, for the lowest and the highest random byte.
  const std::vector<std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds>> steps = {
      {2'500ms, 5s}, {5s, 10s},    {10s, 20s},   {20s, 40s},   {40s, 80s},
      {80s, 160s},   {160s, 320s}, {300s, 600s}, {300s, 600s}, {300s, 600s},
  };
  for (std::uint8_t byte : {std::uint8_t{0}, std::uint8_t{255}}) {
    QueueFixture f;
    f.byte = byte;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      back_off(*f.queue, std::nullopt, f.now());
      const auto expected = byte == 0 ? steps[i].first : steps[i].second;
      EXPECT_EQ(*f.queue->snapshot().wait_until - f.now(), expected) << "failure " << i + 1;
      // The count goes on rising after the wait has reached its cap.
      EXPECT_EQ(f.queue->snapshot().attempts, i + 1);
      f.advance(expected);
    }
    // One byte is drawn for each unnamed wait, capped steps included.
    EXPECT_EQ(f.bytes_drawn, static_cast<int>(steps.size()));
  }
}

TEST(RequestsQueueTest, TheScheduleStartsAfreshAfterASuccess) {
  QueueFixture f;
  log::Capture capture;
  f.byte = 0;
  f.auth.sign_in("uid-a", std::nullopt, true);
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00002"));
  // Six replies for six posts: four failures and a success for K00001, then a failure for K00002.
  f.auth.service.queue("POST", std::string(kPath),
                       {Reply::json(503, ""), Reply::json(503, ""), Reply::json(503, ""),
                        Reply::json(503, ""), Reply::json(200, "{}"), Reply::json(503, "")});
  // Each send posts K00001 once and stops at the 503 without trying K00002, because the failure
  // starts a wait for the whole queue. Byte 0 gives the low end of each step.
  for (auto wait : {2'500ms, 5'000ms, 10'000ms, 20'000ms}) {
    send(*f.queue, "uid-a");
    ASSERT_TRUE(f.queue->snapshot().wait_until);
    EXPECT_EQ(*f.queue->snapshot().wait_until - f.now(), wait);
    f.advance(wait);
  }
  EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, "so sim requests wait 2.5s"));
  // K00001 goes, K00002 fails: the run of failures is a new one.
  send(*f.queue, "uid-a");
  EXPECT_THAT(f.done_ids(), ElementsAre("K00001"));
  // The success set the count back to zero before K00002 failed. Had the run gone on, this would
  // be the fifth failure, with a wait of 40 s and not 2.5 s.
  EXPECT_EQ(f.queue->snapshot().attempts, 1u);
  EXPECT_EQ(*f.queue->snapshot().wait_until - f.now(), 2'500ms);
  EXPECT_THAT(f.posted(), ElementsAre("K00001", "K00001", "K00001", "K00001", "K00001", "K00002"));
}

// A request expires at an age of exactly 86,400 s. K00001 is that old and goes, while K00002 is
// one second younger and stays. K00003 goes although its member is not signed in, and K00004,
// dated in the future, must not come out as hugely old through unsigned subtraction.
TEST(RequestsQueueTest, OldRequestsExpireWhileAWaitHolds) {
  QueueFixture f;
  log::Capture capture;
  f.auth.sign_in("uid-a", std::nullopt, true);
  f.auth.service.script("POST", std::string(kPath), Reply::json(200, "{}"));
  // The wait stops sending, not expiry. The scripted 200 would otherwise let K00002 and K00004 go
  // out.
  back_off(*f.queue, 600s, f.now());
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001", "Ana", kNow - 86'400));
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00002", "Bo", kNow - 86'399));
  enqueue(*f.queue, "uid-b", QueueFixture::sim("K00003", "Cy", 0));
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00004", "Dee", kNow + 3'600));  // a clock ahead

  send(*f.queue, "uid-a");
  EXPECT_THAT(f.done_ids(), ElementsAre("K00001", "K00003"));
  EXPECT_THAT(f.queued_ids(), ElementsAre("K00002", "K00004"));
  EXPECT_THAT(f.notifier->shown(),
              ElementsAre("Couldn't send the sim request for Ana", "Couldn't send the sim request for Cy"));
  EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, "sim request K00001 could not be sent: Expired"));
  EXPECT_THAT(f.posted(), IsEmpty());

  // A second later, with nobody signed in, the next one goes the same way.
  f.unix_now += 1;
  send(*f.queue, std::nullopt);
  EXPECT_THAT(f.done_ids(), ElementsAre("K00001", "K00003", "K00002"));
  EXPECT_THAT(f.queued_ids(), ElementsAre("K00004"));
  EXPECT_THAT(f.posted(), IsEmpty());
  // The one attempt is from the back_off above; expiring requests neither adds to the count nor
  // clears it.
  EXPECT_EQ(f.queue->snapshot().attempts, 1u);
}

TEST(RequestsQueueTest, TheLatestRequestTimesAreHeldAtTheLargestSignedValue) {
  QueueFixture f;
  // The largest unsigned value does not fit the signed time a queued request keeps, so it is held
  // at the signed maximum. A plain conversion would turn it into -1, and the request would look
  // ancient.
  auto late = QueueFixture::sim("K00001", "Ana", std::numeric_limits<std::uint64_t>::max());
  late.from_saved = true;
  enqueue(*f.queue, "uid-a", late);
  const QueuedRequest queued = f.queue->snapshot().requests.at(0);
  // Only the queue's own time is held down; the expected body is built from the request as it
  // came, with its from_saved flag.
  EXPECT_EQ(queued, (QueuedRequest{"uid-a", "K00001", QueueFixture::body_of(late), "Ana",
                                   std::numeric_limits<std::int64_t>::max()}));
  // The held time plus a day lies beyond the signed range, yet the request has to expire once the
  // clock reads the unsigned maximum. Nobody is signed in, so expiry is what removes it.
  f.unix_now = std::numeric_limits<std::uint64_t>::max();
  send(*f.queue, std::nullopt);
  EXPECT_THAT(f.done_ids(), ElementsAre("K00001"));
}

// The member the thread was told about can be out of date by the time of the call. A call that
// fails because the session no longer matches is neither a refusal nor an outage: the requests
// stay, and no wait or failure is recorded.
TEST(RequestsQueueTest, NobodySignedInMeansNothingSentAndNoWait) {
  struct Case {
    const char* name;
    std::optional<std::string> signed_in;  // in the session
    std::optional<std::string> probed;     // what the thread was told
  };
  const std::vector<Case> cases = {
      {"nobody", std::nullopt, std::nullopt},
      {"signed out since the probe", std::nullopt, "uid-a"},
      {"another member since the probe", "uid-b", "uid-a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueueFixture f;
    if (c.signed_in) f.auth.sign_in(*c.signed_in, std::nullopt, true);
    f.auth.service.script("POST", std::string(kPath), Reply::json(200, "{}"));
    enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
    enqueue(*f.queue, "uid-a", QueueFixture::sim("K00002"));

    send(*f.queue, c.probed);

    EXPECT_THAT(f.posted(), IsEmpty());
    EXPECT_THAT(f.queued_ids(), ElementsAre("K00001", "K00002"));
    EXPECT_THAT(f.done_ids(), IsEmpty());
    EXPECT_EQ(f.queue->snapshot().wait_until, std::nullopt);
    EXPECT_EQ(f.queue->snapshot().attempts, 0u);
    // Each tried at most once in the call.
    EXPECT_EQ(f.api->asked().size(), c.probed ? 2u : 0u);
  }
}

TEST(RequestsQueueTest, RetryNowEndsTheWaitAndKeepsTheRunOfFailures) {
  QueueFixture f;
  f.byte = 255;
  // With no wait running this sets nothing.
  retry_now(*f.queue);
  EXPECT_EQ(f.queue->snapshot().wait_until, std::nullopt);

  back_off(*f.queue, std::nullopt, f.now());
  back_off(*f.queue, std::nullopt, f.now());
  f.advance(1s);
  retry_now(*f.queue);
  // The wait is moved to end now rather than cleared. The second failure had put its end 10 s out,
  // and one second has passed since.
  EXPECT_EQ(f.queue->snapshot().wait_until, f.now());
  EXPECT_EQ(f.queue->snapshot().attempts, 2u);

  f.auth.sign_in("uid-a", std::nullopt, true);
  f.auth.service.script("POST", std::string(kPath), Reply::json(503, ""));
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
  send(*f.queue, "uid-a");
  EXPECT_THAT(f.posted(), ElementsAre("K00001"));
  // The count of two survived retry_now, so this failure is the third and waits 20 s. A reset
  // count would give 5 s.
  EXPECT_EQ(*f.queue->snapshot().wait_until - f.now(), 20s);  // the third step
}

TEST(RequestsQueueTest, CompletingARequestNotQueuedChangesNothing) {
  QueueFixture f;
  log::Capture capture;
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
  // A refusal of a queued request would notify, log and call done, so the checks below show that
  // an unknown id stops before any of these.
  complete(*f.queue, "K00009", RequestOutcome::Refused);
  EXPECT_THAT(f.queued_ids(), ElementsAre("K00001"));
  EXPECT_THAT(f.done_ids(), IsEmpty());
  EXPECT_THAT(f.notifier->shown(), IsEmpty());
  EXPECT_EQ(capture.entries().size(), 1u);  // "heard"
  EXPECT_EQ(outcome_text(RequestOutcome::Sent), "Sent");
  EXPECT_EQ(outcome_text(RequestOutcome::Refused), "Refused");
  EXPECT_EQ(outcome_text(RequestOutcome::Expired), "Expired");
}

TEST(RequestsQueueTest, TheNotifierAndTheDoneCallbackRunWithTheQueueFree) {
  // Shared because the detached thread keeps its own reference, so the fixture lives until both
  // are finished with it.
  auto f = std::make_shared<QueueFixture>();
  std::atomic<int> looked{0};
  // Both take the queue's lock; were it held, the send would never end.
  f->notifier->run_during([&] {
    f->queue->snapshot();
    ++looked;
  });
  // Replaces the fixture's queue, whose done callback only records, with one whose callback comes
  // back into the queue. The monotonic clock and random byte are left at their defaults, since a
  // 404 starts no wait.
  f->queue = std::make_shared<RequestsQueue>(QueueParts{
      .api = f->api,
      .notifier = f->notifier,
      .done =
          [&](const std::string&) {
            f->queue->snapshot();
            retry_now(*f->queue);
            ++looked;
          },
      .unix_now = [] { return kNow; },
  });
  f->auth.sign_in("uid-a", std::nullopt, true);
  f->auth.service.script("POST", std::string(kPath), Reply::json(404, ""));
  enqueue(*f->queue, "uid-a", QueueFixture::sim("K00001"));
  // The send runs on its own detached thread so that a deadlock shows as a timeout here; joining
  // it would hang the test as well.
  std::promise<void> ended;
  std::future<void> end = ended.get_future();
  std::thread([f, &ended] {
    send(*f->queue, "uid-a");
    ended.set_value();
  }).detach();
  if (end.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the send never ended: a lock was held across the notification or the done call";
    // Leaves the process at once, without destructors. The stuck thread and the callbacks still
    // refer to this test's locals, so returning from here would leave them dangling.
    std::_Exit(1);
  }
  // One notification and one done call for the single refused request.
  EXPECT_EQ(looked, 2);
}

// The thread itself: woken by enqueue and retry_now, looking every second,
// inside the work gate only while it sends.
struct ThreadFixture : QueueFixture {
  ThreadFixture() { auth.sign_in("uid-a", std::nullopt, true); }

  // Kept apart from the constructor so that a test can queue requests or set a wait before the
  // thread takes its first look.
  void start(std::chrono::milliseconds look_every) {
    // The parts carry a plain pointer to the gate, so the gate has to outlive the thread; the
    // order of the members sees to that.
    ThreadParts parts{.queue = queue,
                      .sign_in = auth::make_sign_in_probe(auth.auth),
                      .gate = &gate,
                      .look_every = look_every};
    thread = std::jthread([this, parts](std::stop_token stop) {
      // The kernel's thread id, which names the directory under /proc, can be read only from
      // inside the thread. It stays 0 until the thread runs.
      tid = gettid();
      thread_loop(parts, stop);
    });
  }
  // Whether the thread has looked at the queue since its last wake-up.
  bool looked() { return !queue->snapshot().woken; }

  // How often the thread has been woken so far: its voluntary context
  // switches, as the kernel counts them.
  long wake_ups() {
    std::ifstream status("/proc/self/task/" + std::to_string(tid.load()) + "/status");
    // Gives -1 when the file cannot be opened or has no such line, which the caller's ASSERT_GE
    // turns into a failure.
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    return -1;
  }

  platform::work::WorkGate gate;
  std::atomic<pid_t> tid{0};
  std::jthread thread;  // last: stopped and joined before the rest goes
};

// Looks cost the player's machine a wake-up each: the thread looks while
// something is queued, and sleeps until a wake-up while nothing is.
TEST(RequestsConcurrencyTest, TheThreadLooksOnlyWhileARequestIsQueued) {
  struct Case {
    const char* name;
    bool queued;
  };
  for (const Case& c : {Case{"nothing queued", false}, Case{"a request for another member", true}}) {
    SCOPED_TRACE(c.name);
    ThreadFixture f;  // "uid-a" signed in
    // The request belongs to a member who is not signed in, so it is never sent and keeps the
    // queue non-empty for the whole measurement.
    if (c.queued) enqueue(*f.queue, "uid-b", QueueFixture::sim("K00001"));
    f.start(10ms);
    // The tid is checked as well, since without it wake_ups would read the wrong path.
    ASSERT_TRUE(eventually([&] { return f.tid != 0 && f.looked(); }));
    std::this_thread::sleep_for(50ms);
    const long before = f.wake_ups();
    ASSERT_GE(before, 0);
    // At 10 ms a look, half a second allows about 50 wake-ups. Asking for 10 leaves room for a
    // slow machine, and allowing 2 on the empty queue leaves room for a stray switch.
    std::this_thread::sleep_for(500ms);
    const long woken = f.wake_ups() - before;
    if (c.queued)
      EXPECT_GE(woken, 10) << "a queued request is looked at every look_every";
    else
      EXPECT_LE(woken, 2) << "an empty queue was looked at " << woken << " times in 0.5 s";
  }
}

// Also the sleep of an empty queue: a one-hour look leaves only enqueue's wake-up.
TEST(RequestsConcurrencyTest, EnqueueWakesTheThreadAtOnce) {
  ThreadFixture f;
  f.auth.service.script("POST", std::string(kPath), Reply::json(200, "{}"));
  f.start(1h);
  // Waits for the first look, so that the request below is not simply found by it.
  ASSERT_TRUE(eventually([&] { return f.looked(); }));
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
  ASSERT_TRUE(eventually([&] { return f.done_ids().size() == 1; }));
  EXPECT_THAT(f.posted(), ElementsAre("K00001"));
}

TEST(RequestsConcurrencyTest, RetryNowSendsAtOnce) {
  ThreadFixture f;
  f.auth.service.script("POST", std::string(kPath), Reply::json(200, "{}"));
  // The fixture's clock stands still, so this wait cannot run out by itself; only retry_now can
  // end it.
  back_off(*f.queue, 600s, f.now());
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
  f.start(1h);
  ASSERT_TRUE(eventually([&] { return f.looked(); }));
  EXPECT_THAT(f.posted(), IsEmpty());
  retry_now(*f.queue);
  ASSERT_TRUE(eventually([&] { return f.done_ids().size() == 1; }));
  EXPECT_THAT(f.posted(), ElementsAre("K00001"));
  // retry_now leaves an end time in place, so an empty one here comes from the successful send.
  EXPECT_EQ(f.queue->snapshot().wait_until, std::nullopt);
}

TEST(RequestsConcurrencyTest, OldRequestsExpireEachSecondWithoutAWakeUp) {
  ThreadFixture f;
  // Keeps the request from being posted, as its member is signed in and it is one second short of
  // expiring.
  back_off(*f.queue, 600s, f.now());
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001", "Ana", kNow - 86'399));
  f.start(kLookEvery);
  ASSERT_TRUE(eventually([&] { return f.looked(); }));
  // Brings the age from 86,399 s to 86,400 s by changing an atomic the queue reads, so the thread
  // finds out at its next regular look.
  f.unix_now += 1;  // nothing wakes the thread
  ASSERT_TRUE(eventually([&] { return f.done_ids().size() == 1; }));
  EXPECT_THAT(f.notifier->shown(), ElementsAre("Couldn't send the sim request for Ana"));
  EXPECT_THAT(f.posted(), IsEmpty());
}

TEST(RequestsConcurrencyTest, ASendHoldsOffSelfUpdateButNoOtherRound) {
  ThreadFixture f;
  // The service takes the post but holds back its answer until release_stalls, which keeps the
  // send in flight while the gate is examined.
  f.auth.service.script("POST", std::string(kPath), Reply{.status = 200, .body = "{}", .stall_after = 0});
  f.start(1h);
  ASSERT_TRUE(eventually([&] { return f.looked(); }));
  EXPECT_EQ(f.gate.state(), (platform::work::WorkGate::State{0, false}));  // an empty queue enters nothing

  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00001"));
  ASSERT_TRUE(eventually([&] { return f.auth.service.count(std::string(kPath)) == 1; }));
  EXPECT_EQ(f.gate.state(), (platform::work::WorkGate::State{1, false}));
  // A hold is refused while a round is active, so self-update cannot begin in the middle of a
  // send.
  EXPECT_FALSE(f.gate.try_hold());
  {
    // Scoped so that this second round leaves the gate before the stalled send is released;
    // otherwise the count could not fall to zero below.
    platform::work::RoundGuard other = f.gate.enter();  // does not wait for the send
    EXPECT_EQ(f.gate.state().active, 2u);
  }
  f.auth.service.release_stalls();
  ASSERT_TRUE(eventually([&] { return f.done_ids().size() == 1; }));
  // Polled separately from the done call, which comes from inside the send, before the thread has
  // left the gate.
  ASSERT_TRUE(eventually([&] { return f.gate.state().active == 0; }));

  // While self-update holds the gate, nothing is sent.
  std::optional<platform::work::HoldGuard> hold = f.gate.try_hold();
  ASSERT_TRUE(hold);
  // Replaces the stalling reply, so that nothing but the hold can delay the second request.
  f.auth.service.script("POST", std::string(kPath), Reply::json(200, "{}"));
  enqueue(*f.queue, "uid-a", QueueFixture::sim("K00002"));
  ASSERT_TRUE(eventually([&] { return f.looked(); }));
  // An absence cannot be polled for, so a post that ignored the hold is given time to arrive.
  std::this_thread::sleep_for(100ms);
  EXPECT_THAT(f.posted(), ElementsAre("K00001"));
  // The thread looks once an hour here, so the second send has to follow from the release itself
  // and not from a later look.
  hold.reset();
  ASSERT_TRUE(eventually([&] { return f.done_ids().size() == 2; }));
  EXPECT_THAT(f.posted(), ElementsAre("K00001", "K00002"));
}

}  // namespace
}  // namespace tessary::sync::requests
