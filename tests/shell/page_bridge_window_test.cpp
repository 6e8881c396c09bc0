// The page's commands and events through the real web view, on the test's
// virtual display (tests/run_windowed.sh): the page side of the bridge (built
// from web/src/bridge into a test page), the shell's relay and message
// handler, the bridge and a dispatcher of test commands.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "shell/page_bridge.h"
#include "shell/window.h"
#include "support/desktop/gtk_session.h"
#include "support/packed_fixture.h"
#include "support/temp_folder.h"

namespace tessary::shell::page_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dispatch::commands::Entry;
using dispatch::commands::Mode;
using nlohmann::json;
using test::evaluate;
using test::pump_for;
using test::pump_until;
using test::run_async;
using test::wait_for_value;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Text with everything that breaks text pasted into a script: quotes, the end
// of a script element, the line separators JavaScript once did not allow in
// strings, a backslash, a character outside the BMP and two bytes that are
// not UTF-8.
const std::string kAwkward =
    "\"double\" 'single' `back` </script><script>alert(1)</script> \u2028 \u2029 C:\\Games \xff\xfe "
    "caf\u00e9 \U0001F600";
// The same as the page gets it: each byte that is not UTF-8 replaced.
const std::string kAwkwardReceived =
    "\"double\" 'single' `back` </script><script>alert(1)</script> \u2028 \u2029 C:\\Games \uFFFD\uFFFD "
    "caf\u00e9 \U0001F600";

// Our page: the page side of the bridge, and two frames that try every way
// to the shell they have: one of our own origin, one sandboxed (an origin of
// its own).
const test::PackedFixture& bridge_site() {
  static const std::string frame_script =
      "const message = JSON.stringify({ cmd: 'mark', args: {} });"
      "try { window.webkit.messageHandlers.tessary.postMessage(message); } catch (e) {}"
      "document.dispatchEvent(new CustomEvent('tessary:call', { detail: '1 ' + message, cancelable: true }));"
      "if (window.origin === 'null') try { parent.document.dispatchEvent(new CustomEvent('tessary:call',"
      " { detail: '2 ' + message, cancelable: true })); } catch (e) {}"
      "parent.postMessage(window.origin === 'null' ? 'sandboxed' : 'same', '*');";
  static const test::PackedFixture site(std::vector<test::FixtureFile>{
      {"/index.html",
       "<!doctype html><html><head><title>bridge</title><script src=\"/assets/bridge.js\"></script>"
       "<script src=\"/assets/frames.js\"></script></head><body>"
       "<iframe src=\"/frame.html\"></iframe><iframe sandbox=\"allow-scripts\" src=\"/frame.html\"></iframe>"
       "</body></html>",
       {}},
      {"/assets/bridge.js", read_file(TESSARY_BRIDGE_TEST_SCRIPT), {}},
      {"/assets/frames.js",
       "window.framesTried = []; addEventListener('message', (e) => framesTried.push(e.data));",
       {}},
      {"/frame.html",
       "<!doctype html><html><head><script src=\"/assets/frame.js\"></script></head></html>",
       {}},
      {"/assets/frame.js", frame_script, {}},
  });
  return site;
}

const context::Context& bridge_context() {
  static const context::Context context = context::generate_context(bridge_site().assets());
  return context;
}

// The test commands: answered on the calling thread, by a task after a
// delay, or by a worker of the blocking pool.
struct Commands {
  std::atomic<int> marks = 0;
  std::atomic<int> later_started = 0;
  std::atomic<int> later_ended = 0;
  std::mutex stamps_lock;
  std::vector<std::chrono::steady_clock::time_point> stamps;  // guarded by stamps_lock

  void stamp() {
    std::lock_guard hold(stamps_lock);
    stamps.push_back(std::chrono::steady_clock::now());
  }

  dispatch::commands::Registry registry() {
    dispatch::commands::Registry commands;
    commands.add(Entry{"echo", Mode::Inline, {}, {"value"}}, [](json value) { return value; });
    commands.add(Entry{"mark", Mode::Inline}, [this] { ++marks; });
    commands.add(Entry{"fails", Mode::Inline},
                 []() -> Result<Unit, std::string> { return fail(std::string("it went \"wrong\"")); });
    commands.add(Entry{"awkward", Mode::Worker}, [] { return json{{"text", kAwkward}}; });
    commands.add(Entry{"stamp", Mode::Inline}, [this] { stamp(); });
    commands.add(Entry{"stamp_on_worker", Mode::Worker}, [this] { stamp(); });
    commands.add(
        Entry{"later", Mode::Task, {}, {"ms", "value"}}, [this](int ms, json value) -> asio::awaitable<json> {
          ++later_started;
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
          co_await timer.async_wait(asio::use_awaitable);
          ++later_ended;
          co_return value;
        });
    return commands;
  }
};

class PageBridgeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::start_desktop(home)) << "no display: run under tests/run_windowed.sh";
  }
  void TearDown() override {
    // Tasks still running hold the dispatcher.
    EXPECT_TRUE(pump_until([&] { return commands.later_ended == commands.later_started; }));
    if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
    pump_for(50ms);
  }

  // The window with the page connected to the test commands, its page loaded.
  WebKitWebView* open(const context::Context& context = bridge_context(), bool bridge_page = true) {
    window = window::create_main_window(
        nullptr, context, [](const std::string&) {},
        [this, &context](WebKitWebView* made) {
          attach(made, {dispatcher, app.events(), context.version});
        });
    view = window::web_view_of(window);
    EXPECT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    if (bridge_page) {
      EXPECT_TRUE(wait_for_value(view, "typeof window.bridge", "object"));
    }
    return view;
  }

  // What the page's expression came to, awaited.
  std::string page(const std::string& expression) {
    return run_async(view, "return await (" + expression + ");").value_or("(no answer)");
  }

  // A message text sent to the shell past the page side of the bridge.
  std::string raw(const std::string& text) { return page("bridge.raw(" + json(text).dump() + ")"); }

  test::TempFolder folder;
  const fs::path& home = folder.path();
  dispatch::app::App app;
  Commands commands;
  dispatch::commands::Dispatcher dispatcher{commands.registry(), app};
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

TEST_F(PageBridgeWindowTest, AnswersTheVersionAndRefusesWithTheExactTexts) {
  open();
  EXPECT_EQ(page("bridge.version()"), "ok \"1.0.2\"");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"bridge.call('plugin:dialog|open')", "failed Command plugin:dialog|open not allowed by ACL"},
      {"bridge.call('plugin:notification|notify', { title: 'x' })",
       "failed Command plugin:notification|notify not allowed by ACL"},
      {"bridge.call('plugin:updater|check')", "failed Command plugin:updater|check not allowed by ACL"},
      {"bridge.call('plugin:log|log')", "failed Command plugin:log|log not allowed by ACL"},
      {"bridge.call('plugin:window|set_size')", "failed Command plugin:window|set_size not allowed by ACL"},
      {"bridge.call('no_such_command')", "failed Command no_such_command not found"},
      {"bridge.call('Echo', { value: 1 })", "failed Command Echo not found"},
      {"bridge.call('fails')", "failed it went \"wrong\""},
      {"bridge.call('mark')", "ok null"},
      {"bridge.call('echo', { value: { installId: 'a1', n: [1.5, null], yours: true } })",
       "ok {\"installId\":\"a1\",\"n\":[1.5,null],\"yours\":true}"},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(page(call), expected) << call;
}

TEST_F(PageBridgeWindowTest, ThePackedScreensReachTheShell) {
  static const context::Context built = context::generate_context(context::assets::built_in());
  open(built, false);
  EXPECT_EQ(page("new Promise((resolve) => {"
                 " document.addEventListener('tessary:reply', (e) => resolve(e.detail), { once: true });"
                 " const call = new CustomEvent('tessary:call',"
                 "   { detail: '7 {\"cmd\":\"plugin:app|version\"}', cancelable: true });"
                 " if (document.dispatchEvent(call)) resolve('not taken'); })"),
            "7 1 \"1.0.2\"");
}

TEST_F(PageBridgeWindowTest, TwoHundredConcurrentCallsWithRandomDelaysEachGetTheirOwnAnswer) {
  open();
  std::string expected = "[";
  for (int i = 0; i < 200; ++i) expected += (i > 0 ? ",\"ok " : "\"ok ") + std::to_string(i) + "\"";
  expected += "]";
  EXPECT_EQ(page("Promise.all(Array.from({ length: 200 }, (_, i) => i % 5 === 0"
                 " ? bridge.call('echo', { value: i })"
                 " : bridge.call('later', { ms: Math.floor(Math.random() * 40), value: i })))"
                 ".then((all) => JSON.stringify(all))"),
            expected);
  EXPECT_EQ(commands.later_ended, 160);
}

