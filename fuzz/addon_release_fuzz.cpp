// A release's archive and checksum listing come from the downloads base: any
// bytes must be handled without a crash, an overread or unbounded work, no
// extraction may write outside the staging folder, and a listing that ends
// with the archive's right line must match whatever comes before it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "addon/checksum.h"
#include "addon/extract.h"
#include "platform/disk.h"
#include "platform/sha256.h"

namespace {

namespace fs = std::filesystem;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

const fs::path& scratch() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "tessary-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr);
    return fs::path(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessary::addon::install;
  using tessary::platform::disk::bytes_of;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string name = "TessaryKeepmark-2.0.3-sempral.zip";

  (void)checksum_listed(bytes, bytes, name);
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string listing = input + "\n" + tessary::platform::sha256_hex(bytes) + "  " + name + "\n";
  require(checksum_listed(bytes, bytes_of(listing), name));

  // Small limits keep each run quick; the counting is the same at any size.
  const ArchiveLimits limits{.entries = 2'000, .entry_bytes = 1 << 20, .total_bytes = 4 << 20};
  tessary::platform::disk::SystemDisk disk;
  const fs::path root = scratch() / "addon-update";
  (void)extract_release(disk, bytes, staging_folder(root), limits);
  for (const auto& entry : fs::directory_iterator(scratch())) require(entry.path() == root);
  for (const auto& entry : fs::directory_iterator(root)) require(entry.path() == staging_folder(root));
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    require(!it->is_symlink());
  }
  require(empty_staging(disk, root).ok());
  return 0;
}
