#pragma once
// A lock a task holds across its awaits: waiting for it suspends the task,
// not its thread, and it is granted in the order it was asked for. The guard
// gives it back on every way out of the holder's frame.

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tessary::auth {

class AsyncLock {
 public:
  class Guard {
   public:
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }

   private:
    AsyncLock* lock_;
  };

  asio::awaitable<Guard> lock() {
    auto ask = [this](auto handler) {
      using Handler = decltype(handler);
      auto shared = std::make_shared<Handler>(std::move(handler));
      auto work =
          asio::prefer(asio::get_associated_executor(*shared), asio::execution::outstanding_work.tracked);
      // The grant resumes the waiter on its own executor, never inside the
      // unlocking holder's frame.
      std::function<void()> grant = [shared, work] { asio::post(work, [shared] { std::move (*shared)(); }); };
      {
        std::lock_guard lock(mutex_);
        if (held_) {
          waiters_.push_back(std::move(grant));
          return;
        }
        held_ = true;
      }
      grant();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(ask),
                                                                          asio::use_awaitable);
    co_return Guard(this);
  }

 private:
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace tessary::auth
