#pragma once
// A mutex named after the state it guards. When code holding it ends by an
// exception the state may be half-changed, so the lock is marked broken and
// the next taker ends the process with the lock's name as the fatal message.

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "platform/fatal.h"

namespace tessary::platform {

template <typename T>
class NamedLock {
 public:
  class Guard {
   public:
    Guard(NamedLock& lock) : lock_(&lock), lk_(lock.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (lock_->broken_.load(std::memory_order_acquire)) fatal(lock_->name_);
    }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) lock_->broken_.store(true, std::memory_order_release);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    T& operator*() { return lock_->value_; }
    T* operator->() { return &lock_->value_; }
    std::unique_lock<std::mutex>& native() { return lk_; }

   private:
    NamedLock* lock_;
    std::unique_lock<std::mutex> lk_;
    int exceptions_;
  };

  template <typename... Args>
  explicit NamedLock(std::string name, Args&&... args)
      : name_(std::move(name)), value_(std::forward<Args>(args)...) {}

  Guard lock() { return Guard(*this); }
  const std::string& name() const { return name_; }
  bool broken() const { return broken_.load(std::memory_order_acquire); }

 private:
  std::string name_;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_;
};

}  // namespace tessary::platform
