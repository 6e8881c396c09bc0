/*
 * Runs http::Client against HttpDouble servers inside the test process, so requests cross real
 * local sockets and each side can be checked: what the client answered and what the server
 * received. In the fixture tests, send and get turn the asynchronous client call into a blocking
 * one on the fixture's runtime. A Result holds either an answer, whatever its HTTP status, or an
 * Error with a kind and a text. Timing tests use the real clock, with gaps between the limits wide
 * enough to tell which one ended the request.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/run_to_end.h"
#include "support/doubles/full_listener.h"
#include "support/doubles/http_double.h"
#include "support/doubles/test_ca.h"

namespace tessary::platform::http {
namespace {

using namespace std::chrono_literals;
using test::HttpDouble;
using test::Reply;

// Made on the first call and then shared, so the authority a client is given belongs to the same
// identity the double presents.
const test::TlsIdentity& identity() {
  static const test::TlsIdentity made = test::make_test_identity();
  return made;
}

class HttpTest : public ::testing::Test {
 protected:
  Result send(Client& client, Request request) {
    // The first "runtime" is the namespace and the second is the fixture's member; a name before
    // "::" is looked up without regard to variables.
    return runtime::run_to_end(runtime, client.async_send(std::move(request), asio::use_awaitable));
  }
  Result get(Client& client, const std::string& url, std::uint64_t cap = kMebibyte) {
    return send(client, Request{.url = url, .body_cap = cap});
  }
  // Declared first: the clients go before the runtime their answers run on.
  runtime::Runtime runtime;
};

TEST_F(HttpTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  HttpDouble service;
  // The script names the bare path while the request below adds "?x=1", so a reply is matched
  // without the query.
  service.script("POST", "/v1/things",
                 Reply{.status = 201, .body = "made", .headers = {{"Retry-After", "7"}, {"X-Two", "a"}}});
  Client client;
  Result r = send(client, Request{.method = Method::Post,
                                  .url = service.base_url() + "/v1/things?x=1",
                                  .headers = {{"Content-Type", "application/json"}, {"X-Mine", "yes"}},
                                  .body = R"({"a":1})"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "made");
  // Sent as "Retry-After" and asked for in lower case: header lookup ignores case.
  EXPECT_EQ(r->header("retry-after"), "7");
  EXPECT_EQ(r->header("x-two"), "a");
  EXPECT_FALSE(r->header("x-none"));
  auto seen = service.received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/things?x=1");
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(seen[0].header("x-mine"), "yes");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
}

TEST_F(HttpTest, TheTotalTimeOutIsTheClientsUnlessTheRequestGivesItsOwn) {
  HttpDouble service;
  // The 2 s delay lies between the client's 1 s and the request's own 3 s, so the same reply times
  // out under one limit and arrives under the other.
  service.script("GET", "/slow", Reply{.body = "late", .delay = 2s});
  Client client(Options{.timeout = 1s});
  Result cut = get(client, service.base_url() + "/slow");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Error::Kind::TimedOut);
  Result waited = send(client, Request{.url = service.base_url() + "/slow", .timeout = 3s});
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_EQ(waited->body, "late");
}

TEST_F(HttpTest, AStalledBodyEndsAtTheTotal) {
  HttpDouble service;
  // Four of the ten bytes arrive and then nothing more, so the total has to fire while the body is
  // being read, not while waiting for the head.
  service.script("GET", "/stall", Reply{.body = "0123456789", .stall_after = 4});
  Client client(Options{.timeout = 500ms});
  auto started = std::chrono::steady_clock::now();
  Result r = get(client, service.base_url() + "/stall");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST_F(HttpTest, EachPhaseEndsAtItsOwnLimitLongBeforeTheTotal) {
  HttpDouble service;
  service.script("GET", "/no-head", Reply{.body = "late", .delay = 20s});
  service.script("GET", "/stalled-body", Reply{.body = "0123456789", .stall_after = 4});
  test::FullListener full;
  struct Case {
    const char* name;
    Request request;
    const char* text;
  };
  // Each case shortens the limit of one phase; where the other phases are set, they get 20 s, and
  // the total is 30 s. The kind is TimedOut for all three, so the expected text is what tells
  // which limit fired.
  const Case cases[] = {
      {"connecting", Request{.url = full.base_url() + "/", .connect_timeout = 300ms}, "Timeout"},
      {"waiting for the head",
       Request{.url = service.base_url() + "/no-head",
               .connect_timeout = 20s,
               .head_timeout = 300ms,
               .body_timeout = 20s},
       "no answer came within 300 ms of sending the request"},
      {"reading the body",
       Request{.url = service.base_url() + "/stalled-body",
               .connect_timeout = 20s,
               .head_timeout = 20s,
               .body_timeout = 1500ms},
       "the answer's body did not end within 1500 ms of its head"},
  };
  Client client(Options{.timeout = 30s});
  for (const Case& c : cases) {
    auto started = std::chrono::steady_clock::now();
    Result r = send(client, c.request);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, Error::Kind::TimedOut) << c.name << ": " << r.error().text;
    EXPECT_NE(r.error().text.find(c.text), std::string::npos) << c.name << ": " << r.error().text;
    // 10 s is well above the short limits and well below the 20 s and 30 s ones, so a slow machine
    // passes but a wrong limit does not.
    EXPECT_LT(took, 10s) << c.name;
  }
}

TEST_F(HttpTest, TheHeadAndTheBodyAreTimedApart) {
  HttpDouble service;
  // 1.2 s to the head, then 1.2 s of body: each phase within its 2 s, the
  // two together past it.
  service.script("GET", "/slow", Reply{.body = "done", .delay = 1200ms, .stall_after = 0});
  Client client(Options{.timeout = 30s});
  auto started = std::chrono::steady_clock::now();
  // send blocks this thread, so the body has to be released from another one. The wait is to a
  // fixed time after started, about 1200 ms after the delayed head, and thread start-up does not
  // add to it.
  std::thread releaser([&] {
    std::this_thread::sleep_until(started + 2400ms);
    service.release_stalls();
  });
  Result r =
      send(client, Request{.url = service.base_url() + "/slow", .head_timeout = 2s, .body_timeout = 2s});
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a thread
  // that is still joinable ends the process.
  releaser.join();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->body.ends_with("done")) << r->body;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2400ms);
}

TEST_F(HttpTest, RefusedAndCutConnectionsFail) {
  int closed_port;
  {
    HttpDouble gone;
    closed_port = gone.port();
  }
  HttpDouble service;
  // The connection closes after 100 of 1000 bytes; the client must report a failure, not hand over
  // the short body as an answer.
  service.script("GET", "/cut", Reply{.body = std::string(1000, 'x'), .cut_after = 100});
  Client client(Options{.timeout = 5s});
  Result refused = get(client, "http://127.0.0.1:" + std::to_string(closed_port) + "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Failed);
  Result cut = get(client, service.base_url() + "/cut");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, Error::Kind::Failed);
}

TEST_F(HttpTest, AnUntrustedCertificateReachesNoHandlerAndTheSameDoublePassesWithItsAuthority) {
  HttpDouble service(identity());
  service.script("GET", "/ok", Reply{.body = "trusted"});
  Client system_trust;
  Result untrusted = get(system_trust, service.base_url() + "/ok");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, Error::Kind::Failed);
  // The handshake fails before any request is sent, so the double has nothing to record. This also
  // lets the count of one at the end stand for the trusted request alone.
  EXPECT_TRUE(service.received().empty());

  Client with_authority(Options{.ca_pem = identity().ca_pem});
  Result trusted = get(with_authority, service.base_url() + "/ok");
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(trusted->body, "trusted");
  EXPECT_EQ(service.received().size(), 1u);
}

TEST_F(HttpTest, ACertificateOfATrustedAuthorityForAnotherNameIsRefused) {
  const test::TlsIdentity elsewhere = test::make_test_identity("DNS:other.example");
  HttpDouble service(elsewhere);
  service.script("GET", "/ok", Reply{.body = "trusted"});
  // The client trusts the very authority behind this certificate, which leaves the name mismatch
  // as the reason to refuse.
  Client with_authority(Options{.ca_pem = elsewhere.ca_pem});
  Result refused = get(with_authority, service.base_url() + "/ok");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::Failed);
  EXPECT_TRUE(service.received().empty());
}

TEST_F(HttpTest, RedirectsAreAnsweredNeverFollowed) {
  // Stands as the redirect target: a client that followed Location would leave a request here.
  HttpDouble elsewhere;
  HttpDouble service;
  Client client;
  for (int status : {301, 302, 307, 308}) {
    // Scripting the same path again takes the place of the earlier reply, so each round sees its
    // own status.
    service.script("GET", "/moved",
                   Reply{.status = status, .headers = {{"Location", elsewhere.base_url() + "/"}}});
    Result r = get(client, service.base_url() + "/moved");
    ASSERT_TRUE(r) << status << ": " << r.error().text;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->header("location"), elsewhere.base_url() + "/");
  }
  EXPECT_TRUE(elsewhere.received().empty());
}

TEST_F(HttpTest, TheBodyCapTakesItsSizeAndRefusesOneByteMore) {
  HttpDouble service;
  service.script("GET", "/sized", Reply{.body = std::string(1000, 'a')});
  // Without a declared length the cap is met while reading.
  service.script("GET", "/chunked", Reply{.body = std::string(1000, 'b'), .stall_after = 0});
  // Called before any request is made, so the "/chunked" body is not held back when its turn
  // comes.
  service.release_stalls();
  Client client;
  for (const char* path : {"/sized", "/chunked"}) {
    // The cap is inclusive: 1000 bytes fit a cap of 1000, and a cap of 999 gives TooLarge rather
    // than a truncated body.
    Result fits = get(client, service.base_url() + path, 1000);
    ASSERT_TRUE(fits) << path << ": " << fits.error().text;
    EXPECT_EQ(fits->body.size(), 1000u);
    Result over = get(client, service.base_url() + path, 999);
    ASSERT_FALSE(over) << path;
    EXPECT_EQ(over.error().kind, Error::Kind::TooLarge) << path;
  }
}

TEST_F(HttpTest, OnlyHttpAndHttpsAreSpoken) {
  Client client;
  // These are well-formed URLs, so it is the scheme that gets them refused; a client that took the
  // first would read a local file.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    Result r = get(client, url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Error::Kind::Failed);
  }
}

TEST_F(HttpTest, ACancelEndsAStalledRequestAtOnceAndClosesItsConnection) {
  using namespace asio::experimental::awaitable_operators;
  HttpDouble service;
  service.script("GET", "/stall", Reply{.body = "0123456789", .stall_after = 2});
  Client client(Options{.timeout = 30s});
  auto started = std::chrono::steady_clock::now();
  // The lambda is called within the argument, so its closure lives until block_on returns and the
  // references it captured stay valid while the coroutine runs.
  bool timer_won = runtime.block_on([&]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    // Named first: g++ 12 destroys an aggregate temporary inside a co_await twice.
    Request stalled{.url = service.base_url() + "/stall"};
    // The || operator cancels the loser and resumes once both sides have ended. Index 0 is the
    // request and 1 the timer, so the time bound below also shows that the cancelled request ended
    // promptly.
    auto first = co_await (client.async_send(std::move(stalled), asio::use_awaitable) ||
                           timer.async_wait(asio::use_awaitable));
    co_return first.index() == 1;
  }());
  EXPECT_TRUE(timer_won);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // The server notices the close on its own time, so this polls for up to 200 × 10 ms, or 2 s,
  // before the count is checked.
  for (int i = 0; i < 200 && service.saw_close() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(service.saw_close(), 1u);
}

TEST_F(HttpTest, TenTlsRequestsShareOneConnection) {
  HttpDouble service(identity());
  // The limit is above the ten requests sent, so the double does not end the connection between
  // them.
  service.set_keep_alive_max(100);
  service.script("GET", "/again", Reply{.body = "same"});
  Client client(Options{.ca_pem = identity().ca_pem});
  for (int i = 0; i < 10; ++i) {
    Result r = get(client, service.base_url() + "/again");
    ASSERT_TRUE(r) << r.error().text;
  }
  auto seen = service.received();
  ASSERT_EQ(seen.size(), 10u);
  // The remote port is the client's end of the connection; one port for all ten means the
  // connection was reused.
  for (const auto& s : seen) EXPECT_EQ(s.remote_port, seen[0].remote_port);
}

TEST_F(HttpTest, FailureTextsHoldNoPathQueryOrKey) {
  const std::string secret_path = "/v1/SENTINELPATH";
  const std::string query = "key=SENTINELKEY";
  HttpDouble service;
  service.script("GET", secret_path, Reply{.body = std::string(100, 'x'), .cut_after = 10});
  // The 1 s delay outlasts the client's 300 ms, which makes this URL the timeout case.
  service.script("GET", secret_path + "slow", Reply{.body = "x", .delay = 1s});
  int closed_port;
  {
    HttpDouble gone;
    closed_port = gone.port();
  }
  Client client(Options{.timeout = 300ms});
  // Four ways to fail: a body cut short, a timeout, a refused connection, and a host under
  // ".invalid", a reserved domain that does not resolve. The host has its own sentinel but is not
  // searched for below, so a text may name it.
  std::vector<std::string> urls = {
      service.base_url() + secret_path + "?" + query,
      service.base_url() + secret_path + "slow?" + query,
      "http://127.0.0.1:" + std::to_string(closed_port) + secret_path + "?" + query,
      "http://SENTINELHOST.invalid" + secret_path + "?" + query,
  };
  for (const std::string& url : urls) {
    Result r = get(client, url);
    ASSERT_FALSE(r) << url;
    EXPECT_FALSE(r.error().text.empty());
    for (const char* sentinel : {"SENTINELPATH", "SENTINELKEY"})
      EXPECT_EQ(r.error().text.find(sentinel), std::string::npos) << r.error().text;
  }
}

TEST(HttpWithoutUrlTest, TakesTheUrlAndItsPiecesOut) {
  struct Case {
    const char* text;
    const char* url;
    const char* expected;
  };
  // A path with its query has to go as one piece before either goes alone: for "bad /a/b?key=k
  // here", removing "/a/b" and then "key=k" would leave a stray "?". The spaces around a removed
  // piece stay, hence the double ones. A path of just "/" is left in place, as it would match
  // slashes unrelated to the URL.
  const Case cases[] = {
      {"Could not resolve host: h for http://h/a/b?key=k", "http://h/a/b?key=k",
       "Could not resolve host: h for "},
      {"bad /a/b?key=k here", "http://h/a/b?key=k", "bad  here"},
      {"bad key=k and /a/b", "http://h/a/b?key=k", "bad  and "},
      {"root / stays", "http://h/", "root / stays"},
      {"nothing to do", "http://h/p", "nothing to do"},
  };
  for (const Case& c : cases) EXPECT_EQ(without_url(c.text, c.url), c.expected) << c.text;
}

TEST(HttpConcurrencyTest, AHundredConcurrentRequestsEachGetTheirOwnAnswer) {
  runtime::Runtime runtime(runtime::Threads{.tasks = 2, .blocking = 2});
  HttpDouble service;
  service.set_behaviour([](const test::Received& r) -> std::optional<Reply> {
    // Seeding from the path gives each request its own delay of 0 to 199 ms, so answers come back
    // in a different order from the requests. The body is the path without its slash, "/n7" giving
    // "n7", which exposes an answer handed to the wrong caller.
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string>()(r.path)));
    return Reply{.body = r.path.substr(1), .delay = std::chrono::milliseconds(random() % 200)};
  });
  Client client;
  // The captures are reached through the closure, so it must outlive the coroutines, while i is
  // copied into each one. The optional gives a return type that can be default-constructed, which
  // co_spawn needs when it passes on an exception.
  auto one = [&](int i) -> asio::awaitable<std::optional<Result>> {
    Request request{.url = service.base_url() + "/n" + std::to_string(i)};
    co_return co_await client.async_send(std::move(request), asio::use_awaitable);
  };
  // All hundred are started before the first get(), so they overlap on the two task threads; they
  // are then collected by index, whatever order they finished in.
  std::vector<std::future<std::optional<Result>>> answers;
  for (int i = 0; i < 100; ++i)
    answers.push_back(asio::co_spawn(runtime.executor(), one(i), asio::use_future));
  for (int i = 0; i < 100; ++i) {
    Result r = *answers[i].get();
    ASSERT_TRUE(r) << r.error().text << " (request " << i << ", " << service.received().size()
                   << " received)";
    EXPECT_EQ(r->body, "n" + std::to_string(i));
  }
}

}  // namespace
}  // namespace tessary::platform::http
