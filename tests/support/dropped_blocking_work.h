#pragma once
// Runs a task whose blocking work lands in a pool that is shut down before it
// runs the work, all on the calling thread, and answers what the task answered.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>

namespace tessary::test {

template <typename T, typename MakeTask>
T answer_with_dropped_blocking_work(MakeTask make_task) {
  asio::io_context tasks;
  auto pool = std::make_unique<asio::thread_pool>(1);
  pool->stop();
  pool->join();
  std::future<T> answer = asio::co_spawn(tasks, make_task(pool->get_executor()), asio::use_future);
  tasks.poll();  // the task runs until it waits for its blocking work
  pool.reset();  // the pool throws the queued work away
  tasks.poll();
  if (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ADD_FAILURE() << "the task was left waiting";
    return T{};
  }
  return answer.get();
}

}  // namespace tessary::test
