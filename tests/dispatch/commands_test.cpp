/*
 * Tests the command table, the registry and the dispatcher. A body is registered under a table row
 * or an Entry, which gives its mode, gate and keys. A call then finds it by exact name, collects
 * shared objects by type and arguments by key, waits at the gate if it has to, runs the body on
 * the thread its mode asks for and turns the outcome into one Answer. The gate tests hold the gate
 * themselves, watch which calls still answer and then let go.
 */
#include "dispatch/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "support/replies.h"

namespace tessary::dispatch::commands {
namespace {

using namespace std::chrono_literals;
using platform::runtime::Runtime;
using platform::runtime::Threads;
using platform::work::WorkGate;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using State = WorkGate::State;
using app::App;
using nlohmann::json;
using test::Replies;

// Stand-ins for two of the subsystems' shared objects.
struct SyncHandle {
  // The name a refusal uses for this object, as in "the shared object handle is not registered
  // yet".
  static constexpr std::string_view kParameter = "handle";
  // Tells instances apart: the shared-object test offers one with 3 and one with 4.
  int installs = 0;
};
// Serves as a parameter type at registration; no test puts one among the shared objects.
struct Auth {
  static constexpr std::string_view kParameter = "auth";
};

enum class Role { Tank, Healer, Melee, Ranged };
// Their order is also the order in which a refusal lists the accepted texts.
constexpr std::array<std::pair<Role, std::string_view>, 4> kRoleTexts{
    {{Role::Tank, "tank"}, {Role::Healer, "healer"}, {Role::Melee, "melee"}, {Role::Ranged, "ranged"}}};
// The JSON library finds this by argument-dependent lookup, so it has to stay in the namespace of
// Role.
void from_json(const json& j, Role& role) { role = read_text_enum(j, kRoleTexts); }

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
std::set<std::string_view> names_where(bool (*keep)(const Listed&)) {
  std::set<std::string_view> names;
  for (const Listed& row : listed()) {
    if (keep(row)) names.insert(row.name);
  }
  return names;
}

TEST(CommandTableTest, HoldsTheApplicationsCommandsWithTheirModesAndGates) {
  EXPECT_EQ(listed().size(), 39u);
  // The set drops repeats, so the same number here means that no name occurs twice.
  EXPECT_EQ(names_where([](const Listed&) { return true; }).size(), 39u);
  for (const Listed& row : listed()) {
    EXPECT_GE(row.name.size(), 8u) << row.name;
    EXPECT_LE(row.name.size(), 36u) << row.name;
  }
  // Compared by name and not by count, so a command that gains or loses the gate shows up in the
  // failure.
  EXPECT_EQ(names_where([](const Listed& r) { return r.gate == Gate::Enter; }),
            (std::set<std::string_view>{"auth_sign_in", "game_find", "game_pick_folder",
                                        "game_choose_folders", "game_offers", "game_answer_offer",
                                        "sync_answer", "sync_choose_copy", "sync_delete_backups",
                                        "sync_claim", "sync_trim_chat_log", "sync_chat_log_not_now"}));
  // Only bodies that take a lock for a moment hold the window's thread.
  EXPECT_EQ(names_where([](const Listed& r) { return r.mode == Mode::Inline; }),
            (std::set<std::string_view>{"auth_state", "sync_chat_log_offers", "settings_download_update",
                                        "settings_this_copy", "shell_tray_host_runs"}));
  EXPECT_EQ(names_where([](const Listed& r) { return r.mode == Mode::InPlace; }),
            (std::set<std::string_view>{"auth_cancel_sign_in", "settings_update"}));
  // The sign-in and the sign-out wait on the browser and the keyring, and
  // Sync now on its look and its round, without a thread.
  EXPECT_EQ(names_where([](const Listed& r) { return r.mode == Mode::Task; }),
            (std::set<std::string_view>{"auth_sign_in", "auth_sign_out", "sync_now"}));
  // 5 inline, 2 in place and 3 tasks leave 29 of the 39.
  EXPECT_EQ(names_where([](const Listed& r) { return r.mode == Mode::Worker; }).size(), 29u);

  // Keys stand in the order of the body's parameters. A command that is not listed here is
  // expected to take none, as expected then stays empty in the loop below.
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> with_keys{
      {"settings_choose_start_with_windows", {"on"}},
      {"game_choose_folders", {"folders"}},
      {"game_answer_offer", {"folder", "sync"}},
      {"sync_answer", {"installId", "yours"}},
      {"sync_choose_copy", {"installId", "path"}},
      {"sync_claim", {"guid", "role"}},
      {"sync_trim_chat_log", {"folder"}},
      {"sync_chat_log_not_now", {"folder"}},
      {"addon_install", {"folder"}},
      {"addon_keep_tool", {"folder"}},
      {"addon_choose_channel", {"channel"}},
      {"addon_choose_ask_before_updating", {"on"}},
      {"settings_choose_update_automatically", {"on"}},
  };
  for (const Listed& row : listed()) {
    std::vector<std::string> expected;
    for (const auto& [name, keys] : with_keys) {
      if (name == row.name) expected = keys;
    }
    EXPECT_EQ(row.key_list(), expected) << row.name;
  }
  EXPECT_EQ(find_listed("Sync_now"), nullptr);
  ASSERT_NE(find_listed("sync_now"), nullptr);
}

TEST(CommandTableTest, RegistrationByNameTakesTheTablesRow) {
  Registry commands;
  // App and SyncHandle are found by type and use up no key, so the two keys of the row go to the
  // text and the role, in that order.
  commands.add("sync_claim", [](App&, SyncHandle&, std::string, Role) {});
  // A coroutine, because the row's mode is Task; a plain body would throw, as the next test shows.
  commands.add("auth_sign_in", [](Auth&) -> asio::awaitable<void> { co_return; });
  const detail::Command* claim = commands.find("sync_claim");
  // An assertion that stops the test, since the pointer is dereferenced next.
  ASSERT_NE(claim, nullptr);
  EXPECT_EQ(claim->mode, Mode::Worker);
  EXPECT_EQ(claim->gate, Gate::Enter);
  EXPECT_THAT(claim->keys, ElementsAre("guid", "role"));
  EXPECT_EQ(commands.find("auth_sign_in")->mode, Mode::Task);
  EXPECT_EQ(commands.size(), 2u);
}

// Mistakes show at registration, before any call. The row of sync_claim has two keys, guid and
// role, so a body with three arguments has too few keys and one with a single argument has too
// many.
TEST(CommandTableTest, RegistrationMistakesThrow) {
  const std::vector<std::pair<std::string, std::function<void(Registry&)>>> mistakes{
      {"a name not in the table", [](Registry& r) { r.add("sync_nothing", [] {}); }},
      {"fewer keys than arguments", [](Registry& r) { r.add("sync_claim", [](std::string, Role, bool) {}); }},
      {"more keys than arguments", [](Registry& r) { r.add("sync_claim", [](std::string) {}); }},
      {"a coroutine for a worker",
       [](Registry& r) { r.add("sync_installs", []() -> asio::awaitable<void> { co_return; }); }},
      {"a plain body for a task", [](Registry& r) { r.add("auth_sign_in", [](Auth&) {}); }},
      {"the gate on the calling thread",
       [](Registry& r) {
         // A call may have to wait at the gate, and an inline command would do that on the
         // caller's own thread.
         r.add(Entry{"test_gated", Mode::Inline, Gate::Enter}, [] {});
       }},
      {"a name twice",
       [](Registry& r) {
         // The first comes from the table and the second from an Entry with another mode, so the
         // name alone makes the clash.
         r.add("sync_installs", [] {});
         r.add(Entry{"sync_installs", Mode::Inline}, [] {});
       }},
  };
  for (const auto& [what, mistake] : mistakes) {
    // A new registry for each mistake, so that nothing left by an earlier one can cause the throw.
    Registry commands;
    EXPECT_THROW(mistake(commands), std::invalid_argument) << what;
  }
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The registry is moved in, so a test registers all its commands before this call.
  Dispatcher dispatcher(Registry commands) { return Dispatcher(std::move(commands), app_, runtime_, gate_); }

  // Its task thread and its worker, one each.
  std::thread::id task_thread() {
    // The runtime has a single task thread, so the id seen here is the one a later task must
    // report.
    return runtime_.block_on(
        []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }());
  }
  std::thread::id worker_thread() {
    // The coroutine starts on the task thread, but the lambda runs on the blocking pool and its
    // result is awaited.
    return runtime_.block_on([this]() -> asio::awaitable<std::thread::id> {
      auto which = [] { return std::this_thread::get_id(); };
      co_return co_await runtime_.run_blocking(std::move(which));
    }());
  }

