#pragma once
// The command line "[--megabytes M] DIR" of the benchmarks that generate a
// saved-data file of M MB (20 unless given) in DIR.

#include <filesystem>
#include <optional>

namespace tessary::bench {

struct SizeAndFolder {
  double megabytes = 20;
  std::filesystem::path dir;
};

// None, after the usage line on standard error, when no DIR is given.
std::optional<SizeAndFolder> size_and_folder(int argc, char** argv);

}  // namespace tessary::bench
