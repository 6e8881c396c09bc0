// The loopback listener over real sockets: exact answers, limits, slow and
// silent peers, and the callback handed back with its connection open.

#include "auth/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "support/loopback_peer.h"

namespace tessary::auth::loopback::loopback_cases {
namespace {

using namespace std::chrono_literals;
using test::Peer;
const std::string kState(43, 'q');

// The listener's port: every request names it as its Host.
int g_port = 0;

std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(g_port) + "\r\n\r\n";
}
std::string callback_request() { return get("/callback?state=" + kState + "&code=the-code"); }

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_listener(runtime.executor());
    ASSERT_TRUE(opened) << opened.error();
    listener.emplace(std::move(*opened));
    port = listener->acceptor.local_endpoint().port();
    g_port = port;
  }
  std::future<Received> wait(Limits limits) {
    return asio::co_spawn(runtime.executor(), wait_for_callback(*listener, kState, limits), asio::use_future);
  }
  void answer(std::shared_ptr<asio::ip::tcp::socket> connection, PageOutcome outcome) {
    runtime.block_on(answer_browser(std::move(connection), outcome, {}));
  }

  platform::runtime::Runtime runtime;
  std::optional<Listener> listener;
  int port = 0;
};

TEST_F(LoopbackTest, TheRedirectUriNamesTheBoundLoopbackPort) {
  EXPECT_EQ(listener->acceptor.local_endpoint().address().to_string(), "127.0.0.1");
  EXPECT_EQ(listener->redirect_uri, "http://127.0.0.1:" + std::to_string(port) + "/callback");
  auto other = open_listener(runtime.executor());
  ASSERT_TRUE(other);
  EXPECT_NE(other->redirect_uri, listener->redirect_uri);  // every attempt binds anew
}

TEST_F(LoopbackTest, StrayRequestsAreAnsweredExactlyAndTheWaitGoesOn) {
  std::future<Received> waiting = wait({});
  const std::string not_found = answer_bytes("404 Not Found", "");
  const std::string bad = answer_bytes("400 Bad Request", render_page(PageOutcome::Failed));
  struct Case {
    std::string request;
    std::string answer;  // empty: dropped without one
    bool close_early = false;
  };
  const Case cases[] = {
      {get("/favicon.ico"), not_found},
      {"POST /callback?state=" + kState + "&code=a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", not_found},
      {get("/callback?code=a"), bad},
      {get("/callback?state=" + kState.substr(1) + "&code=a"), bad},
      {get("/callback?state=" + kState + "&code="), bad},
      {"GET /\xff HTTP/1.1\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nX: " + std::string(16384 - 23, 'x') + "\r\n\r\n", not_found},
      {"GET / HTTP/1.1\r\nX: " + std::string(16385 - 23, 'x') + "\r\n\r\n", ""},
      {"GET /callback?state=", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    Peer peer(port);
    ASSERT_TRUE(peer.connected());
    peer.send(c.request);
    if (c.close_early) peer.close_sending();
    std::string answered = peer.read_all();
    EXPECT_TRUE(answered == c.answer) << answered.size() << " errno " << peer.last_errno << " of "
                                      << c.answer.size() << ": " << answered.substr(0, 120);
  }
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);

  Peer browser(port);
  browser.send(callback_request());
  Received received = waiting.get();
  EXPECT_EQ(received.callback, (Callback{Callback::Kind::Code, "the-code"}));
  answer(received.connection, PageOutcome::SignedIn);
  std::string page = browser.read_all();
  EXPECT_TRUE(page == answer_bytes("200 OK", render_page(PageOutcome::SignedIn))) << page.substr(0, 200);
}

TEST_F(LoopbackTest, ASilentConnectionIsDroppedAfterItsTimeWhileOthersAreServed) {
  Limits limits{.head_time = 400ms};
  std::future<Received> waiting = wait(limits);
  Peer silent(port);
  auto started = std::chrono::steady_clock::now();
  Peer other(port);
  other.send(get("/favicon.ico"));
  EXPECT_EQ(other.read_all(), answer_bytes("404 Not Found", ""));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 380ms);

  Peer browser(port);
  browser.send(get("/callback?state=" + kState + "&error=access_denied"));
  EXPECT_EQ(waiting.get().callback.kind, Callback::Kind::Refusal);
}