TEST_F(PageBridgeWindowTest, EventsFromFourThreadsArriveInOrderAndNoneAfterUnsubscribing) {
  open();
  ASSERT_EQ(page("bridge.listen('tick')"), "ok true");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int n = 0; n < 1000; ++n) app.emit("tick", json{{"thread", t}, {"n", n}});
    });
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(wait_for_value(view, "bridge.heard('tick').length", "4000"));
  EXPECT_EQ(page("(() => { const next = [0, 0, 0, 0];"
                 " for (const { thread, n } of bridge.heard('tick')) if (next[thread]++ !== n) return 'out "
                 "of order';"
                 " return next.join(); })()"),
            "1000,1000,1000,1000");

  // Gone from the page at once, before the shell has heard of it.
  evaluate(view, "bridge.unlisten('tick')");
  app.emit("tick", json{{"thread", 0}, {"n", 1000}});
  ASSERT_TRUE(pump_until([&] { return app.events().listener_count("tick") == 0; }));
  std::thread late([this] {
    for (int n = 0; n < 100; ++n) app.emit("tick", json{{"thread", 1}, {"n", 1000 + n}});
  });
  late.join();
  pump_for(200ms);
  EXPECT_EQ(evaluate(view, "bridge.heard('tick').length"), "4000");
}

TEST_F(PageBridgeWindowTest, AwkwardTextArrivesIntactEveryWay) {
  open();
  ASSERT_EQ(page("bridge.listen('odd')"), "ok true");
  app.emit("odd", json{{"text", kAwkward}});
  ASSERT_TRUE(wait_for_value(view, "bridge.heard('odd').length", "1"));
  EXPECT_EQ(evaluate(view, "bridge.heard('odd')[0].text"), kAwkwardReceived);  // an event's payload
  EXPECT_EQ(page("bridge.command('awkward').then((answer) => answer.text)"), kAwkwardReceived);  // an answer
  // From the page and back.
  EXPECT_EQ(
      page("(async () => { const text = '\"q\" </script> \\u2028 \\u2029 \\\\ \\u{1F600}';"
           " return (await bridge.call('echo', { value: text })) === 'ok ' + JSON.stringify(text); })()"),
      "true");
}

TEST_F(PageBridgeWindowTest, AReloadDuringASlowCallCrashesNothingAndLaterCallsWork) {
  open();
  ASSERT_EQ(page("bridge.listen('tick')"), "ok true");
  evaluate(view, "window.pending = bridge.call('later', { ms: 400, value: 'old page' }), 1");
  ASSERT_TRUE(pump_until([&] { return commands.later_started == 1; }));

  test::LoadWatch watch(view);
  webkit_web_view_reload(view);
  ASSERT_TRUE(pump_until([&] { return watch.finished == 1; }));
  EXPECT_EQ(app.events().listener_count("tick"), 0u);  // the old page's subscriptions ended
  ASSERT_TRUE(pump_until([&] { return commands.later_ended == 1; }));
  pump_for(100ms);

  ASSERT_TRUE(wait_for_value(view, "typeof window.bridge", "object"));
  EXPECT_EQ(evaluate(view, "typeof window.pending"), "undefined");
  EXPECT_EQ(page("bridge.version()"), "ok \"1.0.2\"");
  EXPECT_EQ(page("bridge.call('later', { ms: 10, value: 'new page' })"), "ok \"new page\"");
  ASSERT_EQ(page("bridge.listen('tick')"), "ok true");
  app.emit("tick", 1);
  EXPECT_TRUE(wait_for_value(view, "bridge.heard('tick').join()", "1"));
}

TEST_F(PageBridgeWindowTest, AnAnswerForAViewThatHasGoneIsDropped) {
  open();
  evaluate(view, "bridge.call('later', { ms: 300, value: 1 }), 1");
  ASSERT_TRUE(pump_until([&] { return commands.later_started == 1; }));
  gtk_widget_destroy(GTK_WIDGET(window));
  window = nullptr;
  ASSERT_TRUE(pump_until([&] { return commands.later_ended == 1; }));
  app.emit("tick");
  pump_for(100ms);
}

