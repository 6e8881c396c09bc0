/*
 * Starts the threads that run the io_context, and takes the runtime down again from the destructor
 * or from a constructor that could not start them.
 */
#include "platform/runtime.h"

namespace tessary::platform::runtime {

namespace {

std::size_t at_least_one(std::size_t n) { return n == 0 ? 1 : n; }

}  // namespace

Runtime::Runtime(Threads threads)
    : io_(static_cast<int>(at_least_one(threads.tasks))),
      keep_running_(io_.get_executor()),
      blocking_(at_least_one(threads.blocking)) {
  const std::size_t tasks = at_least_one(threads.tasks);
  try {
    task_threads_.reserve(tasks);
    for (std::size_t i = 0; i < tasks; ++i) task_threads_.emplace_back([this] { io_.run(); });
  } catch (...) {
    // A throwing constructor never reaches the destructor, and destroying a joinable std::thread
    // would end the process.
    stop();
    throw;
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() noexcept {
  keep_running_.reset();
  io_.stop();
  for (auto& thread : task_threads_) thread.join();
  blocking_.stop();
  blocking_.join();
}

Runtime& global() {
  static Runtime* const runtime = new Runtime();
  return *runtime;
}

}  // namespace tessary::platform::runtime
