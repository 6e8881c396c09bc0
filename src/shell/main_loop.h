#pragma once
// The event loop's thread ("main") and the one safe way to reach it from
// other threads: a job queued on the default main context as an attached idle
// source, which only the loop's own thread runs. g_main_context_invoke is not
// that way: a thread that finds the context unowned (before the loop runs,
// while set-up runs inside g_application_register) acquires it and runs the
// job itself, making toolkit calls off the main thread.

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace tessary::shell::main_loop {

// Makes the calling thread the one that runs the event loop. Called on the
// program's main thread before anything else may ask (and again by whoever
// makes the window there).
void adopt_this_thread();

// Whether the calling thread is the event loop's.
bool on_main_thread();

// Queues the job behind what already waits on the event loop's thread, even
// when called there. A job the loop drops unrun (the process is ending) is
// destroyed without running.
void queue(std::function<void()> job);

// Runs the job on the event loop's thread and answers its value: in place when
// called there (set-up's steps), else queued and awaited, however long the
// loop takes to come to it.
template <typename F>
auto call(F job) -> decltype(job()) {
  using R = decltype(job());
  if (on_main_thread()) return job();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
  std::future<R> answer = task->get_future();
  queue([task] { (*task)(); });
  return answer.get();
}

}  // namespace tessary::shell::main_loop
