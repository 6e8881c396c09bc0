/*
 * Exercises EventHub, which hands named events with a JSON payload to the sinks registered under
 * that name. The single-threaded tests record deliveries, mostly through Heard, and compare them
 * right after emit returns, so they rely on delivery taking place inside emit. The concurrency
 * tests emit from four threads at once and check the order within each thread, and that a sink
 * stays silent once unlisten has returned.
 */
#include "dispatch/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace tessary::dispatch::events {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using Id = EventHub::ListenerId;

// Records what one listener heard as "event payload".
struct Heard {
  std::vector<std::string> lines;
  // The sink captures this, so a Heard must stay in place and alive as long as the hub may still
  // deliver to it.
  EventHub::Sink sink() {
    return [this](Id, const std::string& event, const json& payload) {
      lines.push_back(event + " " + payload.dump());
    };
  }
};

TEST(EventHubTest, EachListenerHearsItsEventInOrder) {
  EventHub hub;
  Heard sync_first, sync_second, auth;
  std::vector<Id> ids_seen;
  Id first = hub.listen("sync-changed", sync_first.sink());
  Id second = hub.listen("sync-changed", [&](Id id, const std::string& event, const json& payload) {
    ids_seen.push_back(id);
    sync_second.lines.push_back(event + " " + payload.dump());
  });
  hub.listen("auth-changed", auth.sink());
  // Ids grow with registration, so a later listener compares greater than an earlier one.
  EXPECT_LT(first, second);

  hub.emit("sync-changed");
  hub.emit("auth-changed", json{{"number", 4}});
  hub.emit("sync-changed", 2);
  hub.emit("game-changed");  // nobody listens

  EXPECT_THAT(sync_first.lines, ElementsAre("sync-changed null", "sync-changed 2"));
  EXPECT_THAT(sync_second.lines, ElementsAre("sync-changed null", "sync-changed 2"));
  // The id handed to the sink is the one listen returned for it, which lets a sink tell the hub
  // who is leaving.
  EXPECT_THAT(ids_seen, ElementsAre(second, second));
  EXPECT_THAT(auth.lines, ElementsAre(R"(auth-changed {"number":4})"));
  EXPECT_EQ(hub.listener_count("sync-changed"), 2u);
}

TEST(EventHubTest, UnlistenEndsDeliveryAndAnswersWhetherItListened) {
  EventHub hub;
  Heard kept, left;
  hub.listen("update-changed", kept.sink());
  Id leaving = hub.listen("update-changed", left.sink());
  hub.emit("update-changed", 1);
  EXPECT_TRUE(hub.unlisten(leaving));
  // An id that has already left and one that was never given out both answer false; neither counts
  // as an error.
  EXPECT_FALSE(hub.unlisten(leaving));
  EXPECT_FALSE(hub.unlisten(999));
  hub.emit("update-changed", 2);
  EXPECT_THAT(kept.lines, ElementsAre("update-changed 1", "update-changed 2"));
  EXPECT_THAT(left.lines, ElementsAre("update-changed 1"));
  EXPECT_EQ(hub.listener_count("update-changed"), 1u);
}

TEST(EventHubTest, SinkMayLeaveAndEmitFromWithin) {
  EventHub hub;
  Heard chat;
  int calls = 0;
  Id once = 0;
  once = hub.listen("addon-changed", [&](Id id, const std::string&, const json&) {
    ++calls;
    // Both calls run inside a delivery on the emitting thread. If unlisten waited for this very
    // call to finish, or the inner emit waited for the outer one, the test would hang here.
    EXPECT_TRUE(hub.unlisten(id));
    hub.emit("chat-log-changed");
  });
  hub.listen("chat-log-changed", chat.sink());
  hub.emit("addon-changed");
  // The sink left during the first emit, so this one finds no listener: calls stays 1 and chat
  // hears a single inner event.
  hub.emit("addon-changed");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(hub.unlisten(once));
  EXPECT_THAT(chat.lines, ElementsAre("chat-log-changed null"));
}

