#pragma once
// A wake channel: an unbounded channel of empty messages, by which any thread
// wakes a background thread that waits between its rounds, and which tells
// that thread to end once no one can wake it any more.

#include <chrono>
#include <memory>
#include <utility>

namespace tessary::platform {

namespace detail {
struct WakeQueue;
}

// The sending end. When the last one goes, the channel is closed and the
// waiting thread's loop ends.
class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<detail::WakeQueue> queue);
  ~WakeSender();
  WakeSender(WakeSender&& other) noexcept;
  WakeSender& operator=(WakeSender&&) = delete;
  WakeSender(const WakeSender&) = delete;
  WakeSender& operator=(const WakeSender&) = delete;

  // One empty message; never blocks, never fails.
  void send();

 private:
  std::shared_ptr<detail::WakeQueue> queue_;
};

class WakeReceiver {
 public:
  enum class Wait { Message, TimedOut, Closed };

  explicit WakeReceiver(std::shared_ptr<detail::WakeQueue> queue) : queue_(std::move(queue)) {}

  // Takes one message, waiting for one at most `pause`. Closed only when no
  // message is left and no sender remains.
  Wait wait_for(std::chrono::milliseconds pause);

 private:
  std::shared_ptr<detail::WakeQueue> queue_;
};

struct WakeChannel {
  WakeSender sender;
  WakeReceiver receiver;
};

// An unbounded channel of empty messages.
WakeChannel wake_channel();

}  // namespace tessary::platform
