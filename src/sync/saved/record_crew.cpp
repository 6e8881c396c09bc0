#include "sync/saved/record_crew.h"

#include <algorithm>
#include <thread>

namespace tessary::sync::saved {

std::size_t helpers_for(std::size_t records) {
  constexpr std::size_t kRecordsPerHelper = 2048;
  constexpr std::size_t kMostHelpers = 3;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores - 1, kMostHelpers, records / kRecordsPerHelper});
}

}  // namespace tessary::sync::saved
