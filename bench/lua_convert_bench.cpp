// How fast the saved data's Lua values become the values that shapes test:
// a generated SavedVariables file of the addon's layout is read once, then its
// two globals are converted without a guide (every value converted, the most
// work there is) several times; the best run is reported beside the reading.
//
//   lua_convert_bench [megabytes] [runs]
// Build with -DCMAKE_BUILD_TYPE=Release.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/saved_variables.h"
#include "sync/lua/reader.h"
#include "sync/shape/lua.h"

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 20;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string bytes = tessary::test::generate_saved_variables(std::size_t(megabytes) << 20, 1);
  const double mb = bytes.size() / 1e6;

  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

  auto start = Clock::now();
  auto globals = tessary::sync::lua::parse(bytes, {"TessaryKeepmarkDB", "TessaryKeepmarkChatLog"});
  const double read = seconds(Clock::now() - start);
  if (!globals) {
    std::fprintf(stderr, "the generated file does not read: %s\n", globals.error().message.c_str());
    return 1;
  }

  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    start = Clock::now();
    for (const auto& [name, value] : *globals) {
      auto converted = tessary::sync::shape::from_lua(value, nullptr, "");
      if (!converted) {
        std::fprintf(stderr, "%s does not convert: %s at %s\n", name.c_str(),
                     converted.error().message.c_str(), converted.error().pointer.c_str());
        return 1;
      }
    }
    best = std::min(best, seconds(Clock::now() - start));
  }
  std::printf(
      "%.1f MB of SavedVariables: read %.3f s (%.0f MB/s), converted %.3f s (%.0f MB/s), best of %d\n", mb,
      read, mb / read, best, mb / best, runs);
  return 0;
}
