/*
 * Polls the session bus for an owner of the application's name, the sign that a copy still runs.
 */
#include "support/desktop/instance.h"

#include <string>
#include <thread>

#include "platform/app_paths.h"
#include "platform/session_bus.h"

namespace tessary::test {

bool instance_running() { return platform::session_bus::name_has_owner(std::string(platform::kIdentifier)); }

bool no_instance_within(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Looks before checking the clock, so even a zero limit gets one answer.
  while (instance_running()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tessary::test
