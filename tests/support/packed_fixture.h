#pragma once
// A small table of packed files made at test time, for serving tests.

#include <optional>
#include <string>
#include <vector>

#include "context/assets.h"

namespace tessary::test {

struct FixtureFile {
  std::string key;
  std::string content;
  std::optional<std::string> packed;  // stored as given instead of packing the content
};

class PackedFixture {
 public:
  explicit PackedFixture(std::vector<FixtureFile> files, std::vector<std::string> script_hashes = {},
                         std::vector<std::string> page_hashes = {});
  PackedFixture(const PackedFixture&) = delete;
  PackedFixture& operator=(const PackedFixture&) = delete;

  const context::assets::PackedAssets& assets() const { return assets_; }

 private:
  std::vector<FixtureFile> sources_;
  std::vector<std::string> packed_;
  std::vector<context::assets::PackedFile> files_;
  std::vector<std::string> hash_texts_;
  std::vector<std::string_view> hashes_;
  std::vector<std::string> page_hash_texts_;
  std::vector<std::string_view> page_hashes_;
  std::vector<context::assets::PageHashes> pages_;
  context::assets::PackedAssets assets_;
};

// Brotli at the highest quality, as the build packs.
std::string brotli(const std::string& bytes);

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string script_hash(const std::string& bytes);

}  // namespace tessary::test
