/*
 * Works out the sleep before the next round from the recorded times of earlier rounds; it reads no
 * clock and changes nothing.
 */
#include "addon/schedule.h"

#include <algorithm>

namespace tessary::game {
namespace {

std::chrono::nanoseconds elapsed_since(MonotonicInstant then, MonotonicInstant now) {
  return std::max(now - then, std::chrono::nanoseconds::zero());
}

}  // namespace

std::chrono::nanoseconds wait_before_next_check(const AddonCheckSchedule& schedule, MonotonicInstant now) {
  using std::chrono::nanoseconds;
  if (!schedule.last_full_round || schedule.asked) return nanoseconds::zero();
  const nanoseconds since_full = elapsed_since(*schedule.last_full_round, now);
  if (since_full >= kFullRoundEvery) return nanoseconds::zero();
  const nanoseconds until_full = kFullRoundEvery - since_full;
  if (!schedule.waiting) return until_full;
  if (!schedule.last_round) return nanoseconds::zero();
  const nanoseconds since_round = elapsed_since(*schedule.last_round, now);
  if (since_round >= kQuickRoundEvery) return nanoseconds::zero();
  // Whichever round falls due first ends the sleep: 3590 s after a full round and 5 s after the
  // last round, 10 s and 25 s remain, so the answer is 10 s.
  return std::min(until_full, kQuickRoundEvery - since_round);
}

}  // namespace tessary::game
