/*
 * Counts messages and living senders in one shared queue under a mutex. Senders change the counts
 * and notify; the receiver sleeps until a message is there, no sender is left or the pause is
 * over.
 */
#include "platform/wake.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/clock.h"

namespace tessary::platform {

namespace detail {

struct WakeQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::size_t messages = 0;  // guarded by lock
  std::size_t senders = 0;   // guarded by lock
};

}  // namespace detail

WakeSender::WakeSender(std::shared_ptr<detail::WakeQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard hold(queue_->lock);
  ++queue_->senders;
}

// The count stays as it is, since the sender only changes hands; the emptied one skips both its
// count-down and send().
WakeSender::WakeSender(WakeSender&& other) noexcept : queue_(std::move(other.queue_)) {}

WakeSender::~WakeSender() {
  if (!queue_) return;
  {
    std::lock_guard hold(queue_->lock);
    --queue_->senders;
  }
  queue_->arrived.notify_all();
}

void WakeSender::send() {
  if (!queue_) return;
  {
    std::lock_guard hold(queue_->lock);
    ++queue_->messages;
  }
  queue_->arrived.notify_all();
}

WakeReceiver::Wait WakeReceiver::wait_for(std::chrono::milliseconds pause) {
  std::unique_lock hold(queue_->lock);
  clock::wait_for(queue_->arrived, hold, pause,
                  [this] { return queue_->messages > 0 || queue_->senders == 0; });
  // Messages go first, so those sent before the last sender went are still delivered before
  // Closed.
  if (queue_->messages > 0) {
    --queue_->messages;
    return Wait::Message;
  }
  return queue_->senders == 0 ? Wait::Closed : Wait::TimedOut;
}

WakeChannel wake_channel() {
  auto queue = std::make_shared<detail::WakeQueue>();
  return WakeChannel{WakeSender(queue), WakeReceiver(queue)};
}

}  // namespace tessary::platform
