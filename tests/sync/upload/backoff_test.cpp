/*
 * Pins down the arithmetic of upload waits on plain values, with no engine and no running clock. A
 * failure count picks a base step, a random byte spreads that step unless the service named a
 * wait, the result is added to an instant, and the wait is turned into text for the log. Each step
 * is tested alone, so a wrong row points at one function.
 */
#include "sync/upload/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessary::sync::backoff {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The step is 5s doubled once per failure and capped at 600s: 6 failures give 320s, and 7 would
// give 640s but are cut to 600s. The rows from 63 up hold the cap where a plain shift by the count
// would overflow.
TEST(BackoffTest, TheScheduleDoublesUpToTenMinutes) {
  const std::vector<std::pair<std::uint32_t, seconds>> cases = {
      {0, seconds(5)},   {1, seconds(10)},   {2, seconds(20)},   {3, seconds(40)},
      {4, seconds(80)},  {5, seconds(160)},  {6, seconds(320)},  {7, seconds(600)},
      {8, seconds(600)}, {63, seconds(600)}, {64, seconds(600)}, {4'294'967'295u, seconds(600)},
  };
  for (const auto& [failures, expected] : cases) EXPECT_EQ(base_delay(failures), expected) << failures;
}

TEST(BackoffTest, TheDelayIsSpreadOrNamed) {
  struct Case {
    std::uint32_t failures;
    std::optional<seconds> named;
    std::uint8_t byte;
    nanoseconds expected;
    int drawn;
  };
  // Byte 0 gives half the step and byte 255 the whole: 3 failures mean 40s, so the delay lies
  // between 20s and 40s.
  const std::vector<Case> cases = {
      {0, std::nullopt, 0, milliseconds(2'500), 1},
      {0, std::nullopt, 255, seconds(5), 1},
      {3, std::nullopt, 0, seconds(20), 1},
      {3, std::nullopt, 255, seconds(40), 1},
      {7, std::nullopt, 0, seconds(300), 1},
      {9, std::nullopt, 255, seconds(600), 1},
      // A named wait is used exactly, whatever the count, and draws nothing.
      {0, seconds(30), 0, seconds(30), 0},
      {9, seconds(30), 255, seconds(30), 0},
      {0, seconds(0), 255, seconds(0), 0},
      // Bounded as the client bounds Retry-After.
      {0, seconds(86'400), 0, seconds(86'400), 0},
      {0, seconds(86'401), 0, seconds(86'400), 0},
      {0, seconds::max(), 0, seconds(86'400), 0},
      {0, seconds(-5), 0, seconds(0), 0},
  };
  for (const Case& c : cases) {
    int drawn = 0;
    const RandomByte byte = [&] {
      ++drawn;
      return c.byte;
    };
    EXPECT_EQ(delay(c.failures, c.named, byte), c.expected) << c.failures << " " << int(c.byte);
    EXPECT_EQ(drawn, c.drawn);
  }
}

// A sum past the clock's end stops at Instant::max(), and a negative wait counts as none.
TEST(BackoffTest, TheEndOfAWaitNeverWraps) {
  const Instant now = Instant(seconds(1'000));
  EXPECT_EQ(end_of_wait(now, seconds(30)), Instant(seconds(1'030)));
  EXPECT_EQ(end_of_wait(now, nanoseconds(0)), now);
  EXPECT_EQ(end_of_wait(now, nanoseconds(-1)), now);
  EXPECT_EQ(end_of_wait(Instant::max() - seconds(1), seconds(30)), Instant::max());
  EXPECT_EQ(end_of_wait(Instant::max(), nanoseconds(1)), Instant::max());
  EXPECT_EQ(end_of_wait(now, nanoseconds::max()), Instant::max());
  EXPECT_EQ(end_of_wait(Instant::max() - seconds(30), seconds(30)), Instant::max());
  EXPECT_EQ(end_of_wait(Instant::max() - seconds(31), seconds(30)), Instant::max() - seconds(1));
  // Before the clock's epoch the sum cannot overflow.
  EXPECT_EQ(end_of_wait(Instant(nanoseconds(-10)), nanoseconds::max()),
            Instant(nanoseconds(nanoseconds::max().count() - 10)));
}

// The unit is the largest that leaves at least one whole, up to seconds, and trailing zeros go.
// Nothing is rounded up: 999'999'999ns stays 999.999999ms.
TEST(BackoffTest, AWaitIsWrittenWithItsFractionAndUnit) {
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {seconds(30), "30s"},
      {milliseconds(7'500), "7.5s"},
      {seconds(600), "600s"},
      {nanoseconds(2'500'000'000), "2.5s"},
      {nanoseconds(3'754'901'960), "3.75490196s"},
      {nanoseconds(1'000'000'001), "1.000000001s"},
      {nanoseconds(3'764'705'882), "3.764705882s"},
      {milliseconds(250), "250ms"},
      {milliseconds(750), "750ms"},
      {nanoseconds(1'500'000), "1.5ms"},
      {nanoseconds(999'999'999), "999.999999ms"},
      {nanoseconds(1'500), "1.5µs"},
      {nanoseconds(1'000), "1µs"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(0), "0ns"},
  };
  for (const auto& [delay, text] : cases) EXPECT_EQ(wait_text(delay), text) << delay.count();
}

}  // namespace
}  // namespace tessary::sync::backoff
