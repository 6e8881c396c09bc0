#include "platform/crew.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace tessary::platform {

namespace {
// Places are taken a few at a time: one shared counter touched per task would
// cost more than the smallest tasks.
constexpr std::size_t kPlacesPerClaim = 4;
}  // namespace

struct Crew::State {
  std::mutex mutex;
  std::condition_variable wake;  // helpers: a new batch, or the end
  std::condition_variable idle;  // caller: no helper inside a batch any more
  std::vector<std::thread> threads;

  // The batch; changed only under the lock while no helper is inside one.
  Task task;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::uint64_t batch = 0;
  std::size_t inside = 0;  // helpers running the batch
  bool ending = false;
  std::exception_ptr failure;

  // Runs tasks of the current batch until none is left to take.
  void take_part(std::size_t worker) {
    for (;;) {
      const std::size_t first = next.fetch_add(kPlacesPerClaim, std::memory_order_relaxed);
      if (first >= count) return;
      const std::size_t last = std::min(count, first + kPlacesPerClaim);
      try {
        for (std::size_t place = first; place < last; ++place) task(place, worker);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        // Nobody takes another place of this batch.
        next.store(count, std::memory_order_relaxed);
        return;
      }
    }
  }

  void helper(std::size_t worker) {
    std::unique_lock lock(mutex);
    // No batch seen yet: one handed over before this thread got going is
    // still this thread's to help with.
    std::uint64_t seen = 0;
    for (;;) {
      wake.wait(lock, [&] { return ending || batch != seen; });
      if (ending) return;
      seen = batch;
      ++inside;
      lock.unlock();
      take_part(worker);
      lock.lock();
      if (--inside == 0) idle.notify_all();
    }
  }
};

Crew::Crew(std::size_t helpers, const std::string& name) : state_(std::make_unique<State>()) {
  const std::string thread_name = name.substr(0, 15);
  state_->threads.reserve(helpers);
  for (std::size_t worker = 1; worker <= helpers; ++worker) {
    try {
      state_->threads.emplace_back([state = state_.get(), worker, thread_name] {
        pthread_setname_np(pthread_self(), thread_name.c_str());
        run_thread_body(thread_name, [state, worker] { state->helper(worker); });
      });
    } catch (...) {
      // The system has no room for another thread: the crew does with fewer.
      break;
    }
  }
}

Crew::~Crew() {
  {
    std::lock_guard lock(state_->mutex);
    state_->ending = true;
    // A batch left unfinished (its caller is unwinding) is not taken further.
    state_->next.store(state_->count, std::memory_order_relaxed);
  }
  state_->wake.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

std::size_t Crew::helpers() const noexcept { return state_->threads.size(); }

void Crew::start(std::size_t count, Task task) {
  {
    std::unique_lock lock(state_->mutex);
    // A helper that woke late for the last batch may still be looking at it.
    state_->idle.wait(lock, [&] { return state_->inside == 0; });
    state_->task = std::move(task);
    state_->count = count;
    state_->next.store(0, std::memory_order_relaxed);
    state_->failure = nullptr;
    ++state_->batch;
  }
  state_->wake.notify_all();
}

void Crew::finish() {
  state_->take_part(0);
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->inside == 0; });
  if (std::exception_ptr failure = std::exchange(state_->failure, nullptr)) std::rethrow_exception(failure);
}

}  // namespace tessary::platform
