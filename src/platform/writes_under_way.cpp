/*
 * Counts the writes in progress and gates new ones, with one mutex guarding both the count and the
 * flag. Ticket constructors wait at the gate, and closing waits for the count to reach zero.
 */
#include "platform/writes_under_way.h"

#include <condition_variable>
#include <mutex>

namespace tessary::platform::disk {
namespace {

struct Writes {
  std::mutex lock;
  std::condition_variable changed;
  long under_way = 0;
  bool closed = false;
};

// Never destroyed: a detached thread may still write while the process ends.
Writes& writes() {
  static Writes* instance = new Writes;
  return *instance;
}

}  // namespace

WriteTicket::WriteTicket() {
  Writes& w = writes();
  std::unique_lock hold(w.lock);
  w.changed.wait(hold, [&] { return !w.closed; });
  ++w.under_way;
}

WriteTicket::~WriteTicket() {
  Writes& w = writes();
  {
    std::lock_guard hold(w.lock);
    --w.under_way;
  }
  // Constructors and close_writes wait on this one variable, so waking a single waiter could pick
  // the wrong one.
  w.changed.notify_all();
}

void reopen_writes() {
  Writes& w = writes();
  {
    std::lock_guard hold(w.lock);
    w.closed = false;
  }
  w.changed.notify_all();
}

bool close_writes(std::chrono::milliseconds budget) {
  Writes& w = writes();
  std::unique_lock hold(w.lock);
  w.closed = true;
  return w.changed.wait_for(hold, budget, [&] { return w.under_way == 0; });
}

}  // namespace tessary::platform::disk
