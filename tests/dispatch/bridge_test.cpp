/*
 * Sends JSON messages to a bridge as a page would and compares the texts that come back. The
 * bridge checks a message's size, syntax, depth and shape, then routes it by its cmd to one of its
 * own plugin: commands or to the dispatcher, and the answer returns through a reply callback.
 * Events take the other way: the app emits them, and the bridge hands them to the callback given
 * at its construction, under the id that listen answered. The concurrency test builds its own
 * objects and calls one bridge from several threads.
 */
#include "dispatch/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/replies.h"

namespace tessary::dispatch::bridge {
namespace {

using namespace std::chrono_literals;
using commands::Answer;
using commands::Entry;
using commands::Mode;
using nlohmann::json;
using platform::runtime::Runtime;
using platform::runtime::Threads;
using platform::work::WorkGate;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A message nesting `levels` arrays and objects in all: the message object
// itself, its arguments and arrays inside them.
std::string nested_message(std::size_t levels) {
  // The message object and its args are the first two levels, so levels - 2 arrays go inside:
  // nested_message(65) writes 63 opening and 63 closing brackets. For two or fewer the innermost
  // value is a plain 0.
  std::string inner;
  for (std::size_t i = 2; i < levels; ++i) inner += "[";
  for (std::size_t i = 2; i < levels; ++i) inner += "]";
  return R"({"cmd":"test_echo","args":{"deep":)" + (levels > 2 ? inner : "0") + "}}";
}

class BridgeTest : public ::testing::Test {
 protected:
  // The dispatcher is built first because the bridge is made from it; dereferencing the empty
  // optional would be undefined.
  BridgeTest() {
    commands::Registry registry;
    // It declares no keys, so the "deep" argument of the nested messages is ignored and the answer
    // stays "ran".
    registry.add(Entry{"test_echo", Mode::Inline}, [] { return "ran"; });
    registry.add(Entry{"test_worker", Mode::Worker, commands::Gate::Open, {"text"}},
                 [](std::string text) { return text; });
    dispatcher_.emplace(std::move(registry), app_, runtime_, gate_);
    bridge_.emplace(*dispatcher_, app_.events(), "1.0.2",
                    [this](auto id, const std::string& event, const json& p) {
                      std::lock_guard hold(lock_);
                      // One line for a delivery: listener id, event name, payload. An event
                      // emitted without a payload ends in "null".
                      to_page_.push_back(std::to_string(id) + " " + event + " " + p.dump());
                    });
  }

  // The answer of one message, waiting for it when it comes from a task.
  std::string call(std::string_view message, const permissions::Caller& caller = {}) {
    // The reply writes into this local object, so the wait below must come before the return. For
    // an inline command the answer is there already.
    test::Replies one;
    bridge_->invoke(message, one.next(), caller);
    EXPECT_TRUE(one.wait_for(1));
    auto answers = one.taken();
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. The empty text
    // below covers the case of no answer, where answers[0] would be out of range.
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? "" : answers[0];
  }

  // Returns a copy made under the lock, so that matchers work on a list that no longer changes.
  std::vector<std::string> to_page() {
    std::lock_guard hold(lock_);
    return to_page_;
  }

