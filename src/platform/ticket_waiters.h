#pragma once
// Callers waiting for a numbered event (the end of an upload round, of a look
// at the saved files) without holding a thread: each leaves a one-shot
// callback for its ticket, and whoever ends the event takes the callbacks it
// answers and calls them once its own lock is released.
//
// Not locked by itself: it lives inside the state its owner guards.
//
//   std::uint64_t id = fields->waiters.add(ticket, std::move(answer));
//   ...                                        // the wait ran out instead:
//   fields->waiters.forget(id);
//   ...                                        // the event ended:
//   auto answered = fields->waiters.take_up_to(done);
//   // release the lock, then call each of `answered`

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace tessary::platform {

template <typename Answer>
class TicketWaiters {
 public:
  using Callback = std::function<void(Answer)>;

  // Answers the waiter's id, never 0.
  std::uint64_t add(std::uint64_t ticket, Callback callback) {
    const std::uint64_t id = ++last_id_;
    waiting_.emplace(id, Waiter{ticket, std::move(callback)});
    return id;
  }

  // Withdraws a waiter that stopped waiting; an id already answered or 0 is
  // ignored.
  void forget(std::uint64_t id) { waiting_.erase(id); }

  // Takes out the callbacks of every ticket up to `done`.
  std::vector<Callback> take_up_to(std::uint64_t done) {
    std::vector<Callback> answered;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.ticket <= done) {
        answered.push_back(std::move(it->second.callback));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    return answered;
  }

  std::size_t size() const { return waiting_.size(); }

 private:
  struct Waiter {
    std::uint64_t ticket = 0;
    Callback callback;
  };
  std::map<std::uint64_t, Waiter> waiting_;
  std::uint64_t last_id_ = 0;
};

}  // namespace tessary::platform