  // Declared first, so that it outlives the tasks that answer into it.
  Replies replies_;
  App app_;
  WorkGate gate_;
  Runtime runtime_{Threads{.tasks = 1, .blocking = 1}};
};

TEST_F(DispatcherTest, NamesMatchExactlyAndCaseSensitively) {
  Registry commands;
  commands.add(Entry{"sync_now", Mode::Inline}, [] {});
  Dispatcher calls = dispatcher(std::move(commands));
  // The near misses include a name of 7 characters and one of 37, just outside the 8 to 36 that
  // the table test allows, besides wrong case and stray blanks.
  for (std::string_view name : {"Sync_now", "SYNC_NOW", "sync_now ", " sync_now", "sync_nowx", "sync_no", "",
                                "sync_now_sync_now_sync_now_sync_now_x"}) {
    bool called = false;
    Reply reply = [&called](Answer) { called = true; };
    EXPECT_FALSE(calls.invoke_handler(name, json::object(), std::move(reply))) << name;
    EXPECT_FALSE(called);
    // The reply was passed with std::move and still holds its callback, so the caller can use it
    // to give an answer of its own.
    EXPECT_TRUE(reply) << "a call it does not know leaves the reply to the caller";
  }
  // The length of 9 takes in the zero byte after the name, so names are compared by full length
  // and not up to a terminator.
  EXPECT_FALSE(calls.invoke_handler(std::string_view("sync_now\0", 9), json::object(), replies_.next()));
  EXPECT_TRUE(calls.knows("sync_now"));
  EXPECT_TRUE(calls.invoke_handler("sync_now", json::object(), replies_.next()));
  // A body that returns nothing answers null, and an inline one has done so by now.
  EXPECT_THAT(replies_.taken(), ElementsAre("null"));
}

TEST_F(DispatcherTest, InlineAndInPlaceAnswerOnTheCallingThreadBeforeReturning) {
  for (Mode mode : {Mode::Inline, Mode::InPlace}) {
    Registry commands;
    std::thread::id ran_on;
    commands.add(Entry{"test_here", mode}, [&ran_on] {
      ran_on = std::this_thread::get_id();
      return 7;
    });
    Dispatcher calls = dispatcher(std::move(commands));
    std::thread::id answered_on;
    std::string answer;
    // The lambda refers to locals of this loop, which works because the reply is called before
    // invoke_handler returns.
    EXPECT_TRUE(calls.invoke_handler("test_here", json::object(), [&](Answer a) {
      answered_on = std::this_thread::get_id();
      answer = test::describe(a);
    }));
    // Read without waiting: an answer that came later would leave this text empty.
    EXPECT_EQ(answer, "7");
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(answered_on, std::this_thread::get_id());
  }
}

TEST_F(DispatcherTest, TasksRunOnTheRuntimeAndWorkersOnTheBlockingPool) {
  const std::thread::id task = task_thread();
  const std::thread::id worker = worker_thread();
  // With equal ids, the comparisons at the end would prove nothing.
  ASSERT_NE(task, worker);

  // Keeps the worker's body waiting until the test has seen that the call returned without an
  // answer.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> worker_started{false};
  // Plain variables written on other threads; they are read after both replies have arrived.
  std::thread::id task_ran_on, worker_ran_on;
  Registry commands;
  commands.add(Entry{"test_task", Mode::Task}, [&]() -> asio::awaitable<std::string> {
    task_ran_on = std::this_thread::get_id();
    co_return "from the task";
  });
  commands.add(Entry{"test_worker", Mode::Worker}, [&] {
    worker_ran_on = std::this_thread::get_id();
    worker_started = true;
    released.wait();
    return "from the worker";
  });
  Dispatcher calls = dispatcher(std::move(commands));

  EXPECT_TRUE(calls.invoke_handler("test_worker", json::object(), replies_.next()));
  // The call came back while its work is still waiting.
  EXPECT_EQ(replies_.count(), 0u);
  // Must come after the count was checked, or the worker could have answered already.
  release.set_value();
  ASSERT_TRUE(replies_.wait_for(1));
  // Sent after the worker's answer is in, which fixes the order of the two replies compared below.
  EXPECT_TRUE(calls.invoke_handler("test_task", json::object(), replies_.next()));
  ASSERT_TRUE(replies_.wait_for(2));

  EXPECT_TRUE(worker_started);
  EXPECT_EQ(worker_ran_on, worker);
  EXPECT_EQ(task_ran_on, task);
  EXPECT_THAT(replies_.taken(), ElementsAre("\"from the worker\"", "\"from the task\""));
}

class ArgumentsTest : public DispatcherTest {
 protected:
  ArgumentsTest() {
    Registry commands;
    commands.add(
        Entry{"test_arguments", Mode::Inline, Gate::Open, {"on", "installId", "folder", "folders", "role"}},
        [this](bool on, std::string install_id, const std::filesystem::path& folder,
               std::vector<std::filesystem::path> folders, Role role) {
          // Counts the calls that reached the body, so that a refused call can be shown not to
          // have run it.
          ++runs_;
          // Answers with what was converted. The role goes out as its number, so "healer" comes
          // back as 1, and plain json sorts the keys, so the text does not follow this order.
          json seen = {{"on", on},
                       {"installId", install_id},
                       {"folder", folder.string()},
                       {"role", static_cast<int>(role)}};
          // The first push_back turns the null made by operator[] into an array; with no folders
          // the key would be absent.
          for (const auto& f : folders) seen["folders"].push_back(f.string());
          return seen;
        });
    calls_.emplace(dispatcher(std::move(commands)));
  }

