/*
 * Turns zip archives made in memory into files below a staging folder and compares the result with
 * expected trees. Entry names are first rebuilt as relative paths, and that path decides whether
 * an entry is written, skipped or refused. An extraction that stops with an error keeps the files
 * finished before it, so the failing cases state that partial tree too. The tests of hostile
 * archives and of size limits empty the staging folder before each archive, so that files of one
 * case cannot count for the next.
 */
#include "addon/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "addon/file_tree.h"
#include "addon/zip_builder.h"
#include "platform/disk.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"

namespace tessary::addon::install {
namespace {

namespace fs = std::filesystem;
using platform::disk::bytes_of;
using platform::disk::SystemDisk;
using test::file_tree;
using test::FileTree;
using test::make_zip;
using test::ZipEntry;

TEST(ExtractTest, RebuildsEveryNameAsARelativePath) {
  using namespace std::string_literals;
  // A nullopt means the name is refused, which is not the same as the empty path that "a/.."
  // gives. Each ".." takes back one component: "TessaryKeepmark/a/../../../x" has two to give and
  // asks for three, so it is refused. The s suffix keeps the bytes from the NUL on, which a plain
  // literal would lose.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"TessaryKeepmark/Core/Init.lua", "TessaryKeepmark/Core/Init.lua"},
      {"TessaryKeepmark\\Core\\Init.lua", "TessaryKeepmark/Core/Init.lua"},
      {"TessaryKeepmark\\Core/Init.lua", "TessaryKeepmark/Core/Init.lua"},
      {"TessaryKeepmark/../TessaryKeepmark_ChatLog/x.lua", "TessaryKeepmark_ChatLog/x.lua"},
      {"./TessaryKeepmark//a/./b", "TessaryKeepmark/a/b"},
      {"/TessaryKeepmark/a", "TessaryKeepmark/a"},
      {"C:\\TessaryKeepmark\\a", "TessaryKeepmark/a"},
      {"c:/TessaryKeepmark/a", "TessaryKeepmark/a"},
      {"\\\\srv\\share\\x", "srv/share/x"},
      {"1:/x", "1:/x"},
      {"a/..", ""},
      {"../x", std::nullopt},
      {"C:..\\x", std::nullopt},
      {"TessaryKeepmark/a/../../../x", std::nullopt},
      {"TessaryKeepmark/a\0.lua"s, std::nullopt},
      {"\0TessaryKeepmark/a.lua"s, std::nullopt},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry_path(name), path);
  }
}

class ExtractRelease : public ::testing::Test {
 protected:
  IoStatus extract(const std::string& zip, const ArchiveLimits& limits = {}) {
    return extract_release(disk, bytes_of(zip), staging, limits);
  }
  // Everything written outside the staging folder.
  FileTree outside() {
    FileTree all = file_tree(dir.path());
    // file_tree lists an empty folder under its own name, so an addon-update folder with nothing
    // in it is dropped as well. An empty staging folder would be listed as
    // "data/addon-update/new", without the slash, and would count as outside: cases that stage
    // nothing must not leave it behind.
    std::erase_if(all, [](const auto& entry) {
      return entry.first.starts_with("data/addon-update/new/") || entry.first == "data/addon-update";
    });
    return all;
  }

  // The order of these members matters: root is built from dir, and staging from root.
  test::TempDir dir;
  const fs::path root = dir / "data" / "addon-update";
  const fs::path staging = staging_folder(root);
  SystemDisk disk;
};

