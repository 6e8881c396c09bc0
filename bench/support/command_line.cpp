/*
 * Reads the arguments in one pass from left to right, so a later size or folder replaces an
 * earlier one, and answers a missing folder with the usage line and an empty result.
 */
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessary::bench {

std::optional<SizeAndFolder> size_and_folder(int argc, char** argv, double default_megabytes) {
  SizeAndFolder made{.megabytes = default_megabytes, .dir = {}};
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--megabytes" && i + 1 < argc) {
      made.megabytes = std::atof(argv[++i]);
    } else {
      made.dir = argv[i];
    }
  }
  if (made.dir.empty()) {
    std::fprintf(stderr, "usage: %s [--megabytes M] DIR\n", argv[0]);
    return std::nullopt;
  }
  return made;
}

}  // namespace tessary::bench
