#include "platform/work.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace tessary::platform::work {

WorkGate& WorkGate::global() {
  static WorkGate* const gate = new WorkGate();
  return *gate;
}

RoundGuard WorkGate::enter() {
  std::unique_lock lock(lock_);
  wake_.wait(lock, [this] { return !held_; });
  ++active_;
  return RoundGuard(*this);
}

void WorkGate::leave() noexcept {
  {
    std::lock_guard lock(lock_);
    // A stray leave must not wrap the count: the gate would look busy for
    // ever and self-update could never take its hold again.
    if (active_ > 0) --active_;
  }
  wake_.notify_all();
}

std::optional<HoldGuard> WorkGate::try_hold() {
  std::lock_guard lock(lock_);
  if (active_ != 0 || held_) return std::nullopt;
  held_ = true;
  return HoldGuard(*this);
}

void WorkGate::release_hold() noexcept {
  std::vector<std::function<void(RoundGuard)>> admitted;
  {
    std::lock_guard lock(lock_);
    held_ = false;
    // Counted in before anyone else can take a hold: they are inside now.
    active_ += waiting_.size();
    admitted.swap(waiting_);
  }
  wake_.notify_all();
  for (auto& resume : admitted) resume(RoundGuard(*this));
}

asio::awaitable<RoundGuard> WorkGate::enter_async() {
  auto initiate = [this](auto handler) {
    using Handler = decltype(handler);
    // The task's executor is kept busy while it waits, so its runtime does
    // not take it for finished.
    auto executor =
        asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto task = std::make_shared<Handler>(std::move(handler));
    // Resumes on the task's own executor, never on the thread that let it in.
    // Should that executor be gone, the guard goes with the resumption and
    // the round is left.
    std::function<void(RoundGuard)> resume = [task, executor](RoundGuard round) {
      asio::post(executor,
                 [task, round = std::move(round)]() mutable { std::move (*task)(std::move(round)); });
    };
    {
      std::lock_guard lock(lock_);
      if (held_) {
        waiting_.push_back(std::move(resume));
        return;
      }
      ++active_;
    }
    resume(RoundGuard(*this));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(RoundGuard)>(std::move(initiate),
                                                                                asio::use_awaitable);
}

WorkGate::State WorkGate::state() const {
  std::lock_guard lock(lock_);
  return {active_, held_};
}

RoundGuard enter() { return WorkGate::global().enter(); }

void leave(RoundGuard&& round) { RoundGuard ending(std::move(round)); }

void leave_global() noexcept { WorkGate::global().leave(); }

std::optional<HoldGuard> try_hold() { return WorkGate::global().try_hold(); }

void release_hold(HoldGuard&& hold) { HoldGuard ending(std::move(hold)); }

asio::awaitable<RoundGuard> enter_async() { return WorkGate::global().enter_async(); }

}  // namespace tessary::platform::work