TEST_F(ExtractRelease, WritesTheAddonsFoldersAndSkipsTheRest) {
  // The first component of the rebuilt path decides, compared whole and with its case:
  // TessaryKeepmarkExtras and tessarykeepmark are both left out. An entry must also lie below the
  // folder, so a plain file named TessaryKeepmark is skipped. A skipped entry is no error, not
  // even "../escape.lua".
  const std::string zip = make_zip({
      {"TessaryKeepmark/", ""},
      {"TessaryKeepmark/Core/Init.lua", "init"},
      {"TessaryKeepmark\\TessaryKeepmark.toc", "## Version: 2.0.3", false},
      {"TessaryKeepmark/../TessaryKeepmark_ChatLog/x.lua", "chat"},
      {"TessaryKeepmark/Empty/", ""},
      {"TessaryKeepmarkExtras/a.lua", "extra"},
      {"tessarykeepmark/b.lua", "other case"},
      {"README.txt", "top level"},
      {"TessaryKeepmark", "the folder's own name as a file"},
      {"../escape.lua", "up"},
      ZipEntry("TessaryKeepmark/plain.lua", "mode 0644").mode(0100644),
      ZipEntry("TessaryKeepmark/bare.lua", "no type bits").mode(0644),
  });
  ASSERT_TRUE(extract(zip).ok());
  // Folder entries make nothing by themselves; otherwise TessaryKeepmark/Empty would show up here
  // as "<folder>".
  EXPECT_EQ(file_tree(staging), (FileTree{{"TessaryKeepmark/Core/Init.lua", "init"},
                                          {"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 2.0.3"},
                                          {"TessaryKeepmark/plain.lua", "mode 0644"},
                                          {"TessaryKeepmark/bare.lua", "no type bits"},
                                          {"TessaryKeepmark_ChatLog/x.lua", "chat"}}));
  EXPECT_TRUE(outside().empty());
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The mask drops the file type bits; what is left must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ExtractRelease, AnArchiveWithoutTheFoldersExtractsNothing) {
  // A release without the addon is no error at this stage. The install refuses it later, when it
  // finds no TessaryKeepmark.toc.
  EXPECT_TRUE(extract(make_zip({{"Other/a.lua", "a"}})).ok());
  EXPECT_TRUE(file_tree(staging).empty());
}

TEST_F(ExtractRelease, SkipsEntriesMarkedAsLinksOrSpecialFilesAndMakesNoLink) {
  // The leading octal digits of a mode are the Unix file type: 012 a link, 04 a folder, 01 a FIFO,
  // 02 a character device. Were the first entry made as a link to /etc, the second would be
  // written through it to /etc/passwd. As the link is skipped, "link" becomes an ordinary folder.
  const std::string zip = make_zip({
      ZipEntry("TessaryKeepmark/link", "/etc").mode(0120777),
      {"TessaryKeepmark/link/passwd", "through the link?"},
      ZipEntry("TessaryKeepmark/dir", "").mode(040755),
      ZipEntry("TessaryKeepmark/fifo", "").mode(010644),
      ZipEntry("TessaryKeepmark/dev", "").mode(020644),
  });
  ASSERT_TRUE(extract(zip).ok());
  EXPECT_EQ(file_tree(staging), (FileTree{{"TessaryKeepmark/link/passwd", "through the link?"}}));
  EXPECT_FALSE(fs::is_symlink(staging / "TessaryKeepmark" / "link"));
  EXPECT_TRUE(outside().empty());
}

struct HostileCase {
  const char* what;
  std::vector<ZipEntry> entries;
  const char* error;  // a part of the error; none: the extraction succeeds
  FileTree staged;    // what the staging folder holds afterwards
};