TEST_F(LoopbackTest, APeerThatDoesNotReadDelaysNothing) {
  // Each stray answer may take its whole write time (10 s): the callback must
  // come long before eight of them would have been written one by one.
  std::future<Received> waiting = wait({});
  std::vector<std::unique_ptr<Peer>> stuck;
  for (int i = 0; i < 8; ++i) {
    stuck.push_back(std::make_unique<Peer>(port, 1024, 200));
    stuck.back()->send(get("/callback?code=a"));  // answered with a page it never reads
  }
  auto started = std::chrono::steady_clock::now();
  Peer browser(port);
  browser.send(callback_request());
  ASSERT_EQ(waiting.wait_for(8s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST_F(LoopbackTest, AStrayAnswerThatIsNeverReadEndsWithinTheWriteTime) {
  // One connection served at a time: the callback, queued behind the stray
  // one, is taken only once the stray answer's write has given up.
  Limits limits{.write_time = 1s, .connections = 1};
  std::future<Received> waiting = wait(limits);
  Peer stuck(port, 1, 200);  // its tiny window and segments hold the page up
  stuck.send(get("/callback?code=a"));
  auto started = std::chrono::steady_clock::now();
  // Its head read, it is being answered: no longer one that may make room.
  std::this_thread::sleep_for(200ms);
  Peer browser(port);
  browser.send(callback_request());
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_EQ(waiting.get().callback.code, "the-code");
}

TEST_F(LoopbackTest, IdleConnectionsWithinTheLimitDoNotHoldTheCallback) {
  std::future<Received> waiting = wait({});
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Peer>(port));
  Peer browser(port);
  browser.send(callback_request());
  ASSERT_EQ(waiting.wait_for(8s), std::future_status::ready);
}

TEST_F(LoopbackTest, BeyondTheLimitTheLongestIdleConnectionMakesRoomForTheCallback) {
  Limits limits{.head_time = 5s};
  std::future<Received> waiting = wait(limits);
  std::vector<std::unique_ptr<Peer>> idle;
  for (std::size_t i = 0; i < limits.connections; ++i) {
    idle.push_back(std::make_unique<Peer>(port));
    if (i == 0) std::this_thread::sleep_for(50ms);  // the first is surely the oldest
  }
  std::this_thread::sleep_for(100ms);  // all of them accepted
  auto started = std::chrono::steady_clock::now();
  Peer browser(port);
  browser.send(callback_request());
  Received received = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(received.callback.code, "the-code");
  EXPECT_EQ(idle.front()->read_all(), "");  // closed without an answer
}

// Polls until the condition holds or the time is up.
template <typename Condition>
bool eventually(Condition holds, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (!holds() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return holds();
}

TEST_F(LoopbackTest, ConnectionsThatEndLeaveNothingBehindInTheWait) {
  Limits limits{.holding = std::make_shared<Holding>()};
  std::future<Received> waiting = wait(limits);
  for (int i = 0; i < 1000; ++i) {
    Peer peer(port);
    ASSERT_TRUE(peer.connected());
  }  // each closed at once, as a process that connects in a loop would
  EXPECT_TRUE(eventually([&] { return limits.holding->listed == 0; }, 10s)) << limits.holding->listed;
  EXPECT_GT(limits.holding->most_open.load(), 0u);
  Peer browser(port);
  browser.send(callback_request());
  ASSERT_EQ(waiting.wait_for(8s), std::future_status::ready);
}

TEST_F(LoopbackTest, AThousandIdleConnectionsDoNotHoldTheCallback) {
  Limits limits{.holding = std::make_shared<Holding>()};
  std::future<Received> waiting = wait(limits);
  std::vector<std::unique_ptr<Peer>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  auto started = std::chrono::steady_clock::now();
  Peer browser(port);
  browser.send(callback_request());
  bool answered = waiting.wait_for(5s) == std::future_status::ready;
  if (!answered) idle.clear();  // lets the wait end before the test does
  ASSERT_TRUE(answered) << "the callback waited behind the idle connections";
  // Held behind them it would wait for a head time (10 s). The listener first
  // accepts and closes the thousand, which took 1.2 s under ASan with the
  // machine's cores all busy: the bound leaves room for that.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(waiting.get().callback.code, "the-code");
  EXPECT_LE(limits.holding->most_open.load(), limits.connections);
  // The oldest idle ones made room: closed without an answer.
  EXPECT_EQ(idle.front()->read_all(), "");
}

TEST_F(LoopbackTest, DroppingTheWaitClosesItsConnectionsAndAClosedListenerRefuses) {
  asio::cancellation_signal drop;
  auto waiting = asio::co_spawn(runtime.executor(), wait_for_callback(*listener, kState, {}),
                                asio::bind_cancellation_slot(drop.slot(), asio::use_future));
  Peer reading(port);
  reading.send("GET /callback");  // half a head: still being read
  std::this_thread::sleep_for(100ms);
  asio::post(runtime.executor(), [&drop] { drop.emit(asio::cancellation_type::terminal); });
  EXPECT_THROW(waiting.get(), std::exception);
  EXPECT_EQ(reading.read_all(), "");

  asio::error_code ignored;
  listener->acceptor.close(ignored);
  Peer late(port);
  EXPECT_FALSE(late.connected());
}

// The listener under many peers at once, from threads of their own, while
// the runtime's threads serve them: every stray request is answered exactly
// and none ends the wait, the callback then arrives, and dropping the wait
// closes every connection still being read.
using LoopbackConcurrencyTest = LoopbackTest;

TEST_F(LoopbackConcurrencyTest, ManyPeersAtOnceAreEachAnsweredAndTheCallbackStillArrives) {
  std::future<Received> waiting = asio::co_spawn(
      runtime.executor(), wait_for_callback(*listener, kState, Limits{.head_time = 3s, .write_time = 3s}),
      asio::use_future);
  const std::string not_found = answer_bytes("404 Not Found", "");
  const std::string wrong_state = answer_bytes("400 Bad Request", render_page(PageOutcome::Failed));
  std::atomic<int> exact{0};
  std::vector<std::thread> peers;
  for (int t = 0; t < 8; ++t)
    peers.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        Peer peer(port);
        bool stray = (i + t) % 2 == 0;
        peer.send(stray ? get("/favicon.ico") : get("/callback?state=other&code=c"));
        if (peer.read_all() == (stray ? not_found : wrong_state)) ++exact;
      }
    });
  for (std::thread& peer : peers) peer.join();
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);  // none of them ended the wait
  // Once the callback has come nothing more is accepted, so it comes last.
  Peer browser(port);
  browser.send(get("/callback?state=" + kState + "&code=the-code"));
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  Received received = waiting.get();
  EXPECT_EQ(received.callback, (Callback{Callback::Kind::Code, "the-code"}));
  runtime.block_on(answer_browser(std::move(received.connection), PageOutcome::SignedIn, {}));
  EXPECT_EQ(browser.read_all(), answer_bytes("200 OK", render_page(PageOutcome::SignedIn)));
  EXPECT_EQ(exact.load(), 8 * 12);
}

