#pragma once
// The command line "[--megabytes M] DIR" of the benchmarks that generate a
// file of M MB (their own default unless given) in DIR.

#include <filesystem>
#include <optional>

namespace tessary::bench {

struct SizeAndFolder {
  double megabytes = 20;
  std::filesystem::path dir;
};

// None, after the usage line on standard error, when no DIR is given.
std::optional<SizeAndFolder> size_and_folder(int argc, char** argv, double default_megabytes = 20);

}  // namespace tessary::bench
