/*
 * Pins down how long wait_before_next_check tells its caller to sleep, as a table of schedules
 * held against one fixed instant. Each row gives the last full round, the last round of either
 * kind, the asked flag and the waiting flag, then the exact wait. No clock is read, so the waits
 * can be compared to the nanosecond.
 */
#include "addon/schedule.h"

#include <gtest/gtest.h>

namespace tessary::game {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(AddonScheduleTest, WaitBeforeNextCheck) {
  const MonotonicInstant now{100'000s};
  const auto ago = [&](nanoseconds elapsed) { return std::optional<MonotonicInstant>(now - elapsed); };
  struct Case {
    const char* name;
    AddonCheckSchedule schedule;
    nanoseconds wait;
  };
  // While waiting, the nearer deadline wins: 3600 s - 100 s leaves 3500 s, 30 s - 10 s leaves 20
  // s, so 20 s. A round stamped 5 s after now counts as just finished: 3600 s, not 3605 s.
  const std::vector<Case> cases = {
      {"no full round yet, whatever else", {std::nullopt, ago(1s), false, true}, 0ns},
      {"no full round yet, not waiting", {std::nullopt, std::nullopt, false, false}, 0ns},
      {"asked", {ago(10s), ago(10s), true, false}, 0ns},
      {"full round 3599.9 s ago", {ago(3599'900ms), ago(3599'900ms), false, false}, 100ms},
      {"full round 3600.0 s ago", {ago(3600s), ago(1s), false, false}, 0ns},
      {"waiting: the quick round is nearer", {ago(100s), ago(10s), false, true}, 20s},
      {"waiting: the full round is nearer", {ago(3590s), ago(5s), false, true}, 10s},
      {"waiting with no round recorded", {ago(100s), std::nullopt, false, true}, 0ns},
      {"waiting, last round 30 s ago", {ago(100s), ago(30s), false, true}, 0ns},
      {"the clock before the last full round", {now + 5s, std::nullopt, false, false}, 3600s},
      {"the clock before the last round, waiting", {ago(100s), now + 5s, false, true}, 30s},
      {"one nanosecond before the full round", {ago(3600s - 1ns), ago(3600s - 1ns), false, false}, 1ns},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wait_before_next_check(c.schedule, now), c.wait);
  }
}

}  // namespace
}  // namespace tessary::game
