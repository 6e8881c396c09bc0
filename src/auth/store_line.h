#pragma once
// Every credential-store call of the sign-in session runs here: on one thread
// of its own ("sign-in store"), one call at a time, in the order the calls
// were handed over. A keyring can stall on an unlock prompt for as long as
// the user likes; no lock of the session, no window and no task of the
// runtime ever waits inside the store because of it.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "auth/credential_store.h"

namespace tessary::auth::session {

class StoreLine {
 public:
  using Job = std::function<void(CredentialStore&)>;

  // Starts the thread; one that cannot start is the fatal error "the sign-in
  // store's thread starts".
  explicit StoreLine(std::shared_ptr<CredentialStore> store);
  // Runs what was handed over, then stops the thread.
  ~StoreLine();
  StoreLine(const StoreLine&) = delete;
  StoreLine& operator=(const StoreLine&) = delete;

  // Hands the job over without waiting for it.
  void post(Job job);

  // Hands the job over and resumes the task once it has run (the task's
  // thread is free meanwhile).
  asio::awaitable<void> run(Job job) {
    auto hand_over = [this](auto handler, Job j) {
      using Handler = decltype(handler);
      auto shared = std::make_shared<Handler>(std::move(handler));
      auto work =
          asio::prefer(asio::get_associated_executor(*shared), asio::execution::outstanding_work.tracked);
      post([shared, work, j = std::move(j)](CredentialStore& store) {
        j(store);
        asio::post(work, [shared] { std::move (*shared)(); });
      });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        std::move(hand_over), asio::use_awaitable, std::move(job));
  }

  // Hands the job over and resumes the task once it has run (true) or once
  // the limit has passed (false), whichever comes first. A job the task
  // stopped waiting for still runs when its turn comes.
  asio::awaitable<bool> run_within(Job job, std::chrono::milliseconds limit);

  // Hands the job over and blocks the calling thread until it has run. Not
  // for the runtime's own threads.
  void run_blocking(Job job);

 private:
  void loop();

  std::shared_ptr<CredentialStore> store_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tessary::auth::session
