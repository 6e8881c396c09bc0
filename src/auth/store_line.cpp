/*
 * Runs jobs against one credential store on a single thread, fed by a queue that mutex_ guards.
 * Posting only queues a job and wakes the thread; the waiting calls wrap the job so that its end
 * is signalled back. Destruction lets the thread drain the queue before joining it.
 */
#include "auth/store_line.h"

#include <pthread.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <future>
#include <system_error>

#include "platform/fatal.h"
#include "platform/thread.h"

namespace tessary::auth::session {

StoreLine::StoreLine(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {
  try {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "sign-in store");
      platform::run_thread_body("sign-in store", [this] { loop(); });
    });
  } catch (const std::system_error&) {
    platform::fatal("the sign-in store's thread starts");
  }
}

StoreLine::~StoreLine() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex: otherwise the loop could test its condition, miss the change and sleep
    // through the notify.
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StoreLine::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

asio::awaitable<bool> StoreLine::run_within(Job job, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
  // Shared with the job: it may end long after this task stopped waiting.
  // (A payload beside the error: this Asio cannot build a channel of the
  // error alone.)
  using Done = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  auto executor = co_await asio::this_coro::executor;
  // The buffer of one holds the job's signal when it ends before the receive below has started.
  auto done = std::make_shared<Done>(executor, 1);
  post([done, job = std::move(job)](CredentialStore& store) {
    job(store);
    done->try_send(asio::error_code(), true);
  });
  asio::steady_timer timer(executor, limit);
  auto first = co_await (done->async_receive(tuple) || timer.async_wait(tuple));
  co_return first.index() == 0;
}

void StoreLine::run_blocking(Job job) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // References to locals are enough, since this call does not return before set_value. Called from
  // the store's own thread it would wait forever.
  post([&done, &job](CredentialStore& store) {
    job(store);
    done.set_value();
  });
  finished.wait();
}

void StoreLine::loop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Empty here means stopping, so jobs queued before the stop still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so a stalled job does not block post.
    job(*store_);
  }
}

}  // namespace tessary::auth::session
