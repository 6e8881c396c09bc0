#pragma once
// When the addon manager's thread may next run a round over the addon
// folders: a full round (check and update) hourly or when asked, and while a
// folder waits on the game a quick round (note the running games) every 30 s.

#include <chrono>
#include <optional>

namespace tessary::game {

using MonotonicInstant = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

inline constexpr std::chrono::nanoseconds kFullRoundEvery = std::chrono::seconds(3600);
inline constexpr std::chrono::nanoseconds kQuickRoundEvery = std::chrono::seconds(30);

struct AddonCheckSchedule {
  std::optional<MonotonicInstant> last_full_round;  // none before the first
  std::optional<MonotonicInstant> last_round;       // of either kind; none before the first
  bool asked = false;                               // woken to check; cleared by the next full round
  bool waiting = false;                             // after a round in which some folder waits on the game
};

// How long the thread may sleep before its next round; zero means now. An
// instant before a recorded one counts as no time elapsed.
std::chrono::nanoseconds wait_before_next_check(const AddonCheckSchedule& schedule, MonotonicInstant now);

}  // namespace tessary::game
