// The Battle.net agent's product database is another program's file: any
// bytes must walk without a crash, an overread or unbounded work, and what
// the walk answers must hold to its own rules.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "game/product_db.h"

namespace {

void require(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::game;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto paths = product_db_install_paths(bytes);
  const auto strings = product_db_strings(bytes, 0);
  require(strings ? strings->found == paths : paths.empty());
  for (const auto& path : paths) {
    require(is_drive_path(path));
    require(input.find(path) != std::string_view::npos);
  }
  if (strings) {
    for (const auto& path : strings->pending) require(is_drive_path(path));
  }
  // The same bytes as a message nested at every depth up to the limit and past it.
  require(!product_db_strings(bytes, kProductDbDepthLimit + 1));
  (void)product_db_strings(bytes, kProductDbDepthLimit);
  return 0;
}
