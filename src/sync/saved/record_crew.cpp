#include "sync/saved/record_crew.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tessary::sync::saved {
namespace {

// The cores this process may run on: a process held to fewer cores than the
// machine has (taskset, a container's cpuset) gains nothing from helpers that
// can only take turns with the caller on the same core, and pays for their
// switches and their fresh memory.
std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::size_t helpers_for(std::size_t records) {
  constexpr std::size_t kRecordsPerHelper = 2048;
  constexpr std::size_t kMostHelpers = 3;
  const std::size_t cores = usable_cores();
  return std::min({cores - 1, kMostHelpers, records / kRecordsPerHelper});
}

}  // namespace tessary::sync::saved
