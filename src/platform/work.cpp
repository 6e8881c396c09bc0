#include "platform/work.h"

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
  {
    std::lock_guard lock(lock_);
    held_ = false;
  }
  wake_.notify_all();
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

asio::awaitable<std::optional<RoundGuard>> enter_async() {
  return enter_async(runtime::global().blocking_executor(), WorkGate::global());
}

asio::awaitable<std::optional<RoundGuard>> enter_async(runtime::BlockingExecutor pool, WorkGate& gate) {
  auto enter_gate = [&gate] { return gate.enter(); };
  try {
    RoundGuard round = co_await runtime::run_blocking(pool, std::move(enter_gate));
    co_return std::optional<RoundGuard>(std::move(round));
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace tessary::platform::work