  // Members are destroyed from the last to the first: the bridge and the dispatcher go before the
  // runtime, the gate and the app, and the lock and the list that the bridge's callback uses go
  // last. Keep this order.
  std::mutex lock_;
  std::vector<std::string> to_page_;
  app::App app_;
  WorkGate gate_;
  Runtime runtime_{Threads{.tasks = 1, .blocking = 1}};
  std::optional<commands::Dispatcher> dispatcher_;
  // Optional, so that it can be built after the dispatcher and destroyed in the middle of a test.
  std::optional<Bridge> bridge_;
};

// A byte that is not UTF-8 counts as broken JSON. The last case is 1048577 blanks, which are no
// JSON either, so its refusal shows that the size limit is reported ahead of a syntax error.
TEST_F(BridgeTest, MalformedMessagesAreRefused) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "the message is not JSON: "},
      {R"({"cmd":)", "the message is not JSON: "},
      {"{\"cmd\":\"test_\xff\"}", "the message is not JSON: "},
      {R"({"cmd":"test_echo"} x)", "the message is not JSON: "},
      {R"("test_echo")", "the message is not an object"},
      {"[]", "the message is not an object"},
      {"42", "the message is not an object"},
      {"null", "the message is not an object"},
      {"{}", "the message names no command"},
      {R"({"cmd":5})", "the message names no command"},
      {R"({"command":"test_echo"})", "the message names no command"},
      {R"({"cmd":"test_echo","args":[1]})", "the arguments of test_echo are not an object"},
      {R"({"cmd":"test_echo","args":"x"})", "the arguments of test_echo are not an object"},
      {nested_message(65), "the message is nested deeper than 64 levels"},
      {nested_message(100000), "the message is nested deeper than 64 levels"},
      {std::string(1024 * 1024 + 1, ' '), "the message is larger than 1048576 bytes"},
  };
  // Compared by its start, because the parser's own words follow "not JSON: ". The trace is cut to
  // 80 characters since one message is larger than a megabyte.
  for (const auto& [message, refusal] : cases) {
    EXPECT_THAT(call(message), StartsWith("failure: " + refusal)) << message.substr(0, 80);
  }
}

TEST_F(BridgeTest, MessagesAtTheLimitsAreTaken) {
  EXPECT_EQ(call(nested_message(64)), "\"ran\"");
  std::string largest = R"({"cmd":"test_echo"})";
  // Blanks after a JSON value are legal, so the padding brings the message to exactly 1048576
  // bytes without changing what it says.
  largest.resize(1024 * 1024, ' ');
  EXPECT_EQ(call(largest), "\"ran\"");

  // A message read already is held to the same depth.
  test::Replies replies;
  bridge_->invoke_value(json::parse(nested_message(64)), replies.next());
  bridge_->invoke_value(json::parse(nested_message(65)), replies.next());
  // No wait is needed: test_echo is inline, and a refusal is given before the call returns.
  EXPECT_THAT(replies.taken(),
              ElementsAre("\"ran\"", "failure: the message is nested deeper than 64 levels"));
}

// Missing and null args both count as an empty object, and an extra field such as id is ignored. A
// plugin: command that is not permitted gets the ACL refusal, not the "not found" of an unknown
// name.
TEST_F(BridgeTest, RoutesEachCommandByItsName) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"cmd":"test_echo"})", "\"ran\""},
      {R"({"cmd":"test_echo","args":null})", "\"ran\""},
      {R"({"cmd":"test_echo","args":{},"id":7})", "\"ran\""},
      {R"({"cmd":"test_worker","args":{"text":"on a worker"}})", "\"on a worker\""},
      {R"({"cmd":"test_worker"})", "failure: command test_worker: missing argument text"},
      {R"({"cmd":"Test_echo"})", "failure: Command Test_echo not found"},
      {R"({"cmd":""})", "failure: Command  not found"},
      {R"({"cmd":"plugin:app|version"})", "\"1.0.2\""},
      {R"({"cmd":"plugin:app|version","args":{"x":1}})", "\"1.0.2\""},
      {R"({"cmd":"plugin:dialog|open","args":{}})", "failure: Command plugin:dialog|open not allowed by ACL"},
      {R"({"cmd":"plugin:window|set_size"})", "failure: Command plugin:window|set_size not allowed by ACL"},
  };
  for (const auto& [message, answer] : cases) EXPECT_EQ(call(message), answer) << message;
  // The same command was answered above for the default caller, so the permission depends on the
  // window as well as on the name.
  EXPECT_EQ(call(R"({"cmd":"plugin:app|version"})", {.window = "other"}),
            "failure: Command plugin:app|version not allowed by ACL");
}

