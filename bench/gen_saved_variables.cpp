// Writes a deterministic SavedVariables file shaped like the addon's, and says
// what a read of it must keep and leave out.
//   gen_saved_variables [--every-record-fails] <size in MB> <output file> [seed]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "support/saved_variables.h"

int main(int argc, char** argv) {
  tessary::test::SavedVariablesOptions options;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--every-record-fails") == 0) {
    options.every_record_fails = true;
    first = 2;
  }
  if (argc - first < 2) {
    std::fprintf(stderr, "usage: %s [--every-record-fails] <size in MB> <output file> [seed]\n", argv[0]);
    return 2;
  }
  const double megabytes = std::strtod(argv[first], nullptr);
  const char* path = argv[first + 1];
  options.target_bytes = static_cast<std::size_t>(megabytes * 1024 * 1024);
  options.seed = argc > first + 2 ? std::strtoull(argv[first + 2], nullptr, 10) : 1;
  tessary::test::SavedVariablesStats stats;
  const std::string file = tessary::test::generate_saved_variables(options, &stats);
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
      std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  std::fprintf(stderr, "%s: %zu bytes, %zu stream records, %zu distinct constants%s\n", path, file.size(),
               stats.records, stats.constants, stats.constants > 262143 ? " (more than lua5.1 loads)" : "");
  // What a read must answer, in the form of `read_saved --counts`.
  nlohmann::ordered_json expected{{"characters", stats.characters},     {"guilds", stats.guilds},
                                  {"sections", stats.sections},         {"streams", stats.streams},
                                  {"records", stats.kept_records},      {"leftOut", stats.left_out_count()},
                                  {"leftOutByMessage", stats.left_out}, {"dropped", stats.dropped_records}};
  std::printf("%s\n", expected.dump(1).c_str());
  return 0;
}