TEST(EventHubTest, AFailingSinkDoesNotStopTheOthers) {
  EventHub hub;
  Heard after;
  // Registered before the good sink, so that the exception comes up while another listener is
  // still due its delivery. emit must swallow it and log its text as a warning.
  hub.listen("sync-changed",
             [](Id, const std::string&, const json&) { throw std::runtime_error("page gone"); });
  hub.listen("sync-changed", after.sink());
  log::Capture log;
  hub.emit("sync-changed");
  EXPECT_THAT(after.lines, ElementsAre("sync-changed null"));
  EXPECT_TRUE(log.contains(log::Level::Warn, "tessary_lib", "page gone"));
}

// Four threads emit 1,000 numbered events each. The sink keeps no lock of its
// own: the hub must never run it on two threads at once (ThreadSanitizer
// checks that), and each thread's events must arrive in order.
TEST(EventHubConcurrencyTest, EachThreadsEventsArriveInOrder) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 1000;
  EventHub hub;
  // Sized up front because the sink indexes it by the emitter's number, 0 to 3, and push_back then
  // touches the inner vectors only.
  std::vector<std::vector<int>> heard(kThreads);
  hub.listen("sync-changed", [&heard](Id, const std::string&, const json& payload) {
    heard[payload["thread"].get<int>()].push_back(payload["n"].get<int>());
  });
  Heard other;
  hub.listen("game-changed", other.sink());

  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&hub, t] {
      for (int n = 0; n < kEvents; ++n) hub.emit("sync-changed", json{{"thread", t}, {"n", n}});
    });
  }
  // The joins must come before the checks below, which read heard without a lock.
  for (auto& e : emitters) e.join();

  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(heard[t].size(), static_cast<std::size_t>(kEvents)) << "thread " << t;
    for (int n = 0; n < kEvents; ++n) ASSERT_EQ(heard[t][n], n) << "thread " << t;
  }
  EXPECT_TRUE(other.lines.empty());
}

// Listeners come and go while four threads emit: once unlisten has returned,
// the sink never runs again, not even a delivery that had already begun.
TEST(EventHubConcurrencyTest, NoDeliveryAfterUnlistenReturns) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  EventHub hub;
  std::atomic<bool> stop{false};
  // Counts sightings of a raised gone flag from inside a sink; a single one means a delivery ran
  // past the return of unlisten.
  std::atomic<long> late{0};
  std::atomic<long> delivered{0};

  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&] {
      while (!stop) hub.emit("sync-changed", 1);
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Gives up with false once the deadline has passed, so stalled deliveries fail the test instead
  // of hanging it. The 20 seconds are shared by the whole test, not granted afresh to each wait.
  auto heard_until = [&deadline](const std::atomic<long>& count, long at_least) {
    while (count.load() < at_least) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  };
  for (int round = 0; round < kRounds; ++round) {
    // Both are shared and captured by value, so a call that came too late would still find live
    // flags and be counted in late, even after this round's locals are gone.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto heard = std::make_shared<std::atomic<long>>(0);
    Id id = hub.listen("sync-changed", [gone, heard, &late](Id, const std::string&, const json&) {
      if (gone->load()) late.fetch_add(1);
      heard->fetch_add(1);
      std::this_thread::yield();  // widen the window in which unlisten must wait
      if (gone->load()) late.fetch_add(1);
    });
    // Deliveries are under way when it leaves.
    ASSERT_TRUE(heard_until(*heard, 1));
    ASSERT_TRUE(hub.unlisten(id));
    // Raised only after unlisten has returned. Raised any earlier, it would make deliveries that
    // unlisten is still allowed to wait for look late.
    gone->store(true);
    // Each round waited for at least one delivery, so 300 rounds add up to 300 or more.
    delivered.fetch_add(heard->load());
  }
  // A listener that stays goes on hearing.
  std::atomic<long> stayed{0};
  hub.listen("sync-changed", [&stayed](Id, const std::string&, const json&) { stayed.fetch_add(1); });
  EXPECT_TRUE(heard_until(stayed, 100));
  // The emitters loop until they see this, so it has to be set before the joins.
  stop = true;
  for (auto& e : emitters) e.join();

  EXPECT_EQ(late.load(), 0);
  EXPECT_GE(delivered.load(), kRounds);
  EXPECT_EQ(hub.listener_count("sync-changed"), 1u);
}

}  // namespace
}  // namespace tessary::dispatch::events
