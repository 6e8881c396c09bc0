#pragma once
// The uploads' back-off: one more failure recorded in the uploads' state,
// with the time of the next try and the info line that says how long.

#include <chrono>
#include <optional>

#include "sync/upload/state.h"

namespace tessary::sync::upload {

// With the uploads' lock held by the caller; the random byte is drawn under it.
void back_off(UploadsState& state, UploadsFields& fields, std::optional<std::chrono::seconds> wait,
              Instant now);

}  // namespace tessary::sync::upload
