/*
 * Carries out one press of Sync now as a coroutine: it wakes the neighbours on a worker, awaits
 * the sync engine's look, then asks for an upload round and turns its verdict into JSON. The
 * tray's start and the registered command run the same coroutine, the first dropping its answer.
 * One deadline taken at the start is shared by both waits, so time spent on earlier steps is
 * missing from the later ones.
 */
#include "lib/sync_now.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "addon/thread.h"
#include "platform/await_answer.h"
#include "platform/log.h"
#include "sync/upload/handle.h"
#include "update/state.h"

namespace tessary::shell {

namespace {

using Steady = std::chrono::steady_clock;

// Stops at zero, so a deadline already passed gives an empty wait and not a negative one: when the
// look has used up all of 300 s, the round's wait gets 0.
std::chrono::nanoseconds left_until(Steady::time_point deadline) {
  return std::max(std::chrono::nanoseconds(deadline - Steady::now()), std::chrono::nanoseconds(0));
}

}  // namespace

void wake_for_sync_now(dispatch::app::App& app) {
  log::info("tessary_lib::shell", "Sync now");
  if (auto addon = app.shared().get<addon::AddonHandle>()) addon::wake(*addon);
  if (auto update = app.shared().get<settings::update::UpdateState>()) settings::update::look_now(*update);
}

nlohmann::ordered_json sync_now_answer(const std::optional<sync::upload::RoundVerdict>& verdict) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  if (!verdict) {
    answer["round"] = "notEnded";
  } else if (!verdict->failure) {
    answer["round"] = "done";
  } else {
    answer["round"] = "failed";
    answer["cause"] = std::string(sync::upload::round_failure_name(*verdict->failure));
  }
  return answer;
}

asio::awaitable<nlohmann::ordered_json> sync_now(dispatch::app::App& app, platform::runtime::Runtime& runtime,
                                                 std::chrono::nanoseconds wait) {
  using sync::upload::RoundVerdict;
  // Taken before the wake, so that time the worker spends waiting for locks counts against the
  // wait as well.
  const Steady::time_point deadline = Steady::now() + wait;
  auto wake = [&app] { wake_for_sync_now(app); };
  co_await runtime.run_blocking(std::move(wake));
  std::shared_ptr<sync::SyncHandle> handle = app.shared().get<sync::SyncHandle>();
  // Checked only after the wake, so the addon manager and self-update are woken even where there
  // are no uploads; the default-made JSON value is null.
  if (!handle || !handle->uploads()) co_return nlohmann::ordered_json();
  // Both shared pointers live in the coroutine's frame and keep the engine and the uploads' state
  // alive while it is suspended.
  std::shared_ptr<sync::SyncEngine> engine = handle->shared_engine();
  std::shared_ptr<sync::upload::UploadsState> uploads = handle->uploads();

  // A look that does not end in time still asks for the round, which the
  // time left then answers as not ended.
  std::uint64_t look = 0;
  auto ask_look = [&](std::function<void(bool)> done) {
    look = sync::request_look(*engine, std::move(done));
  };
  // None means that the time ran out. The answer's own value is not examined: a look that ends
  // with false leads on to the round just the same.
  const std::optional<bool> looked =
      co_await platform::await_answer<bool>(std::move(ask_look), left_until(deadline));
  // The number stored by ask_look names the request to withdraw, since nobody waits for its
  // callback any longer.
  if (!looked) sync::forget_look(*engine, look);

  const std::uint64_t ticket = sync::upload::request_round(*uploads);
  std::uint64_t waiter = 0;
  auto ask_round = [&](std::function<void(RoundVerdict)> answer) {
    waiter = sync::upload::when_round_ends(*uploads, ticket, std::move(answer));
  };
  const std::optional<RoundVerdict> verdict =
      co_await platform::await_answer<RoundVerdict>(std::move(ask_round), left_until(deadline));
  if (!verdict) sync::upload::forget_round_waiter(*uploads, waiter);
  co_return sync_now_answer(verdict);
}

void start_sync_now(dispatch::app::App& app, platform::runtime::Runtime& runtime,
                    std::chrono::nanoseconds wait) {
  // Detached drops the answer and any exception. The coroutine keeps references to the application
  // and the runtime, so both must outlive the press.
  asio::co_spawn(runtime.executor(), sync_now(app, runtime, wait), asio::detached);
}

void add_sync_now_command(dispatch::commands::Registry& commands, platform::runtime::Runtime& runtime,
                          std::chrono::nanoseconds wait) {
  commands.add("sync_now",
               [&runtime, wait](dispatch::app::App& app) -> asio::awaitable<nlohmann::ordered_json> {
                 return sync_now(app, runtime, wait);
               });
}

}  // namespace tessary::shell
