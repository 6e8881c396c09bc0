// The operations that move whole folders in one step, for installs that
// must never leave a folder half written.
#include <gtest/gtest.h>

#include "platform/disk.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"

namespace tessary::platform::disk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(DiskSwapTest, AnIdentityFollowsTheObjectNotTheName) {
  test::TempDir dir;
  SystemDisk disk;
  write_file(dir / "a" / "file", "a");
  fs::create_directory_symlink(dir / "a", dir / "link");
  // Both identities are taken before the rename, so that the folder's can be compared with what
  // the new name answers afterwards.
  auto folder = disk.identity(dir / "a");
  auto link = disk.identity(dir / "link");
  ASSERT_TRUE(folder.ok() && link.ok());
  EXPECT_EQ(folder->type, FileType::Directory);
  EXPECT_EQ(link->type, FileType::Symlink);  // the link itself, not what it names
  EXPECT_NE(folder->inode, link->inode);
  ASSERT_TRUE(disk.rename(dir / "a", dir / "b").ok());
  EXPECT_EQ(disk.identity(dir / "b").value(), *folder);
  EXPECT_EQ(disk.identity(dir / "a").error().kind, IoErrorKind::NotFound);
  EXPECT_TRUE(disk.sync_dir(dir.path()).ok());
  // The old name no longer leads to a folder, so there is nothing to flush and the call must
  // report it.
  EXPECT_FALSE(disk.sync_dir(dir / "a").ok());
}

TEST(DiskSwapTest, ExchangeSwapsTwoFoldersInOneStep) {
  test::TempDir dir;
  SystemDisk disk;
  write_file(dir / "old" / "f", "old");
  write_file(dir / "new" / "f", "new");
  ASSERT_TRUE(disk.exchange(dir / "new", dir / "old").ok());
  EXPECT_EQ(read_file(dir / "old" / "f"), "new");
  EXPECT_EQ(read_file(dir / "new" / "f"), "old");
  // Both sides must be there; a missing one is not an unsupported exchange.
  auto missing = disk.exchange(dir / "new", dir / "gone");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  // A caller can tell the two failures apart: ENOENT means a side is missing, while EINVAL and
  // EOPNOTSUPP mean that this kind of rename is not available here.
  EXPECT_FALSE(exchange_unsupported(missing.error()));
  EXPECT_TRUE(exchange_unsupported(IoError::from_errno(EINVAL)));
  EXPECT_TRUE(exchange_unsupported(IoError::from_errno(EOPNOTSUPP)));
}

TEST(DiskSwapTest, TheExchangeGoesThroughTheFileSystemSeam) {
  test::TempDir dir;
  // Only the exchange is refused; nullopt lets each other call go through to the real files.
  test::FaultyFileSystem files([](const test::FsCall& call) -> std::optional<int> {
    return call.op == test::FsOp::Exchange ? std::optional(EINVAL) : std::nullopt;
  });
  test::ManualClock clock;
  SystemDisk disk(files, clock);
  write_file(dir / "a" / "f", "a");
  write_file(dir / "b" / "f", "b");
  auto refused = disk.exchange(dir / "a", dir / "b");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(exchange_unsupported(refused.error()));
  // A refused exchange must leave the content where it was.
  EXPECT_EQ(read_file(dir / "a" / "f"), "a");
  const auto calls = files.calls();
  ASSERT_FALSE(calls.empty());
  // The refused exchange is the last call recorded, so the disk tried nothing else after it
  // through the seam. The first argument is recorded as path, the second as to.
  EXPECT_EQ(calls.back().path, dir / "a");
  EXPECT_EQ(calls.back().to, dir / "b");
}

}  // namespace
}  // namespace tessary::platform::disk