TEST_F(PageBridgeWindowTest, MessagesThatWillNotDoAreRefusedWithoutACrash) {
  open();
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1]", "failed the message is not an object"},
      {"42", "failed the message is not an object"},
      {"\"sync_now\"", "failed the message is not an object"},
      {"null", "failed the message is not an object"},
      {"{\"args\":{}}", "failed the message names no command"},
      {"{\"cmd\":5,\"args\":{}}", "failed the message names no command"},
      {"{\"cmd\":\"echo\",\"args\":[1]}", "failed the arguments of echo are not an object"},
      {"{\"cmd\":\"echo\",\"args\":{\"value\":" + deep + "}}",
       "failed the message is nested deeper than 64 levels"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(raw(text), expected) << text.substr(0, 40);
  EXPECT_TRUE(raw("{\"cmd\":").starts_with("failed the message is not JSON: ")) << raw("{\"cmd\":");
  EXPECT_EQ(page("bridge.raw(JSON.stringify({ cmd: 'echo', args: { value: 'x'.repeat(1 << 20) } }))"),
            "failed the message is larger than 1048576 bytes");
  // The same depth through the page side of the bridge.
  EXPECT_EQ(page("(() => { let value = []; for (let i = 0; i < 10000; ++i) value = [value];"
                 " return bridge.call('echo', { value }); })()"),
            "failed the message is nested deeper than 64 levels");
  // A message that is no text at all, straight into the handler.
  EXPECT_EQ(run_async(view,
                      "return await window.webkit.messageHandlers.tessary.postMessage({ cmd: 'mark' })"
                      ".then(() => 'answered', (e) => e.message);",
                      std::string(kWorld).c_str()),
            "the message is not text");
  EXPECT_EQ(page("bridge.call('echo', { value: 'still here' })"), "ok \"still here\"");
  EXPECT_EQ(commands.marks, 0);
}

TEST_F(PageBridgeWindowTest, OnlyTheTopFrameOfOurOwnPagesReachesTheShell) {
  // Without the policy, which would keep the sandboxed frame's script from
  // running at all: the check must hold on its own.
  static const context::Context unguarded = [] {
    context::Context context = context::generate_context(bridge_site().assets());
    context.content_security_policy.clear();
    return context;
  }();
  open(unguarded);
  // The page's own scripts and its frames see no handler; every frame tried
  // its own way and the sandboxed one also its parent's document.
  EXPECT_EQ(evaluate(view, "typeof window.webkit?.messageHandlers?.tessary"), "undefined");
  ASSERT_TRUE(wait_for_value(view, "[...framesTried].sort().join()", "same,sandboxed"));
  pump_for(300ms);
  EXPECT_EQ(commands.marks, 0);
  EXPECT_EQ(page("bridge.call('mark')"), "ok null");
  EXPECT_EQ(commands.marks, 1);
}

// Runs the body of an async function in the page with the event loop
// waiting in poll between turns, as the program's does (pump_until sleeps
// between turns), and answers what it returned.
std::optional<std::string> run_on_loop(WebKitWebView* view, const std::string& body) {
  struct Wait {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<std::string> value;
  };
  auto* wait = new Wait;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          w->value = text;
          g_free(text);
          g_object_unref(value);
        }
        g_main_loop_quit(w->loop);
      },
      wait);
  g_main_loop_run(wait->loop);
  std::optional<std::string> value = std::move(wait->value);
  g_main_loop_unref(wait->loop);
  delete wait;
  return value;
}

// Not a check of speed: the round trip of a trivial command through the real
// bridge, for the record. The page makes 1,001 calls one after the other; the
// command notes when each arrives, so the time between two arrivals is one
// whole round trip: the answer to the page, and the page's next call back.
// (The page's own clock counts whole milliseconds only.)
TEST_F(PageBridgeWindowTest, RoundTripOfATrivialCommandIsMeasured) {
  open();
  for (const char* command : {"stamp", "stamp_on_worker"}) {
    commands.stamps.clear();
    ASSERT_EQ(run_on_loop(view, std::string("for (let i = 0; i < 1001; ++i) await bridge.command('") +
                                    command + "'); return 'done';"),
              "done");
    ASSERT_EQ(commands.stamps.size(), 1001u);
    std::vector<double> trips;
    for (std::size_t i = 1; i < commands.stamps.size(); ++i)
      trips.push_back(
          std::chrono::duration<double, std::micro>(commands.stamps[i] - commands.stamps[i - 1]).count());
    std::sort(trips.begin(), trips.end());
    const std::string measured = fmt::format("median {:.0f} us, 90% within {:.0f} us, slowest {:.0f} us",
                                             trips[500], trips[900], trips.back());
    std::cout << "round trip of " << command << ": " << measured << std::endl;
    RecordProperty(std::string("round_trip_") + command, measured);
  }
}

}  // namespace
}  // namespace tessary::shell::page_bridge
