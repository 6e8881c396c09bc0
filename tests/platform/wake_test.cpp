/*
 * Checks that a wake channel hands out one wake-up per message sent, without merging them, and
 * reports closure only once its senders are gone and the waiting messages are taken.
 */
#include "platform/wake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace tessary::platform {
namespace {

using namespace std::chrono_literals;

TEST(WakeChannelTest, DeliversEveryMessageAndClosesWithItsLastSender) {
  WakeChannel channel = wake_channel();
  channel.sender.send();
  channel.sender.send();
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeReceiver::Wait::Message);
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeReceiver::Wait::Message);
  EXPECT_EQ(channel.receiver.wait_for(1ms), WakeReceiver::Wait::TimedOut);
  {
    // The move leaves channel.sender with no hold on the channel, so the end of this block drops
    // the last sender. If the moved-from one still counted, the final wait would run its 10s and
    // time out.
    WakeSender moved(std::move(channel.sender));
    moved.send();
  }
  // A message sent before the last sender went is still taken first.
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeReceiver::Wait::Message);
  EXPECT_EQ(channel.receiver.wait_for(10s), WakeReceiver::Wait::Closed);
}

}  // namespace
}  // namespace tessary::platform