  // The command is inline, so the local answer is filled before the return.
  std::string call(const json& args) {
    std::string answer;
    EXPECT_TRUE(
        calls_->invoke_handler("test_arguments", args, [&answer](Answer a) { answer = test::describe(a); }));
    return answer;
  }

  // A valid value for each key. The tests change one at a time, so that a refusal has a single
  // cause.
  static json good() {
    return {{"on", true},
            {"installId", "a1"},
            {"folder", "/games/wow/_retail_"},
            {"folders", {"/games/wow/_retail_", "/games/wow/_classic_"}},
            {"role", "healer"}};
  }

  int runs_ = 0;
  std::optional<Dispatcher> calls_;
};

TEST_F(ArgumentsTest, AreReadUnderTheirKeysAndConvertedExtraKeysIgnored) {
  json args = good();
  // Neither this key nor guid is declared by the command, so they are passed over even though
  // their values fit no parameter.
  args["folderz"] = 5;
  args["guid"] = {{"nested", true}};
  EXPECT_EQ(call(args),
            R"({"folder":"/games/wow/_retail_","folders":["/games/wow/_retail_","/games/wow/_classic_"],)"
            R"("installId":"a1","on":true,"role":1})");
  EXPECT_EQ(runs_, 1);
}

TEST_F(ArgumentsTest, TheFirstThatCannotBeHadRefusesTheCall) {
  auto with = [](std::string_view key, json value) {
    json args = good();
    args[std::string(key)] = std::move(value);
    return args;
  };
  auto without = [](std::string_view key) {
    json args = good();
    args.erase(std::string(key));
    return args;
  };
  const std::string prefix = "failure: command test_arguments: ";
  // Values are not coerced: 1 and "true" are not booleans, and 0 is not a role although the enum
  // has that value. An explicit null is an invalid value, not a missing one. With no arguments at
  // all, the first key is named, and a bad element is reported under the key of its list.
  const std::vector<std::pair<json, std::string>> cases{
      {json::object(), "missing argument on"},
      {without("role"), "missing argument role"},
      {with("on", "true"), "invalid argument on: type must be boolean, but is string"},
      {with("on", 1), "invalid argument on: type must be boolean, but is number"},
      {with("on", nullptr), "invalid argument on: type must be boolean, but is null"},
      {with("installId", 5), "invalid argument installId: type must be string, but is number"},
      {with("folder", json::array()), "invalid argument folder: type must be string, but is array"},
      {with("folders", "/games/wow"), "invalid argument folders: type must be array, but is string"},
      {with("folders", {"/games", 3}), "invalid argument folders: type must be string, but is number"},
      {with("role", "Tank"), R"(invalid argument role: "Tank" is not one of tank, healer, melee, ranged)"},
      {with("role", 0), "invalid argument role: type must be string, but is number"},
  };
  for (const auto& [args, refusal] : cases) {
    EXPECT_EQ(call(args), prefix + refusal) << args.dump();
  }
  // Read in order: the first bad one is named.
  json two_bad = with("on", "yes");
  // Now on is invalid and role is missing; on comes first among the keys.
  two_bad.erase("role");
  EXPECT_EQ(call(two_bad), prefix + "invalid argument on: type must be boolean, but is string");
  // Arguments are all converted before the body starts, so none of these calls ran it.
  EXPECT_EQ(runs_, 0);
}

TEST_F(DispatcherTest, SharedObjectsAreFoundByTypeBeforeTheArguments) {
  Registry commands;
  commands.add(Entry{"test_shared", Mode::Inline, Gate::Open, {"on"}},
               [this](App& app, SyncHandle& handle, bool on) {
                 // Compares addresses, to show that the body gets the fixture's own app and not a
                 // copy.
                 return json{{"same app", &app == &app_}, {"installs", handle.installs}, {"on", on}};
               });
  Dispatcher calls = dispatcher(std::move(commands));
  auto call = [&calls](const json& args) {
    std::string answer;
    calls.invoke_handler("test_shared", args, [&answer](Answer a) { answer = test::describe(a); });
    return answer;
  };

  // Both the handle and the argument on are missing here, and the handle is named: shared objects
  // are looked up first.
  EXPECT_EQ(call(json::object()),
            "failure: command test_shared: the shared object handle is not registered yet");
  // Put in after the dispatcher was built and found by the next call, so the lookup happens at
  // each call.
  EXPECT_TRUE(app_.shared().put(std::make_shared<SyncHandle>(SyncHandle{3})));
  EXPECT_FALSE(app_.shared().put(std::make_shared<SyncHandle>(SyncHandle{4})));  // the first is kept
  EXPECT_EQ(call(json::object()), "failure: command test_shared: missing argument on");
  EXPECT_EQ(call({{"on", false}}), R"({"installs":3,"on":false,"same app":true})");
}

TEST_F(DispatcherTest, BodiesAnswerValuesNullOrTheirFailureText) {
  Registry commands;
  commands.add(Entry{"test_void", Mode::Inline}, [] {});
  commands.add(Entry{"test_json", Mode::Inline}, [] { return json{{"a", 1}}; });
  // Insertion order must survive, in the nested object too; plain json would put alpha before zeta
  // and x before y.
  commands.add(Entry{"test_ordered", Mode::Inline}, [] {
    nlohmann::ordered_json view;
    view["zeta"] = 1;
    view["alpha"] = nlohmann::ordered_json{{"y", 2}, {"x", 3}};
    return view;
  });
  commands.add(Entry{"test_unit", Mode::Inline}, []() -> Result<Unit, std::string> { return ok_unit; });
  commands.add(Entry{"test_failure", Mode::Worker},
               []() -> Result<Unit, std::string> { return fail("refused"); });
  commands.add(Entry{"test_number", Mode::Inline}, []() -> Result<int, std::string> { return 5; });
  // An empty optional answers null, a filled one its value.
  commands.add(Entry{"test_none", Mode::Inline}, [] { return std::optional<std::vector<std::string>>(); });
  commands.add(Entry{"test_list", Mode::Inline},
               [] { return std::optional<std::vector<std::string>>({"a"}); });
  // A body may build the Answer itself, and it is passed on as it stands.
  commands.add(Entry{"test_answer", Mode::Task},
               []() -> asio::awaitable<Answer> { co_return fail("unclaimable"); });
  commands.add(Entry{"test_throws", Mode::Worker}, []() -> int { throw std::runtime_error("disk on fire"); });
  commands.add(Entry{"test_task_throws", Mode::Task}, []() -> asio::awaitable<int> {
    throw std::logic_error("bug");
    // Not reached, but it makes the lambda a coroutine. Without it the throw would happen while
    // the awaitable is being made and not when it runs.
    co_return 1;
  });
  Dispatcher calls = dispatcher(std::move(commands));
  const std::vector<std::pair<std::string_view, std::string>> cases{
      {"test_void", "null"},
      {"test_json", R"({"a":1})"},
      {"test_ordered", R"({"zeta":1,"alpha":{"y":2,"x":3}})"},
      {"test_unit", "null"},
      {"test_failure", "failure: refused"},
      {"test_number", "5"},
      {"test_none", "null"},
      {"test_list", R"(["a"])"},
      {"test_answer", "failure: unclaimable"},
      {"test_throws", "failure: command test_throws failed unexpectedly"},
      {"test_task_throws", "failure: command test_task_throws failed unexpectedly"},
  };
  // In place before the calls, so that it catches the warnings they write.
  log::Capture log;
  for (const auto& [name, expected] : cases) {
    // A separate collector for each call; the wait is for those that answer from a worker or a
    // task.
    Replies one;
    ASSERT_TRUE(calls.invoke_handler(name, json::object(), one.next()));
    ASSERT_TRUE(one.wait_for(1));
    EXPECT_THAT(one.taken(), ElementsAre(expected)) << name;
  }
  // The caller gets the general sentence alone, while the text of the exception goes to the log.
  EXPECT_TRUE(
      log.contains(log::Level::Warn, "tessary_lib", "command test_throws failed unexpectedly: disk on fire"));
}

TEST_F(DispatcherTest, NullArgumentsAreAnEmptyObjectOtherValuesAreRefused) {
  Registry commands;
  commands.add(Entry{"test_plain", Mode::Worker}, [] { return "ran"; });
  Dispatcher calls = dispatcher(std::move(commands));
  // The first of these is null, which counts as an empty object.
  for (const json& args : {json(), json::object(), json{{"extra", 1}}}) {
    calls.invoke_handler("test_plain", args, replies_.next());
  }
  // Refused although the command takes no arguments: the shape is checked regardless of the keys.
  for (const json& args : {json::array(), json("x"), json(1)}) {
    calls.invoke_handler("test_plain", args, replies_.next());
  }
  ASSERT_TRUE(replies_.wait_for(6));
  const std::string refused = "failure: command test_plain: the arguments are not an object";
  // In any order, because a refusal can overtake calls still queued for the single worker.
  EXPECT_THAT(replies_.taken(),
              UnorderedElementsAre("\"ran\"", "\"ran\"", "\"ran\"", refused, refused, refused));
}

TEST(DispatcherDropTest, TaskDroppedWithTheRuntimeStillAnswers) {
  // Outlives the runtime, whose destruction delivers the answer into it.
  Replies replies;
  App app;
  WorkGate gate;
  auto runtime = std::make_unique<Runtime>(Threads{.tasks = 1, .blocking = 1});
  std::atomic<bool> waiting{false};
  Registry commands;
  commands.add(Entry{"test_forever", Mode::Task}, [&waiting]() -> asio::awaitable<void> {
    // An hour, so that the task cannot finish by itself during the test.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    // Tells the test that the body has started; dropping the runtime earlier would not test a task
    // stopped halfway.
    waiting = true;
    co_await timer.async_wait(asio::use_awaitable);
  });
  Dispatcher calls(std::move(commands), app, *runtime, gate);
  calls.invoke_handler("test_forever", json::object(), replies.next());
  while (!waiting) std::this_thread::sleep_for(1ms);
  // Destroys the suspended coroutine. The answer has to come out of that, so it is read right
  // afterwards without a wait.
  runtime.reset();
  EXPECT_THAT(replies.taken(), ElementsAre("failure: command test_forever was stopped before it answered"));
}

// The work gate: gated work waits on its worker while self-update holds the
// gate; everything else keeps answering.
class DispatcherGateConcurrencyTest : public DispatcherTest {};

TEST_F(DispatcherGateConcurrencyTest, GatedWorkWaitsForTheHoldWhileOtherCommandsAnswer) {
  // Two workers, so that the ungated command has one while the gated one waits.
  Replies replies;
  Runtime runtime(Threads{.tasks = 1, .blocking = 2});
  Registry commands;
  commands.add(Entry{"test_gated", Mode::Worker, Gate::Enter}, [this] {
    // Read from inside the body, to show that the call itself is counted while it runs.
    State inside = gate_.state();
    return json{{"active", inside.active}, {"held", inside.held}};
  });
  commands.add(Entry{"test_open", Mode::Worker}, [] { return "open"; });
  commands.add(Entry{"test_inline", Mode::Inline}, [] { return "inline"; });
  commands.add(Entry{"test_task", Mode::Task}, []() -> asio::awaitable<std::string> { co_return "task"; });
  Dispatcher calls(std::move(commands), app_, runtime, gate_);

  // Plays the part of self-update: while this lives, gated work has to wait.
  auto hold = gate_.try_hold();
  ASSERT_TRUE(hold);
  calls.invoke_handler("test_gated", json::object(), replies.next());
  calls.invoke_handler("test_open", json::object(), replies.next());
  calls.invoke_handler("test_inline", json::object(), replies.next());
  calls.invoke_handler("test_task", json::object(), replies.next());
  ASSERT_TRUE(replies.wait_for(3));
  // Leaves time for a gated call that slipped past the hold to show itself as a fourth answer.
  std::this_thread::sleep_for(50ms);
  EXPECT_THAT(replies.taken(), UnorderedElementsAreArray({"\"open\"", "\"inline\"", "\"task\""}));

  hold.reset();
  ASSERT_TRUE(replies.wait_for(4));
  // The gated answer is the last to arrive. One active and no hold means that its body ran inside
  // the gate, after the hold had ended.
  EXPECT_EQ(replies.taken().back(), R"({"active":1,"held":false})");
  EXPECT_EQ(gate_.state(), (State{0, false}));
}

// Waiting gated commands hold no worker: with more of them waiting than the
// pool has workers, an ungated worker command still answers during the hold,
// and every waiting one runs once it ends.
TEST_F(DispatcherGateConcurrencyTest, WaitingGatedCommandsNeverStarveTheBlockingPool) {
  constexpr std::size_t kWaiting = 50;
  Replies replies;
  Runtime runtime;  // the program's sizes
  std::atomic<std::size_t> ran{0};
  Registry commands;
  commands.add(Entry{"test_gated", Mode::Worker, Gate::Enter}, [&ran] { ++ran; });
  commands.add(Entry{"test_open", Mode::Worker}, [] { return "open"; });
  Dispatcher calls(std::move(commands), app_, runtime, gate_);

  auto hold = gate_.try_hold();
  ASSERT_TRUE(hold);
  for (std::size_t i = 0; i < kWaiting; ++i)
    calls.invoke_handler("test_gated", json::object(), replies.next());
  // Sent behind all fifty gated calls, so it would get no worker if they occupied the pool while
  // waiting.
  calls.invoke_handler("test_open", json::object(), replies.next());
  ASSERT_TRUE(replies.wait_for(1));
  EXPECT_THAT(replies.taken(), ElementsAre("\"open\""));
  EXPECT_EQ(ran, 0u);
  // Waiting calls do not count as active, and the hold is still in force.
  EXPECT_EQ(gate_.state(), (State{0, true}));

  hold.reset();
  // The fifty gated calls and the open one.
  ASSERT_TRUE(replies.wait_for(kWaiting + 1));
  EXPECT_EQ(ran, kWaiting);
  EXPECT_EQ(gate_.state(), (State{0, false}));
}

TEST_F(DispatcherGateConcurrencyTest, GateIsLeftOnEveryPathAndRefusedCallsNeverWait) {
  Registry commands;
  commands.add(Entry{"test_ok", Mode::Worker, Gate::Enter}, [] { return 1; });
  commands.add(Entry{"test_fails", Mode::Worker, Gate::Enter},
               []() -> Result<int, std::string> { return fail("no folder"); });
  commands.add(Entry{"test_throws", Mode::Worker, Gate::Enter},
               []() -> int { throw std::runtime_error("boom"); });
  commands.add(Entry{"test_args", Mode::Worker, Gate::Enter, {"folder"}}, [](std::filesystem::path) {});
  Dispatcher calls = dispatcher(std::move(commands));

  // Success, a returned failure and an exception each have to give the gate back, or a later hold
  // could not be had.
  for (std::string_view name : {"test_ok", "test_fails", "test_throws"}) {
    Replies one;
    calls.invoke_handler(name, json::object(), one.next());
    ASSERT_TRUE(one.wait_for(1)) << name;
    // Left before the answer went out.
    EXPECT_EQ(gate_.state(), (State{0, false})) << name;
  }
  auto hold = gate_.try_hold();
  ASSERT_TRUE(hold);
  Replies refused;
  calls.invoke_handler("test_args", json::object(), refused.next());
  // Read without a wait while the hold lasts: the arguments are checked before the gate is asked
  // for, so a call that cannot run does not queue.
  EXPECT_THAT(refused.taken(), ElementsAre("failure: command test_args: missing argument folder"));
}

TEST_F(DispatcherGateConcurrencyTest, GatedTaskHoldsTheGateForItsWholeBody) {
  // Lets the test decide when the body ends, so that the gate can be looked at halfway through.
  std::promise<void> finish;
  std::shared_future<void> finished = finish.get_future().share();
  std::atomic<bool> inside{false};
  Registry commands;
  commands.add(Entry{"test_sign_in", Mode::Task, Gate::Enter}, [&]() -> asio::awaitable<std::string> {
    inside = true;
    // Captures its own copy of the future, since it runs on the blocking thread.
    auto wait = [finished] { finished.wait(); };
    // The body is suspended here and its thread is free, yet the gate has to stay entered until
    // the coroutine ends.
    co_await runtime_.run_blocking(std::move(wait));
    co_return "signed in";
  });
  commands.add(Entry{"test_state", Mode::Task}, []() -> asio::awaitable<std::string> { co_return "state"; });
  Dispatcher calls = dispatcher(std::move(commands));

  auto hold = gate_.try_hold();
  ASSERT_TRUE(hold);
  calls.invoke_handler("test_sign_in", json::object(), replies_.next());
  // The task waits for the hold without a thread: the task thread still answers.
  calls.invoke_handler("test_state", json::object(), replies_.next());
  ASSERT_TRUE(replies_.wait_for(1));
  // The later call has answered while the body of the gated one has not begun.
  EXPECT_FALSE(inside);
  hold.reset();

  // A limit, so that a body that is never let in fails the test instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!inside && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(inside);
  // The body is suspended at its blocking wait and still counts as active.
  EXPECT_EQ(gate_.state(), (State{1, false}));
  // A hold cannot be taken while a gated command is active, even a suspended one.
  EXPECT_FALSE(gate_.try_hold());
  finish.set_value();
  ASSERT_TRUE(replies_.wait_for(2));
  // The order is certain: the sign-in could not finish before the promise was set, and the state
  // had answered by then.
  EXPECT_THAT(replies_.taken(), ElementsAre("\"state\"", "\"signed in\""));
  EXPECT_EQ(gate_.state(), (State{0, false}));
}

}  // namespace
}  // namespace tessary::dispatch::commands
