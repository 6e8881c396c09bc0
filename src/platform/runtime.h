#pragma once
// The asynchronous runtime: an io_context run by a few threads for tasks and
// timers, and a separate pool for work that blocks (files, waiting on locks,
// the work gate). Tasks hand blocking work to the pool and await it, so a task
// never ties up a thread that the other tasks need.
//
// Tasks are Asio C++20 coroutines (asio::awaitable), started with
// asio::co_spawn on executor().
//
// g++ 12 destroys a lambda or aggregate temporary twice when it is written
// inside a co_await expression (co_await run_blocking([x] {...})). Name such a
// value first and move it in: auto work = [x] {...}; co_await
// run_blocking(std::move(work)).

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tessary::platform::runtime {

using TaskExecutor = asio::io_context::executor_type;
using BlockingExecutor = asio::thread_pool::executor_type;

// What a task awaiting blocking work receives when the pool threw the work
// away without running it (the pool was shut down first).
class BlockingWorkDropped : public std::runtime_error {
 public:
  BlockingWorkDropped() : std::runtime_error("the blocking pool stopped before the work ran") {}
};

namespace detail {

template <typename R>
using Stored = std::conditional_t<std::is_void_v<R>, Unit, R>;

// One piece of blocking work on its way through the pool. It answers the
// awaiting task exactly once: with the work's value or exception when it runs,
// or with BlockingWorkDropped when the pool destroys it unrun, so that no task
// waits for ever on work that will never happen.
template <typename Handler, typename F>
class BlockingJob {
 public:
  using R = std::invoke_result_t<F&>;
  using Answer = std::optional<Stored<R>>;

  BlockingJob(Handler handler, F work)
      : work_(std::move(work)),
        handler_(std::move(handler)),
        task_executor_(asio::prefer(asio::get_associated_executor(*handler_),
                                    asio::execution::outstanding_work.tracked)) {}

  BlockingJob(BlockingJob&& other) noexcept
      : work_(std::move(other.work_)),
        handler_(std::exchange(other.handler_, std::nullopt)),
        task_executor_(std::move(other.task_executor_)) {}
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;
  BlockingJob& operator=(BlockingJob&&) = delete;

  ~BlockingJob() {
    if (handler_) answer(std::make_exception_ptr(BlockingWorkDropped()), Answer());
  }

  void operator()() {
    Answer value;
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<R>) {
        work_();
        value.emplace();
      } else {
        value.emplace(work_());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    answer(failure, std::move(value));
  }

 private:
  // The task resumes on its own executor, never on the pool's thread.
  void answer(std::exception_ptr failure, Answer value) {
    Handler handler = std::move(*handler_);
    handler_.reset();
    asio::dispatch(task_executor_,
                   [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                     std::move(handler)(failure, std::move(value));
                   });
  }

  F work_;
  std::optional<Handler> handler_;
  std::decay_t<decltype(asio::prefer(std::declval<asio::associated_executor_t<Handler>>(),
                                     asio::execution::outstanding_work.tracked))>
      task_executor_;
};

}  // namespace detail

// Runs work() on the blocking pool and resumes the awaiting task with its
// value once it returns; an exception thrown by the work is rethrown in the
// task. The task's thread is free for other tasks meanwhile. The work is taken
// by value: the task may start after the caller's temporaries are gone.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(BlockingExecutor pool, F work) {
  using R = std::invoke_result_t<F&>;
  using Answer = std::optional<detail::Stored<R>>;
  auto hand_over = [pool](auto handler, F w) {
    asio::post(pool, detail::BlockingJob<decltype(handler), F>(std::move(handler), std::move(w)));
  };
  Answer answer =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, Answer)>(
          std::move(hand_over), asio::use_awaitable, std::move(work));
  if constexpr (!std::is_void_v<R>) co_return std::move(*answer);
}

// The threads each side gets.
struct Threads {
  std::size_t tasks = 2;
  std::size_t blocking = 8;
};

class Runtime {
 public:
  explicit Runtime(Threads threads = {});
  // Stops the tasks (a task not finished by then is dropped with its frame),
  // lets the blocking work that is running finish, and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Where tasks and timers run: asio::co_spawn(runtime.executor(), ...).
  TaskExecutor executor() { return io_.get_executor(); }
  BlockingExecutor blocking_executor() { return blocking_.get_executor(); }

  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    return runtime::run_blocking(blocking_executor(), std::move(work));
  }

  // Runs a task to its end and answers its value (or rethrows its exception),
  // blocking the calling thread meanwhile. Only for threads outside the
  // runtime: called from a task it can take the thread the task needs.
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(executor(), std::move(task), asio::use_future).get();
  }

 private:
  void stop() noexcept;

  asio::io_context io_;
  asio::executor_work_guard<TaskExecutor> keep_running_;
  // Declared after io_ so that it goes first: work it drops answers its task
  // through an io_context that still exists.
  asio::thread_pool blocking_;
  std::vector<std::thread> task_threads_;
};

// The process's runtime, made on first use and never torn down (threads of
// the process are never joined at exit).
Runtime& global();

}  // namespace tessary::platform::runtime
