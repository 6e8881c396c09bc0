/*
 * Checks that a wait is spread over the upper half of its duration: half is fixed, and the other
 * half is scaled by a random byte out of 255. The first test passes in its own byte source to pin
 * exact results, the second uses the system's source and checks only the range.
 */
#include "sync/state/jitter.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace tessary::sync {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(JitterTest, HalfPlusTheHalfScaledByOneByte) {
  struct Case {
    nanoseconds duration;
    std::uint8_t byte;
    nanoseconds expected;
  };
  // Byte 1 on 30 s gives 15 s plus 15 s / 255, which is 58,823,529 ns after rounding down. For 3
  // ns the half is 1, so even byte 255 gives 1 + 1 = 2.
  const std::vector<Case> cases = {
      {seconds(5), 0, nanoseconds(2'500'000'000)},
      {seconds(5), 255, seconds(5)},
      {seconds(5), 128, nanoseconds(2'500'000'000 + 1'254'901'960)},  // 2.5 s * 128 / 255, rounded down
      {seconds(600), 0, seconds(300)},
      {seconds(600), 255, seconds(600)},
      {seconds(30), 1, nanoseconds(15'000'000'000 + 58'823'529)},
      {nanoseconds(0), 200, nanoseconds(0)},
      {nanoseconds(3), 255, nanoseconds(2)},  // the half is whole nanoseconds
      // The longest durations scale without overflowing.
      {nanoseconds::max(), 255, nanoseconds(nanoseconds::max().count() / 2 * 2)},
      {nanoseconds::max(), 0, nanoseconds(nanoseconds::max().count() / 2)},
      {nanoseconds::max(), 254,
       nanoseconds(
           nanoseconds::max().count() / 2 +
           static_cast<std::int64_t>(static_cast<__int128>(nanoseconds::max().count() / 2) * 254 / 255))},
  };
  for (const Case& c : cases) {
    int drawn = 0;
    // Counts its calls, so that the test can require exactly one draw per wait.
    const auto byte = [&] {
      ++drawn;
      return c.byte;
    };
    EXPECT_EQ(jitter(c.duration, byte), c.expected) << c.duration.count() << " " << int(c.byte);
    EXPECT_EQ(drawn, 1);
  }
}

TEST(JitterTest, TheSystemSourceSpreadsOverTheWholeRange) {
  std::set<std::uint8_t> bytes;
  for (int i = 0; i < 4096; ++i) bytes.insert(system_random_byte());
  // All 256 values are all but certain in 4096 draws; a stuck or narrow source is not.
  EXPECT_GT(bytes.size(), 240u);
  // Without a byte source, jitter draws from the system's own.
  for (int i = 0; i < 100; ++i) {
    const nanoseconds wait = jitter(seconds(10));
    EXPECT_GE(wait, seconds(5));
    EXPECT_LE(wait, seconds(10));
  }
}

}  // namespace
}  // namespace tessary::sync