TEST_F(LoopbackConcurrencyTest, DroppingTheWaitClosesEveryConnectionBeingRead) {
  asio::cancellation_signal drop;
  auto waiting = asio::co_spawn(runtime.executor(), wait_for_callback(*listener, kState, {}),
                                asio::bind_cancellation_slot(drop.slot(), asio::use_future));
  constexpr int kPeers = 16;
  std::atomic<int> sent{0};
  std::atomic<int> closed_empty{0};
  std::vector<std::thread> peers;
  auto started = std::chrono::steady_clock::now();
  for (int t = 0; t < kPeers; ++t)
    peers.emplace_back([&] {
      Peer peer(port);
      peer.send("GET /callback");  // half a head: still being read when the wait goes
      ++sent;
      if (peer.read_all().empty()) ++closed_empty;
    });
  while (sent < kPeers) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);  // every connection accepted and being read
  asio::post(runtime.executor(), [&drop] { drop.emit(asio::cancellation_type::terminal); });
  EXPECT_THROW(waiting.get(), std::exception);
  // A peer a loaded machine had not yet accepted waits in the backlog; the
  // sign-in drops its listener after the wait, and so does this test (the
  // wait has ended: nothing else uses the acceptor now).
  listener->acceptor.close();
  for (std::thread& peer : peers) peer.join();
  EXPECT_EQ(closed_empty.load(), kPeers);
  // Closed by the drop, not by the peers' own 10 s wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace tessary::auth::loopback::loopback_cases
