#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/wake.h"

namespace tessary::platform::clock {
namespace {

using namespace std::chrono_literals;

struct PauseCase {
  std::string name;
  std::int64_t scale;
  Steady::duration pause;
  Steady::duration real;
};

TEST(ScaledClockTest, AProgramPauseBecomesItsShareOfRealTimeRoundedUp) {
  const std::vector<PauseCase> cases = {
      {"a minute at 60", 60, 60s, 1s},
      {"an hour at 3600", 3600, 1h, 1s},
      {"a nanosecond does not shrink to nothing", 60, 1ns, 1ns},
      {"a remainder rounds up", 60, 90ns, 2ns},
      {"scale 1 is the identity", 1, 5s, 5s},
      {"a scale of 0 counts as 1", 0, 5s, 5s},
      {"a negative scale counts as 1", -3, 5s, 5s},
      {"no pause", 60, 0s, 0s},
      {"a pause already over", 60, -1s, 0s},
  };
  for (const PauseCase& c : cases) {
    const ScaledClock clock(c.scale);
    EXPECT_EQ(clock.real(c.pause), c.real) << c.name;
    // Waiting that long in real time lets at least the pause pass on the
    // scaled clock: a due time computed from a scaled "now" is reached.
    const Steady::time_point start = Steady::now();
    EXPECT_GE(clock.at(start + clock.real(c.pause)) - clock.at(start), c.pause) << c.name;
  }
}

TEST(ScaledClockTest, AnEndlessPauseIsBoundedSoThatAWaitCanAddItToNow) {
  const ScaledClock clock(60);
  for (const Steady::duration real :
       {clock.real(std::chrono::hours::max()), clock.real(Steady::duration::max()),
        clock.real(std::chrono::milliseconds::max())}) {
    EXPECT_EQ(real, std::chrono::hours(24 * 365));
    EXPECT_GT(Steady::now() + real, Steady::now());
  }
}

TEST(ScaledClockTest, ReadingsRunScaleTimesFasterFromTheOrigin) {
  const Steady::time_point origin = Steady::now();
  const ScaledClock fast(60, origin);
  EXPECT_EQ(fast.at(origin), origin);
  EXPECT_EQ(fast.at(origin + 1s), origin + 60s);
  EXPECT_EQ(fast.at(origin + 1ms), origin + 60ms);
  EXPECT_EQ(fast.at(origin - 1s), origin - 60s);
  const ScaledClock same(1, origin);
  EXPECT_EQ(same.at(origin + 7s), origin + 7s);
  const Steady::time_point earlier = fast.now();
  EXPECT_LE(earlier, fast.now());
}

// The program's own clock, as this build makes it: the identity unless the
// build scales time, in which case TESSARY_CLOCK_SCALE sets the factor (the
// soak build's tests run with it set).
TEST(ProgramClockTest, AWaitOfTheProgramsTimeTakesItsShareOfRealTime) {
  // Unscaled, a pause passes through untouched, type and all: no cost.
  static_assert(kScaled || std::is_same_v<decltype(real(60s)), std::chrono::seconds>);
  const std::int64_t scale = program_clock().scale();
  if (!kScaled) {
    EXPECT_EQ(scale, 1);
    EXPECT_EQ(real(60s), 60s);
  }
  const std::chrono::milliseconds real_pause = 300ms;
  const std::chrono::milliseconds pause = real_pause * scale;
  WakeChannel channel = wake_channel();
  const Steady::time_point real_start = Steady::now();
  const Steady::time_point program_start = now();
  EXPECT_EQ(channel.receiver.wait_for(pause), WakeReceiver::Wait::TimedOut);
  const Steady::duration real_taken = Steady::now() - real_start;
  EXPECT_GE(now() - program_start, pause);
  EXPECT_GE(real_taken, real_pause);
  // A loaded machine may wake the waiter late, never by a whole scale late.
  EXPECT_LT(real_taken, real_pause + 3s) << "scale " << scale;

  const Steady::time_point slept_from = Steady::now();
  sleep_for(pause);
  EXPECT_GE(Steady::now() - slept_from, real_pause);
  EXPECT_LT(Steady::now() - slept_from, real_pause + 3s) << "scale " << scale;
}

}  // namespace
}  // namespace tessary::platform::clock