TEST_F(ExtractRelease, HostileArchivesNeverWriteOutsideTheStagingFolder) {
  using namespace std::string_literals;
  // These 8,388,608 bytes lie below the default limit of 64 MiB for one entry, so the bomb case
  // has to fail on its declared size and not on the limit.
  const std::string zeros(8 << 20, '\0');
  // Names that climb out are passed over and the extraction goes on, which is why ok.lua at the
  // end of the first case is written. Damaged data stops it instead: files before the bad entry
  // stay, the bad one leaves no part of itself, and c.lua after it is not reached. A repeated name
  // is allowed, and the later content wins.
  const HostileCase cases[] = {
      {"traversal",
       {{"../evil.lua", "x"},
        {"TessaryKeepmark/../../evil.lua", "x"},
        {"/etc/evil", "x"},
        {"C:..\\evil", "x"},
        {"TessaryKeepmark/..\\..\\evil", "x"},
        {"TessaryKeepmark/ok.lua", "ok"}},
       nullptr,
       {{"TessaryKeepmark/ok.lua", "ok"}}},
      {"a NUL in both headers' name", {{"TessaryKeepmark/a.lua\0/../../../evil"s, "x"}}, nullptr, {}},
      {"a deflate bomb with a small declared size",
       {{"TessaryKeepmark/first.lua", "1"}, ZipEntry("TessaryKeepmark/bomb.lua", zeros).declared(100)},
       "CRC-32",
       {{"TessaryKeepmark/first.lua", "1"}}},
      {"a CRC-damaged entry stops the extraction",
       {{"TessaryKeepmark/a.lua", "a"},
        ZipEntry("TessaryKeepmark/b.lua", "b").damaged(),
        {"TessaryKeepmark/c.lua", "c"}},
       "CRC-32",
       {{"TessaryKeepmark/a.lua", "a"}}},
      // The archive reader checks the CRC-32 only once the declared size has
      // been read, so data that ends early would pass unchecked.
      {"a deflated entry whose data ends before its declared 1000 bytes",
       {{"TessaryKeepmark/a.lua", "a"},
        ZipEntry("TessaryKeepmark/b.lua", "cut short").declared(1000),
        {"TessaryKeepmark/c.lua", "c"}},
       "CRC-32",
       {{"TessaryKeepmark/a.lua", "a"}}},
      {"a stored entry whose data ends before its declared 1000 bytes",
       {{"TessaryKeepmark/a.lua", "a"}, ZipEntry("TessaryKeepmark/b.lua", "cut short", false).declared(1000)},
       "CRC-32",
       {{"TessaryKeepmark/a.lua", "a"}}},
      {"a repeated entry",
       {{"TessaryKeepmark/a.lua", "1"}, {"TessaryKeepmark/a.lua", "2"}},
       nullptr,
       {{"TessaryKeepmark/a.lua", "2"}}},
      {"a file, then a folder of its name",
       {{"TessaryKeepmark/x", "file"}, {"TessaryKeepmark/x/y", "below"}},
       "",  // any error will do
       {{"TessaryKeepmark/x", "file"}}},
      {"a folder, then a file of its name",
       {{"TessaryKeepmark/x/y", "below"}, {"TessaryKeepmark/x", "file"}},
       "",
       {{"TessaryKeepmark/x/y", "below"}}},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(empty_staging(disk, root).ok());
    const IoStatus done = extract(make_zip(c.entries));
    EXPECT_EQ(done.ok(), c.error == nullptr);
    // Both conditions are needed: a success has no error to read, and a case that expects success
    // has no text to look for.
    if (!done.ok() && c.error) {
      EXPECT_NE(done.error().message.find(c.error), std::string::npos) << done.error().message;
    }
    EXPECT_EQ(file_tree(staging), c.staged);
    EXPECT_TRUE(outside().empty());
  }
}

