#pragma once
// The work gate keeps background work and a self-update install apart.
// Background work that touches the game's folders, the user's data or the
// service's state runs as a round inside the gate; self-update takes the
// gate's hold before it installs. Rounds run side by side; a hold is granted
// only while no round is active, and while it is held new rounds wait.
//
// The gate cannot fail and is never reported broken: its lock is held only
// while two fields are read or changed.

#include <asio/awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime.h"

namespace tessary::platform::work {

class RoundGuard;
class HoldGuard;

class WorkGate {
 public:
  WorkGate() = default;
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;

  // The one gate of the process. Never torn down: detached threads may still
  // be leaving rounds while the process ends.
  static WorkGate& global();

  // Waits, without a time-out, while a hold is taken; then counts one more
  // active round.
  RoundGuard enter();
  // One active round fewer; wakes every waiting round. Guards call it; call it
  // directly only for a round whose guard was dismissed.
  void leave() noexcept;
  // Never waits: a hold when no round is active and no hold is taken.
  std::optional<HoldGuard> try_hold();

  // For tasks of the asynchronous runtime: enters without holding any thread
  // while a hold is taken. The gate keeps the task's resumption and the
  // release counts it in and resumes it on its own executor, already inside;
  // so any number of tasks may wait without taking a worker of the blocking
  // pool from the commands that do not enter.
  asio::awaitable<RoundGuard> enter_async();

  struct State {
    std::uint64_t active = 0;
    bool held = false;
    bool operator==(const State&) const = default;
  };
  // A snapshot, for tests and diagnostics.
  State state() const;

 private:
  friend class HoldGuard;
  void release_hold() noexcept;

  mutable std::mutex lock_;
  std::uint64_t active_ = 0;
  bool held_ = false;
  std::condition_variable wake_;
  // Tasks waiting for the hold to end; each resumes with its round guard.
  std::vector<std::function<void(RoundGuard)>> waiting_;  // guarded by lock_
};

namespace detail {

// Does its end step on the gate exactly once: when destroyed or assigned
// over, and never from a guard it was moved out of.
template <void (WorkGate::*End)() noexcept>
class GateGuard {
 public:
  GateGuard(GateGuard&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  GateGuard& operator=(GateGuard&& other) noexcept {
    if (this != &other) {
      end();
      gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
  }
  GateGuard(const GateGuard&) = delete;
  GateGuard& operator=(const GateGuard&) = delete;
  ~GateGuard() { end(); }

 protected:
  explicit GateGuard(WorkGate& gate) noexcept : gate_(&gate) {}

  void end() noexcept {
    if (gate_ != nullptr) (gate_->*End)();
    gate_ = nullptr;
  }

  WorkGate* gate_;
};

}  // namespace detail

// One active round. Leaves the gate exactly once, when it ends: at the end of
// its scope, on an early return, or while an exception unwinds through it. It
// may be moved to another thread and end there.
class [[nodiscard]] RoundGuard : public detail::GateGuard<&WorkGate::leave> {
 public:
  // Gives up the guard's leave without leaving: the round stays counted and
  // its owner owes exactly one leave_global() (or WorkGate::leave()) for it.
  void dismiss() noexcept { gate_ = nullptr; }

 private:
  friend class WorkGate;
  explicit RoundGuard(WorkGate& gate) noexcept : GateGuard(gate) {}
};

// The hold. Releases it exactly once, when it ends.
class [[nodiscard]] HoldGuard : public detail::GateGuard<&WorkGate::release_hold> {
 private:
  friend class WorkGate;
  explicit HoldGuard(WorkGate& gate) noexcept : GateGuard(gate) {}
};

// The same operations on the process-wide gate.
RoundGuard enter();
// Ends the round now.
void leave(RoundGuard&& round);
// One leave applied to the process-wide gate directly, for a round whose
// guard was dismissed.
void leave_global() noexcept;
std::optional<HoldGuard> try_hold();
// Ends the hold now.
void release_hold(HoldGuard&& hold);

// WorkGate::enter_async on the process-wide gate.
asio::awaitable<RoundGuard> enter_async();

}  // namespace tessary::platform::work