TEST_F(BridgeTest, PageListensToEventsAndLeavesThem) {
  // The answer is the listener's id as digits, kept as text so that it can be spliced into the
  // unlisten message.
  const std::string first = call(R"({"cmd":"plugin:event|listen","args":{"event":"sync-changed"}})");
  const std::string second = call(R"({"cmd":"plugin:event|listen","args":{"event":"auth-changed"}})");
  ASSERT_THAT(first, ::testing::MatchesRegex("[0-9]+"));
  ASSERT_THAT(second, ::testing::MatchesRegex("[0-9]+"));
  EXPECT_EQ(bridge_->page_listener_count(), 2u);

  app_.emit("sync-changed");
  app_.emit("auth-changed", json{{"number", 2}});
  // The third emit comes after this, so the page hears two of the three events.
  EXPECT_EQ(call(R"({"cmd":"plugin:event|unlisten","args":{"id":)" + first + "}}"), "null");
  app_.emit("sync-changed");
  EXPECT_THAT(to_page(), ElementsAre(first + " sync-changed null", second + R"( auth-changed {"number":2})"));

  // The page cannot end a native listener.
  int native_heard = 0;
  auto native = app_.events().listen("sync-changed", [&](auto, const auto&, const auto&) { ++native_heard; });
  // The answer is "null" as for a real removal, so it takes the count below to show that the
  // native listener still hears.
  EXPECT_EQ(call(R"({"cmd":"plugin:event|unlisten","args":{"id":)" + std::to_string(native) + "}}"), "null");
  app_.emit("sync-changed");
  EXPECT_EQ(native_heard, 1);

  // A missing key and a value of the wrong kind get different texts. For an id, a text, a negative
  // number and a fraction are all refused.
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"cmd":"plugin:event|listen"})", "command plugin:event|listen: missing argument event"},
      {R"({"cmd":"plugin:event|listen","args":{"event":5}})",
       "command plugin:event|listen: invalid argument event: an event's name is a non-empty text"},
      {R"({"cmd":"plugin:event|listen","args":{"event":""}})",
       "command plugin:event|listen: invalid argument event: an event's name is a non-empty text"},
      {R"({"cmd":"plugin:event|unlisten","args":{}})", "command plugin:event|unlisten: missing argument id"},
      {R"({"cmd":"plugin:event|unlisten","args":{"id":"3"}})",
       "command plugin:event|unlisten: invalid argument id: a listener's id is a whole number"},
      {R"({"cmd":"plugin:event|unlisten","args":{"id":-1}})",
       "command plugin:event|unlisten: invalid argument id: a listener's id is a whole number"},
      {R"({"cmd":"plugin:event|unlisten","args":{"id":1.5}})",
       "command plugin:event|unlisten: invalid argument id: a listener's id is a whole number"},
  };
  for (const auto& [message, refusal] : refused) EXPECT_EQ(call(message), "failure: " + refusal) << message;
  // The refused calls changed nothing: the auth-changed subscription is the one left.
  EXPECT_EQ(bridge_->page_listener_count(), 1u);
}

// Both subscriptions name the same event, so forgetting must work by listener and not stop after
// one for the name.
TEST_F(BridgeTest, APageThatGoesTakesItsSubscriptionsAlong) {
  call(R"({"cmd":"plugin:event|listen","args":{"event":"game-changed"}})");
  call(R"({"cmd":"plugin:event|listen","args":{"event":"game-changed"}})");
  bridge_->forget_page_listeners();
  EXPECT_EQ(bridge_->page_listener_count(), 0u);
  EXPECT_EQ(app_.events().listener_count("game-changed"), 0u);
  app_.emit("game-changed");
  EXPECT_TRUE(to_page().empty());

  call(R"({"cmd":"plugin:event|listen","args":{"event":"game-changed"}})");
  // The app outlives the bridge here, so a subscription left behind would call into a destroyed
  // object.
  bridge_.reset();
  EXPECT_EQ(app_.events().listener_count("game-changed"), 0u);
}