TEST_F(ExtractRelease, CountsTheDataAsItInflatesAgainstTheLimits) {
  const ArchiveLimits limits{.entries = 10'000, .entry_bytes = 1 << 20, .total_bytes = 4 << 20};
  const std::string mebibyte(1 << 20, 'z');

  // One entry beyond its limit, honestly declared or declared larger still.
  for (const std::optional<std::uint32_t> declared :
       {std::optional<std::uint32_t>(), std::optional(0xFFFFFFF0u)}) {
    ASSERT_TRUE(empty_staging(disk, root).ok());
    // big.lua holds 1,048,577 bytes, one more than an entry may. The first round declares the true
    // size, the second almost 4 GiB, yet both must give the same message, so a false size changes
    // nothing.
    auto big = extract(make_zip({{"TessaryKeepmark/a.lua", "a"},
                                 ZipEntry("TessaryKeepmark/big.lua", mebibyte + "!").declared(declared)}),
                       limits);
    ASSERT_FALSE(big.ok());
    EXPECT_NE(big.error().message.find("more than 1048576 bytes"), std::string::npos) << big.error().message;
    // The entry that went over its limit leaves no partial file.
    EXPECT_EQ(file_tree(staging), (FileTree{{"TessaryKeepmark/a.lua", "a"}}));
  }

  ASSERT_TRUE(empty_staging(disk, root).ok());
  std::vector<ZipEntry> five;
  // Each entry is exactly as large as one may be, so only the total can fail: four make 4,194,304
  // bytes, which is the limit, and the fifth goes beyond it.
  for (int i = 0; i < 5; ++i) five.push_back({"TessaryKeepmark/" + std::to_string(i), mebibyte});
  auto total = extract(make_zip(five), limits);
  ASSERT_FALSE(total.ok());
  EXPECT_NE(total.error().message.find("more than 4194304 bytes"), std::string::npos)
      << total.error().message;
  EXPECT_EQ(file_tree(staging).size(), 4u);

  ASSERT_TRUE(empty_staging(disk, root).ok());
  five.pop_back();
  EXPECT_TRUE(extract(make_zip(five), limits).ok());  // exactly at the limit
}

TEST_F(ExtractRelease, StopsAfterTenThousandEntries) {
  EXPECT_EQ(ArchiveLimits{}.entries, 10'000u);
  EXPECT_EQ(ArchiveLimits{}.entry_bytes, 64u << 20);
  EXPECT_EQ(ArchiveLimits{}.total_bytes, 256u << 20);
  std::vector<ZipEntry> entries;
  // None of these lies in an addon folder, so none is written, yet they count: ten thousand
  // skipped entries use up the limit.
  for (int i = 0; i < 10'000; ++i) entries.push_back(ZipEntry("Other/" + std::to_string(i), "", false));
  EXPECT_TRUE(extract(make_zip(entries)).ok());
  // This is entry 10,001. It would be written if only the addon's own entries were counted.
  entries.push_back(ZipEntry("TessaryKeepmark/late.lua", "late", false));
  auto many = extract(make_zip(entries));
  ASSERT_FALSE(many.ok());
  EXPECT_NE(many.error().message.find("more than 10000 entries"), std::string::npos) << many.error().message;
  EXPECT_TRUE(file_tree(staging).empty());
}

TEST_F(ExtractRelease, AnUnreadableArchiveIsAnError) {
  const std::string zip = make_zip({{"TessaryKeepmark/a.lua", std::string(1000, 'a')}});
  // The third input loses its last 10 bytes, which belong to the record that ends a zip. The
  // fourth loses bytes 40 to 59, so what follows sits 20 bytes before the offsets the archive
  // records.
  for (const std::string& bytes : {std::string("not a zip"), std::string(), zip.substr(0, zip.size() - 10),
                                   zip.substr(0, 40) + zip.substr(60)}) {
    auto done = extract(bytes);
    EXPECT_FALSE(done.ok());
    if (!done.ok()) {
      // The kind tells a bad archive from a disk that failed.
      EXPECT_EQ(done.error().kind, IoErrorKind::InvalidData);
    }
  }
  EXPECT_TRUE(outside().empty());
}

TEST_F(ExtractRelease, AFailedWriteStopsTheExtractionAsItCame) {
  test::FaultyFileSystem files([](const test::FsCall& call) -> std::optional<int> {
    // Looking for a part of the name also catches a longer one built from b.lua, such as that of a
    // temporary file.
    if (call.op == test::FsOp::Open && call.path.filename().string().find("b.lua") != std::string::npos)
      return ENOSPC;
    return std::nullopt;
  });
  test::ManualClock clock;
  SystemDisk faulty(files, clock);
  auto done = extract_release(
      faulty,
      bytes_of(make_zip(
          {{"TessaryKeepmark/a.lua", "a"}, {"TessaryKeepmark/b.lua", "b"}, {"TessaryKeepmark/c.lua", "c"}})),
      staging);
  ASSERT_FALSE(done.ok());
  // The system's error number must come through unchanged, and c.lua must not be tried after the
  // failure.
  EXPECT_EQ(done.error().os_code, ENOSPC);
  EXPECT_EQ(file_tree(staging), (FileTree{{"TessaryKeepmark/a.lua", "a"}}));
}

TEST_F(ExtractRelease, EmptyingTheStagingFolder) {
  EXPECT_TRUE(empty_staging(disk, root).ok());  // nothing there
  test::write_file(staging / "TessaryKeepmark" / "a.lua", "a");
  // The previous folder holds the install journals that recovery needs, so emptying the staging
  // folder beside it must leave it alone.
  test::write_file(root / "previous" / "kept", "k");
  EXPECT_TRUE(empty_staging(disk, root).ok());
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(root / "previous" / "kept"));

  test::write_file(staging / "TessaryKeepmark" / "a.lua", "a");
  test::FaultyFileSystem files([](const test::FsCall& call) -> std::optional<int> {
    // With deletion refused, a.lua stays on the disk, and that must be reported instead of passing
    // for an emptied folder.
    return call.op == test::FsOp::Unlink ? std::optional(EBUSY) : std::nullopt;
  });
  test::ManualClock clock;
  SystemDisk faulty(files, clock);
  auto refused = empty_staging(faulty, root);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().os_code, EBUSY);
}

}  // namespace
}  // namespace tessary::addon::install
