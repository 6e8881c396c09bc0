/*
 * Turns one failed contact into a stored wait, its delay worked out from the failures counted
 * before this one.
 */
#include "sync/upload/backoff_step.h"

#include "platform/log.h"
#include "sync/upload/backoff.h"

namespace tessary::sync::upload {

void back_off(UploadsState& state, UploadsFields& fields, std::optional<std::chrono::seconds> wait,
              Instant now) {
  const std::uint32_t failures = fields.back_off ? fields.back_off->failures : 0;
  const std::chrono::nanoseconds delay = backoff::delay(failures, wait, state.random_byte());
  const Instant since = fields.back_off ? fields.back_off->since : now;
  // The count stops at UINT32_MAX, as one more would wrap to 0 and make a long outage look like a
  // first failure.
  fields.back_off = BackOff{.since = since,
                            .until = backoff::end_of_wait(now, delay),
                            .failures = failures == UINT32_MAX ? failures : failures + 1};
  log::info(kLogTarget, "Tessary could not be reached, so uploads wait {}", backoff::wait_text(delay));
}

}  // namespace tessary::sync::upload
