#pragma once
// Runtime::block_on for a task whose value has no default (a Result, say):
// Asio's futures make one up on their failure path, so the value travels
// wrapped in an optional.

#include <asio/awaitable.hpp>
#include <optional>
#include <utility>

#include "platform/runtime.h"

namespace tessary::platform::runtime {

template <typename T>
T run_to_end(Runtime& runtime, asio::awaitable<T> task) {
  auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(*runtime.block_on(wrapped(std::move(task))));
}

}  // namespace tessary::platform::runtime
