/*
 * Checks how release files are named, how the releases list is fetched and read, and when a
 * downloaded archive is accepted. A fake keeps bodies by path and records each request, so the
 * tests can check the order of requests and the size cap passed with each. The archive is fetched
 * before its checksum file, and it is returned only if that file lists its digest. A failed
 * download and a wrong digest are told apart by checksum_mismatch.
 */
#include "addon/downloads.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/sha256.h"

namespace tessary::addon {
namespace {

// The downloads base as a map of paths to bodies; a missing path fails.
// Records each path asked for with its cap.
class FakeDownloads final : public Downloads {
 public:
  std::map<std::string, std::string> objects;
  std::vector<std::pair<std::string, std::size_t>> asked;

  Result<Bytes, std::string> fetch(std::string_view path, std::size_t cap) override {
    // Recorded before the lookup, so requests that fail are counted too. The cap is noted but not
    // applied to the body.
    asked.emplace_back(std::string(path), cap);
    auto found = objects.find(std::string(path));
    if (found == objects.end()) return fail(std::string("404 Not Found"));
    return Bytes(found->second.begin(), found->second.end());
  }
};

TEST(DownloadsTest, NamesEachReleasesFiles) {
  EXPECT_EQ(archive_name("2.0.3"), "TessaryKeepmark-2.0.3-sempral.zip");
  EXPECT_EQ(release_file_path("2.0.3", archive_name("2.0.3")),
            "downloads/addon/2.0.3/TessaryKeepmark-2.0.3-sempral.zip");
  // The space and the plus sign go into the path as they are, without URL escaping.
  EXPECT_EQ(release_file_path("2 +b", kChecksumFileName), "downloads/addon/2 +b/SHA256SUMS");
}

TEST(DownloadsTest, FetchesAndReadsTheReleasesListUnderItsCap) {
  FakeDownloads downloads;
  // With no object stored, the download's own error comes back unchanged. A list that arrives but
  // cannot be read gets the "the releases list: " prefix instead.
  EXPECT_EQ(fetch_index(downloads).error(), "404 Not Found");
  downloads.objects[std::string(kReleasesListPath)] = R"({"releases": [["2.0.3", false]]})";
  auto index = fetch_index(downloads);
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->releases, (std::vector<Release>{{"2.0.3", false}}));
  downloads.objects[std::string(kReleasesListPath)] = R"({"releases": [["2.0.3"]]})";
  EXPECT_TRUE(fetch_index(downloads).error().starts_with("the releases list: "));
  // All three fetches, the failed one included, must pass a cap of 1,048,576 bytes.
  for (const auto& [path, cap] : downloads.asked) EXPECT_EQ(cap, std::size_t{1} << 20);
}

TEST(DownloadsTest, TakesAnArchiveOnlyWhenItsChecksumFileListsIt) {
  FakeDownloads downloads;
  const std::string archive_path = "downloads/addon/2.0.3/TessaryKeepmark-2.0.3-sempral.zip";
  const std::string sums_path = "downloads/addon/2.0.3/SHA256SUMS";

  // No archive: its checksum file is not asked for.
  auto missing = fetch_verified_archive(downloads, "2.0.3");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().checksum_mismatch);
  EXPECT_EQ(missing.error().error, "404 Not Found");
  ASSERT_EQ(downloads.asked.size(), 1u);
  // The archive's cap is 64 times that of its checksum file: 67,108,864 bytes against 1,048,576.
  EXPECT_EQ(downloads.asked[0], std::make_pair(archive_path, std::size_t{64} << 20));

  downloads.objects[archive_path] = "the archive";
  auto no_sums = fetch_verified_archive(downloads, "2.0.3");
  ASSERT_FALSE(no_sums.ok());
  // Without a checksum file there is nothing to compare, so this counts as a failed download and
  // not as a mismatch.
  EXPECT_FALSE(no_sums.error().checksum_mismatch);
  EXPECT_EQ(downloads.asked.back(), std::make_pair(sums_path, std::size_t{1} << 20));

  // The file name is right and only the digest belongs to other bytes, so the digest alone causes
  // the mismatch.
  downloads.objects[sums_path] =
      platform::sha256_hex(std::string_view("another archive")) + "  TessaryKeepmark-2.0.3-sempral.zip\n";
  auto mismatch = fetch_verified_archive(downloads, "2.0.3");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_TRUE(mismatch.error().checksum_mismatch);

  downloads.objects[sums_path] =
      platform::sha256_hex(std::string_view("the archive")) + "  TessaryKeepmark-2.0.3-sempral.zip\n";
  auto verified = fetch_verified_archive(downloads, "2.0.3");
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(std::string(verified->begin(), verified->end()), "the archive");
}

}  // namespace
}  // namespace tessary::addon
