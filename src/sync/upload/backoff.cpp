/*
 * Works out how long to wait after failures and when that wait ends. delay() takes the service's
 * named wait if there is one, else passes base_delay() through jitter(); end_of_wait() turns a
 * delay into an instant, and wait_text() puts it into words.
 */
#include "sync/upload/backoff.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessary::sync::backoff {

namespace {

constexpr std::uint32_t kDoublings = 7;
constexpr std::chrono::seconds kFirstDelay{5};
constexpr std::chrono::seconds kLongestDelay{600};

// The whole units and the rest as a fraction of one unit, trailing zeros
// dropped.
std::string in_unit(std::int64_t count, std::int64_t unit, int fraction_digits, std::string_view name) {
  const std::int64_t whole = count / unit;
  const std::int64_t rest = count % unit;
  if (rest == 0) return fmt::format("{}{}", whole, name);
  // Padded to full width so that leading zeros survive: 1.05 s leaves 50,000,000, which becomes
  // 050000000 and then 05.
  std::string fraction = fmt::format("{:0{}}", rest, fraction_digits);
  fraction.erase(fraction.find_last_not_of('0') + 1);
  return fmt::format("{}.{}{}", whole, fraction, name);
}

}  // namespace

std::chrono::seconds base_delay(std::uint32_t failures_before) {
  // Six earlier failures give 5 s × 64 = 320 s; seven would give 640 s, past the longest delay.
  if (failures_before >= kDoublings) return kLongestDelay;
  return kFirstDelay * (std::int64_t{1} << failures_before);
}

std::chrono::nanoseconds delay(std::uint32_t failures_before, std::optional<std::chrono::seconds> named_wait,
                               const RandomByte& random_byte) {
  if (named_wait) return std::clamp(*named_wait, std::chrono::seconds(0), kLongestNamedWait);
  return jitter(base_delay(failures_before), random_byte);
}

Instant end_of_wait(Instant now, std::chrono::nanoseconds delay) {
  // A negative delay counts as zero, so the wait cannot end before now.
  const std::chrono::nanoseconds delay_left = std::max(delay, std::chrono::nanoseconds(0));
  // Before the clock's epoch no delay can carry the sum past its end.
  if (now.time_since_epoch().count() >= 0 && Instant::max() - now <= delay_left) return Instant::max();
  return now + delay_left;
}

std::string wait_text(std::chrono::nanoseconds delay) {
  const std::int64_t ns = std::max<std::int64_t>(delay.count(), 0);
  if (ns >= 1'000'000'000) return in_unit(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return in_unit(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return in_unit(ns, 1'000, 3, "µs");
  return fmt::format("{}ns", ns);
}

}  // namespace tessary::sync::backoff
