// Writes a deterministic SavedVariables file shaped like the addon's.
//   gen_saved_variables <size in MB> <output file> [seed]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "saved_variables.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <size in MB> <output file> [seed]\n", argv[0]);
    return 2;
  }
  const double megabytes = std::strtod(argv[1], nullptr);
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  tessary::bench::SavedVariablesStats stats;
  const std::string file = tessary::bench::generate_saved_variables(
      static_cast<std::size_t>(megabytes * 1024 * 1024), seed, &stats);
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%s: %zu bytes, %zu stream records, %zu distinct constants%s\n", argv[2], file.size(),
              stats.records, stats.constants, stats.constants > 262143 ? " (more than lua5.1 loads)" : "");
  return 0;
}
