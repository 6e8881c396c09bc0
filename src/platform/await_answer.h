#pragma once
// A task's wait for an answer that another thread gives once, bounded by a
// timer. The task is suspended, not its thread: a thousand such waits hold
// no worker of the blocking pool and no task thread.
//
//   std::uint64_t id = 0;
//   auto arm = [&](std::function<void(Verdict)> answer) { id = when_done(state, std::move(answer)); };
//   std::optional<Verdict> verdict = co_await await_answer<Verdict>(std::move(arm), 300s);
//   if (!verdict) forget(state, id);  // the time ran out first
//
// The answer may come from any thread, at any time, also after the wait has
// ended (it then goes nowhere), and also before arm() returns.

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessary::platform {

// `arm` is called once, on the task's thread, with the one-shot answer to
// hand on. Answers the value given, or none when `limit` passed first.
template <typename T, typename Arm>
asio::awaitable<std::optional<T>> await_answer(Arm arm, std::chrono::nanoseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
  // Shared with the answer, which may outlive this frame.
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  std::function<void(T)> answer = [channel](T value) {
    channel->try_send(asio::error_code(), std::move(value));
  };
  arm(std::move(answer));
  asio::steady_timer timer(executor, limit);
  auto first = co_await (channel->async_receive(tuple) || timer.async_wait(tuple));
  if (first.index() != 0) co_return std::nullopt;
  auto [error, value] = std::get<0>(std::move(first));
  if (error) co_return std::nullopt;
  co_return std::optional<T>(std::move(value));
}

}  // namespace tessary::platform