// The byte FF is not valid UTF-8, and the library's dump() throws on such text by default. Here it
// comes out as U+FFFD, the bytes EF BF BD.
TEST(BridgeTextTest, AnswersAreWrittenForThePageEvenWhenNotUtf8) {
  EXPECT_EQ(to_text(json{{"path", "C:\\Games\xff"}}), "{\"path\":\"C:\\\\Games\xEF\xBF\xBD\"}");
  EXPECT_EQ(to_text(json()), "null");
  // The ordered type keeps path before name; plain json would sort name first.
  nlohmann::ordered_json view;
  view["path"] = "C:\\Games\xff";
  view["name"] = "_retail_";
  EXPECT_EQ(to_text(view), "{\"path\":\"C:\\\\Games\xEF\xBF\xBD\",\"name\":\"_retail_\"}");
}

// 200 calls from four threads at once, to commands that answer inline, from
// a task after a timer, or from a worker after a sleep, each after its own
// random delay: every call gets its own answer, exactly once.
TEST(DispatcherConcurrencyTest, EveryCallGetsItsOwnAnswerExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  // Atomic because answers arrive on the calling threads, the task threads and the workers.
  struct Seen {
    std::atomic<int> replies{0};
    std::atomic<int> wrong{0};
  };
  // Sized once, as a vector of atomics cannot grow: its elements can be neither copied nor moved.
  std::vector<Seen> seen(kCalls);
  std::atomic<int> total{0};

  app::App app;
  WorkGate gate;
  // Held by pointer so that it can be destroyed before the counters are read.
  auto runtime = std::make_unique<Runtime>(Threads{.tasks = 2, .blocking = 4});
  commands::Registry registry;
  registry.add(Entry{"test_inline", Mode::Inline, commands::Gate::Open, {"n", "delayMs"}},
               [](int n, int) { return n; });
  registry.add(Entry{"test_task", Mode::Task, commands::Gate::Open, {"n", "delayMs"}},
               [](int n, int delay_ms) -> asio::awaitable<int> {
                 // The wait suspends the coroutine and frees its thread, whereas the sleep in
                 // test_worker occupies one of the four blocking threads.
                 asio::steady_timer timer(co_await asio::this_coro::executor,
                                          std::chrono::milliseconds(delay_ms));
                 co_await timer.async_wait(asio::use_awaitable);
                 co_return n;
               });
  registry.add(Entry{"test_worker", Mode::Worker, commands::Gate::Enter, {"n", "delayMs"}},
               [](int n, int delay_ms) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                 return n;
               });
  commands::Dispatcher dispatcher(std::move(registry), app, *runtime, gate);
  Bridge bridge(dispatcher, app.events(), "1.0.2", [](auto, const auto&, const auto&) {});

  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Seeded with the thread's number, so a thread draws the same delays in every run.
      std::mt19937 random(static_cast<unsigned>(t) + 1);
      std::uniform_int_distribution<int> delay(0, 15);
      for (int n = t; n < kCalls; n += kThreads) {
        static constexpr const char* kNames[] = {"test_inline", "test_task", "test_worker"};
        // Thread 0 sends 0, 4, 8 and so on, which modulo 3 are 0, 1, 2: stepping by four still
        // takes each thread through all three commands.
        json message = {{"cmd", kNames[n % 3]}, {"args", {{"n", n}, {"delayMs", delay(random)}}}};
        bridge.invoke(message.dump(), [&seen, &total, n](Answer answer) {
          // An answer that belongs to another call carries another n and is counted as wrong.
          if (!answer.ok() || answer.value() != n) seen[n].wrong.fetch_add(1);
          seen[n].replies.fetch_add(1);
          total.fetch_add(1);
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random) * 50));
      }
    });
  }
  for (auto& c : callers) c.join();
  // Joining the callers only means that the calls are sent. The wait has a limit, so a lost answer
  // fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (total.load() < kCalls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  // Every task has ended once the runtime is gone: no answer can come late.
  runtime.reset();

  EXPECT_EQ(total.load(), kCalls);
  for (int n = 0; n < kCalls; ++n) {
    EXPECT_EQ(seen[n].replies.load(), 1) << "call " << n;
    EXPECT_EQ(seen[n].wrong.load(), 0) << "call " << n;
  }
  // No call is active and nothing holds the gate: the gated workers have all left it.
  EXPECT_EQ(gate.state(), (WorkGate::State{0, false}));
}

}  // namespace
}  // namespace tessary::dispatch::bridge
