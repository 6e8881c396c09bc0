/*
 * Checks SystemDisk and the functions below it against real files in a temporary folder, with the
 * system calls and the waiting under the test's control. SystemDisk makes its calls through a
 * FaultyFileSystem, which records them and can answer one with an errno, and waits on a
 * ManualClock, which records the sleeps. A test sets up files directly, sets a fault if it needs
 * one, calls the disk, then compares the answer, the files left behind and the recorded calls.
 * Faults and records belong to one FaultyFileSystem, so tests that count calls per case build a
 * new one for each.
 */
#include "platform/disk.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"

namespace tessary::platform::disk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::ManualClock;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Matches the shape that temp_name gives, a leading dot and a ".tmp" ending, whatever the target,
// pid or number.
bool is_temp(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with(".") && name.ends_with(".tmp");
}

// The temporary files left in a folder.
std::vector<std::string> leftovers(const fs::path& folder) {
  // Looks in the folder itself and not in the recorded calls, so it shows what really stayed.
  // Subfolders are not searched.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (is_temp(entry.path())) names.push_back(entry.path().filename().string());
  return names;
}

// Lists attempts, in call order: an open that failed because the name was taken is included, which
// the test with the planted link relies on.
std::vector<fs::path> temp_paths_opened(const FaultyFileSystem& files) {
  std::vector<fs::path> paths;
  for (const FsCall& call : files.calls())
    if (call.op == FsOp::Open && is_temp(call.path)) paths.push_back(call.path);
  return paths;
}

// How many calls of `op` there were, on `path` when one is given.
std::size_t count(const FaultyFileSystem& files, FsOp op, const fs::path& path = {}) {
  std::size_t n = 0;
  // The comparison yields 0 or 1, which is added. An empty path stands for no restriction.
  for (const FsCall& call : files.calls()) n += call.op == op && (path.empty() || call.path == path);
  return n;
}

// A fault on one operation, for the temporary file only unless said otherwise.
FaultyFileSystem::Fault on(FsOp op, int code, bool temp_only = true) {
  // The lambda copies op, code and temp_only, since it is called long after this function has
  // returned. A rename is recorded under its source, the temporary file, so the default
  // restriction also matches renames.
  return [=](const FsCall& call) -> std::optional<int> {
    if (call.op == op && (!temp_only || is_temp(call.path))) return code;
    return std::nullopt;
  };
}

std::string text(const Bytes& bytes) { return std::string(text_of(bytes)); }

// The disk is declared last because it is built from files and clock, which must exist before it
// and outlive it. It works on these very objects, so a fault set in the middle of a test applies
// to its next call.
class DiskTest : public ::testing::Test {
 protected:
  TempDir dir;
  FaultyFileSystem files;
  ManualClock clock;
  SystemDisk disk{files, clock};
};

// ---- Text ------------------------------------------------------------------

TEST(LossyUtf8Test, ReplacesEachMaximalInvalidSubpartOnce) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  // A start that could still become a valid character is replaced as one: F0 9F 98 gives one mark.
  // Where the second byte cannot follow the first, each byte stands alone: 90 may not follow F4,
  // so F4 90 80 80 gives four marks, and A0 may not follow ED, so ED A0 80 gives three. The
  // literal "a\xFF" is split from "b" because b is a hex digit and would be read as part of the
  // escape.
  const struct {
    std::string in, out;
  } cases[] = {
      {"config.json", "config.json"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82", r},                      // cut short at the end
      {"\xE2\x82x", r + "x"},               // cut short before an ASCII byte
      {"\xF0\x9F\x98", r},                  // one replacement for the whole valid start
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xED\xA0\x80", r + r + r},          // an encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\x80\xBF", r + r},                  // lone continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::decode_lossy(c.in), c.out) << c.in;
}

// ---- Whole-file write ------------------------------------------------------

TEST(TempNameTest, NamesTheFileProcessAndNumber) {
  EXPECT_EQ(temp_name("config.json", 4242, 7), ".config.json.4242-7.tmp");
}

TEST_F(DiskTest, WriteCreatesMissingFoldersAndAPrivateFile) {
  const fs::path target = dir / "a/b/config.json";
  ASSERT_TRUE(disk.write(target, bytes_of("{\"x\":1}")));
  EXPECT_EQ(read_file(target), "{\"x\":1}");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
  // so exactly read and write for the owner must remain.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(leftovers(dir / "a/b"), IsEmpty());
  // A write that meets no refusal must not wait at all.
  EXPECT_THAT(clock.sleeps(), IsEmpty());
}

TEST_F(DiskTest, WriteReplacesTheWholeTarget) {
  const fs::path target = dir / "config.json";
  write_file(target, "a much longer old content");
  // The new content is shorter than the old, so a write over the old bytes in place would leave a
  // tail.
  ASSERT_TRUE(disk.write(target, bytes_of("new")));
  EXPECT_EQ(read_file(target), "new");
  // Empty content is a valid write: it leaves an empty target, not a missing one.
  ASSERT_TRUE(disk.write(target, bytes_of("")));
  EXPECT_EQ(read_file(target), "");
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
}

TEST_F(DiskTest, WritesNumberTheirTemporaryFilesFromTheProcessCounter) {
  const fs::path target = dir / "config.json";
  // Asking for a number uses it up, so the two writes must take taken + 1 and taken + 2. This
  // holds as long as nothing else in the process takes a number in between.
  const std::uint64_t taken = next_temp_number();
  ASSERT_TRUE(disk.write(target, bytes_of("1")));
  ASSERT_TRUE(disk.write(target, bytes_of("2")));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  EXPECT_THAT(temp_paths_opened(files), ElementsAre(dir / temp_name("config.json", pid, taken + 1),
                                                    dir / temp_name("config.json", pid, taken + 2)));
}

TEST_F(DiskTest, WriteNeverOpensAnExistingFileAsItsTemporaryFile) {
  // A leftover under the name the next write would take, e.g. from an earlier
  // process with the same pid, or a link planted there.
  const fs::path target = dir / "config.json";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const std::uint64_t taken = next_temp_number();
  // Predicts the name the next write will try first, from the same pid and counter that the write
  // uses.
  const fs::path planted = dir / temp_name("config.json", pid, taken + 1);
  const fs::path outside = dir / "outside.txt";
  write_file(outside, "not ours");
  // An open that followed the link would put the new content into outside.txt, so that file's
  // content shows whether the name was really refused.
  fs::create_symlink(outside, planted);

  ASSERT_TRUE(disk.write(target, bytes_of("ours")));
  EXPECT_EQ(read_file(target), "ours");
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_TRUE(fs::is_symlink(planted));
  // The write tries the planted name, finds it taken and goes on with the next number. It must not
  // delete the planted link either, as it did not create it.
  EXPECT_THAT(temp_paths_opened(files), ElementsAre(planted, dir / temp_name("config.json", pid, taken + 2)));
}

TEST_F(DiskTest, WriteNamesItsTemporaryFileAfterTheNameAsText) {
  // The byte FF is valid in a Linux file name but not in UTF-8. The target keeps its raw byte;
  // only the name of the temporary file gets the replacement character.
  const fs::path target = dir / "bad\xFFname";
  ASSERT_TRUE(disk.write(target, bytes_of("x")));
  EXPECT_EQ(read_file(target), "x");
  const auto temps = temp_paths_opened(files);
  ASSERT_EQ(temps.size(), 1u);
  EXPECT_TRUE(temps[0].filename().string().starts_with(".bad\xEF\xBF\xBDname."));
}

TEST_F(DiskTest, WriteRefusesPathsWithoutFolderOrName) {
  // "/." is answered like the root itself, which lies in no folder. "/..", "sub/.." and "." end in
  // a step and not in a name that a file could have.
  const struct {
    fs::path path;
    const char* message;
  } cases[] = {
      {"/", "a file needs a folder"},          {"", "a file needs a folder"},
      {"/.", "a file needs a folder"},         {"/..", "a file needs a name"},
      {dir / "sub/..", "a file needs a name"}, {".", "a file needs a name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = disk.write(c.path, bytes_of("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(written.error().message, c.message);
  }
  // The path is refused before the first file system call, so not even the missing folder "sub" is
  // created.
  EXPECT_THAT(files.calls(), IsEmpty());
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

TEST_F(DiskTest, WriteIgnoresATrailingSeparator) {
  // std::filesystem gives such a path an empty file name, so the name has to be found without the
  // last separator.
  ASSERT_TRUE(disk.write(dir.path().string() + "/sub/config.json/", bytes_of("x")));
  EXPECT_EQ(read_file(dir / "sub/config.json"), "x");
}

TEST_F(DiskTest, WriteFailuresLeaveTheTargetAndNoTemporaryFile) {
  const fs::path target = dir / "config.json";
  const std::string read_only = "config.json is read-only";
  // The faults hit calls on the temporary file, one stage of the write after another: create,
  // write, flush, close, rename. EROFS is answered with a message naming the target and without an
  // errno, hence the empty code in the last two cases.
  const struct {
    const char* name;
    FaultyFileSystem::Fault fault;
    IoErrorKind kind;
    std::optional<int> code;
    std::string message;  // empty: the system's text for the code
  } cases[] = {
      {"temporary file cannot be created", on(FsOp::Open, EIO), IoErrorKind::Other, EIO, ""},
      {"temporary file cannot be written", on(FsOp::Write, ENOSPC), IoErrorKind::Other, ENOSPC, ""},
      {"temporary file cannot be flushed", on(FsOp::Sync, EIO), IoErrorKind::Other, EIO, ""},
      {"temporary file cannot be closed", on(FsOp::Close, EIO), IoErrorKind::Other, EIO, ""},
      {"rename fails otherwise", on(FsOp::Rename, EXDEV), IoErrorKind::Other, EXDEV, ""},
      {"rename finds a missing folder", on(FsOp::Rename, ENOENT), IoErrorKind::NotFound, ENOENT, ""},
      {"read-only file system on create", on(FsOp::Open, EROFS), IoErrorKind::ReadOnly, {}, read_only},
      {"read-only file system on rename", on(FsOp::Rename, EROFS), IoErrorKind::ReadOnly, {}, read_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(target, "old");
    // Each case gets its own file system and clock, so that the counts of renames and sleeps below
    // start at zero.
    FaultyFileSystem faulty(c.fault);
    ManualClock still;
    SystemDisk failing(faulty, still);

    auto written = failing.write(target, bytes_of("new"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, c.kind);
    EXPECT_EQ(written.error().os_code, c.code);
    // Each case with an empty message has a code, so the optional holds a value when it is read
    // here.
    EXPECT_EQ(written.error().message, c.message.empty() ? IoError::from_errno(*c.code).message : c.message);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_THAT(leftovers(dir.path()), IsEmpty());
    EXPECT_THAT(still.sleeps(), IsEmpty()) << "only a refused rename is retried";
    // The count is 0 when a stage before the rename fails and 1 when the rename itself fails with
    // an error that is not retried.
    EXPECT_LE(count(faulty, FsOp::Rename), 1u);
  }
}

TEST_F(DiskTest, WriteAnswersTheFolderItCannotCreateAndKeepsWhatItMade) {
  // Folders are made from the top down: "a" succeeds, "a/b" fails, and "c" can no longer be made.
  // What was created before the failure is not taken back.
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Mkdir && call.path == dir / "a/b") return ENOSPC;
    return std::nullopt;
  });
  auto written = disk.write(dir / "a/b/c/config.json", bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code, ENOSPC);
  EXPECT_TRUE(fs::is_directory(dir / "a"));
  EXPECT_FALSE(fs::exists(dir / "a/b"));
}

TEST_F(DiskTest, WriteKeepsTheWriteErrorWhenTheTemporaryFileCannotBeDeleted) {
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    // The open is let through, so the temporary file exists by the time writing to it and deleting
    // it both fail.
    if ((call.op == FsOp::Write || call.op == FsOp::Unlink) && is_temp(call.path)) return EIO;
    return std::nullopt;
  });
  auto written = disk.write(dir / "config.json", bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code, EIO);
  EXPECT_EQ(leftovers(dir.path()).size(), 1u) << "the one case where a temporary file stays";
  EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST_F(DiskTest, ReadOnlyTargetFailsAtOnceAndIsNotReplaced) {
  // rename(2) itself would replace it: the mode bits are what stop the write.
  const fs::path target = dir / "config.json";
  write_file(target, "old");
  // Takes the owner's write bit away, leaving mode 0440.
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read);

  auto written = disk.write(target, bytes_of("new"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::ReadOnly);
  EXPECT_EQ(written.error().message, "config.json is read-only");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
  // The mode is looked at before the rename, so the rename is never tried.
  EXPECT_EQ(count(files, FsOp::Rename), 0u);
}

TEST_F(DiskTest, RefusedRenameOfATargetThatBecameReadOnlyStopsWithoutWaiting) {
  const fs::path target = dir / "config.json";
  write_file(target, "old");
  // The fault changes the mode from inside the rename call. The look at the target before the
  // rename still finds it writable, so only a second look after the refusal can discover the
  // change.
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op != FsOp::Rename) return std::nullopt;
    // Another program marks it read-only while holding it.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::remove);
    return EACCES;
  });
  auto written = disk.write(target, bytes_of("new"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::ReadOnly);
  EXPECT_EQ(written.error().message, "config.json is read-only");
  EXPECT_EQ(written.error().os_code, std::nullopt) << "the refusal's own error is dropped";
  EXPECT_THAT(clock.sleeps(), IsEmpty());
  EXPECT_EQ(read_file(target), "old");
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
}

// The wait starts at 25 ms, doubles up to 1000 ms, and the last one is cut to what remains of the
// budget. For 12000 ms the six waits from 25 to 800 make 1575, ten of 1000 bring it to 11575, and
// 425 remain. For 100 ms the third wait would be 100 but only 25 are left. A budget of 75 ms is
// used up exactly by 25 and 50, and no wait of zero length follows.
TEST(WriteRetryTest, RefusedRenameIsRetriedOnScheduleUntilTheBudgetIsSpent) {
  const struct {
    std::chrono::milliseconds budget;
    std::vector<std::chrono::milliseconds> sleeps;
  } cases[] = {
      {12'000ms,
       {25ms, 50ms, 100ms, 200ms, 400ms, 800ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms,
        1000ms, 1000ms, 1000ms, 425ms}},
      {100ms, {25ms, 50ms, 25ms}},
      {75ms, {25ms, 50ms}},
      {0ms, {}},
  };
  // All three errors count as a target in use. EACCES belongs here because the target is still
  // writable; with its write bit gone the write would stop at once as read-only.
  for (const int refusal : {EBUSY, ETXTBSY, EACCES}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "errno " << refusal << ", budget " << c.budget.count() << " ms");
      TempDir dir;
      const fs::path target = dir / "config.json";
      write_file(target, "old");
      FaultyFileSystem files(on(FsOp::Rename, refusal));
      ManualClock clock;

      // Calls the function below SystemDisk directly, because it takes the budget as an argument.
      auto written = write_replacing(files, clock, target, bytes_of("new"), c.budget);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().os_code, refusal) << "the last rename error";
      EXPECT_EQ(clock.sleeps(), c.sleeps);
      // There is one try before the first wait and one after each wait, the last included: a
      // budget of 100 ms gives three waits and four tries. With no budget there is still one try.
      EXPECT_EQ(count(files, FsOp::Rename), c.sleeps.size() + 1);
      EXPECT_EQ(read_file(target), "old");
      EXPECT_THAT(leftovers(dir.path()), IsEmpty());
    }
  }
}

// ---- Checked writes ----------------------------------------------------------------

TEST_F(DiskTest, ACheckedWriteAsksWithTheNewContentFlushedAndTheTargetStillOld) {
  const fs::path target = dir / "WoWChatLog.txt";
  write_file(target, "old");
  int asked = 0;
  // Runs inside write_checked, between the flush of the temporary file and the rename, so the
  // expectations in it see the folder at exactly that moment.
  auto written = disk.write_checked(target, bytes_of("new"), [&]() -> IoStatus {
    ++asked;
    EXPECT_EQ(read_file(target), "old");
    const std::vector<std::string> temps = leftovers(dir.path());
    EXPECT_EQ(temps.size(), 1u);
    // EXPECT does not stop the test, and ASSERT cannot be used in a lambda that returns a value,
    // so an empty list has to be kept from the index by hand.
    if (!temps.empty()) {
      EXPECT_EQ(read_file(dir / temps[0]), "new");
    }
    // The one flush so far is that of the temporary file; the folder is flushed after the rename.
    EXPECT_EQ(count(files, FsOp::Sync), 1u) << "flushed before the check";
    EXPECT_EQ(count(files, FsOp::Rename), 0u);
    return ok_unit;
  });
  ASSERT_TRUE(written);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
}

TEST_F(DiskTest, AFailedCheckLeavesTheTargetAndRemovesTheTemporaryFile) {
  const fs::path target = dir / "WoWChatLog.txt";
  write_file(target, "old");
  auto written = disk.write_checked(target, bytes_of("new"), []() -> IoStatus {
    // The check's own error must come back to the caller, not a general one from the write.
    return fail(IoError{IoErrorKind::Busy, "the game runs", {}});
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "the game runs");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(count(files, FsOp::Rename), 0u);
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
}

TEST_F(DiskTest, TheCheckIsAskedAgainBeforeEachRetriedRename) {
  const fs::path target = dir / "WoWChatLog.txt";
  write_file(target, "old");
  // The counter goes down for renames only, because && stops at other calls. Two renames are
  // refused; a third would succeed.
  int refusals = 2;
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Rename && refusals-- > 0) return EBUSY;
    return std::nullopt;
  });
  int asked = 0;
  auto written = disk.write_checked(target, bytes_of("new"), [&]() -> IoStatus {
    // The first two checks pass and their renames are refused. The third check fails before the
    // third rename, which would have gone through, so the old content proves that the check is
    // asked again and not remembered.
    if (++asked == 3) return fail(IoError{IoErrorKind::Other, "changed meanwhile", {}});
    return ok_unit;
  });
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "changed meanwhile");
  EXPECT_EQ(count(files, FsOp::Rename), 2u);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
}

TEST_F(DiskTest, WriteSucceedsWhenTheOtherProgramLetsGo) {
  const fs::path target = dir / "config.json";
  write_file(target, "old");
  // Three refusals cost waits of 25, 50 and 100 ms; the fourth rename succeeds and ends the
  // waiting.
  int refusals = 3;
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Rename && refusals-- > 0) return EBUSY;
    return std::nullopt;
  });
  ASSERT_TRUE(disk.write(target, bytes_of("new")));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(clock.sleeps(), (std::vector{25ms, 50ms, 100ms}));
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
}

TEST_F(DiskTest, WriteFlushesTheDataBeforeTheRenameAndTheFolderAfterIt) {
  const fs::path target = dir / "config.json";
  ASSERT_TRUE(disk.write(target, bytes_of("x")));
  // Keeps only flushes and renames, in call order. The data must be on the disk before the name
  // leads to it, or a power loss could leave the target with missing content. The folder's flush
  // then makes the new name itself last.
  std::vector<std::pair<FsOp, fs::path>> order;
  for (const FsCall& call : files.calls())
    if (call.op == FsOp::Sync || call.op == FsOp::Rename) order.emplace_back(call.op, call.path);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].first, FsOp::Sync);
  EXPECT_TRUE(is_temp(order[0].second));
  EXPECT_EQ(order[1].first, FsOp::Rename);
  EXPECT_EQ(order[2], std::make_pair(FsOp::Sync, dir.path()));
}

// ---- Reading ---------------------------------------------------------------

TEST_F(DiskTest, ReadAnswersTheWholeFile) {
  // The 7 bytes over 3 MiB make the last read a partial one. The pattern repeats after 251 bytes,
  // which divides no power of two, so a block that is lost, doubled or out of place shows up.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_file(dir / "big.bin", big);
  auto read = disk.read(dir / "big.bin");
  ASSERT_TRUE(read);
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of content.
  EXPECT_TRUE(text(*read) == big);

  write_file(dir / "empty", "");
  auto empty = disk.read(dir / "empty");
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());
}

// Room of 2 MiB or more is a mapping of its own, smaller room the heap's, and
// neither is zeroed: every read must still answer exactly the file's bytes,
// however its length falls against the room (the file and one byte more).
TEST_F(DiskTest, ReadsAnswerExactlyTheFileAroundTheLargeRoom) {
  constexpr std::size_t kMiB2 = std::size_t{2} << 20;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // With the extra byte, a file of 2 MiB - 2 needs room just below the limit and one of 2 MiB - 1
  // needs exactly 2 MiB, so both kinds of room are met right at their border. The last size goes
  // well past it.
  const std::size_t sizes[] = {0, 1, kMiB2 - 2, kMiB2 - 1, kMiB2, kMiB2 + 1, 2 * kMiB2 + 4097};
  auto content = [](std::size_t size, int seed) {
    std::string bytes(size, '\0');
    // Adding 1 keeps the bytes between 1 and 251, so a zero in an answer cannot pass for content.
    // The seeds 0 and 7 give a different byte at each position.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251 + 1);
    return bytes;
  };
  const fs::path file = dir / "saved.lua";
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string bytes = content(size, 0);
    write_file(file, bytes);

    auto whole = disk.read(file);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(text(*whole) == bytes);
    // Offset and length together exceed 64 bits here: 1 + kMax wraps to 0. The range must still
    // reach to the end of the file.
    auto from_one = disk.read_range(file, 1, kMax);
    ASSERT_TRUE(from_one);
    // substr throws when it starts past the end, so for the empty file the start is brought down
    // to 0.
    EXPECT_TRUE(text(*from_one) == bytes.substr(std::min<std::size_t>(1, size)));
    // These caps put the room for a partial read on both sides of the 2 MiB limit, even when the
    // file is longer.
    for (const std::uint64_t most : {std::uint64_t{kMiB2 - 1}, std::uint64_t{kMiB2}}) {
      auto capped = disk.read_range(file, 0, most);
      ASSERT_TRUE(capped);
      EXPECT_TRUE(text(*capped) == bytes.substr(0, std::min<std::uint64_t>(most, size))) << most;
    }

    // Over the bytes of every other size, grown and shrunk in place.
    for (const std::size_t held_size : sizes) {
      // A new buffer each time, as long as the current file, so that the reread below has to grow
      // it, shrink it or keep its length.
      Bytes held = *disk.read(file);
      const std::string other = content(held_size, 7);
      write_file(file, other);
      auto same = disk.reread(file, kMax, held);
      ASSERT_TRUE(same);
      // The two contents differ in each byte, even at equal length, so only two empty files count
      // as the same.
      EXPECT_EQ(*same, held_size == 0 && size == 0) << held_size;
      EXPECT_TRUE(text(held) == other) << held_size;
      // Puts the first content back, since the next turn reads it again as the bytes held.
      write_file(file, bytes);
    }
  }
}

TEST_F(DiskTest, ReadErrorsAreAnsweredAsTheyCome) {
  auto missing = disk.read(dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(disk.read(dir.path())) << "a folder is no file";

  const fs::path file = dir / "config.json";
  write_file(file, "{}");
  // The last argument widens the fault to files that are not temporary, as config.json is not.
  files.set_fault(on(FsOp::Read, EIO, false));
  auto failed = disk.read(file);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code, EIO);
  EXPECT_EQ(count(files, FsOp::Read, file), 1u) << "no retry";
  EXPECT_EQ(count(files, FsOp::Close, file), 1u) << "the file is closed";
}

TEST_F(DiskTest, ReadRangeAnswersWhatLiesInTheRange) {
  write_file(dir / "log.txt", "0123456789");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // A range that runs past the end is cut: offset 3 and length 100 of ten bytes give the seven
  // from "3" on. An offset at or behind the end is an empty answer and no error. kMax as an offset
  // does not even fit the signed offsets of the system calls, and still has to answer empty.
  const struct {
    std::uint64_t offset, most;
    std::string bytes;
  } cases[] = {
      {0, 4, "0123"}, {3, 100, "3456789"}, {9, 1, "9"}, {10, 5, ""},
      {11, 5, ""},    {kMax, 5, ""},       {2, 0, ""},  {0, kMax, "0123456789"},
  };
  for (const auto& c : cases) {
    auto read = disk.read_range(dir / "log.txt", c.offset, c.most);
    ASSERT_TRUE(read) << c.offset << "+" << c.most << ": " << read.error().message;
    EXPECT_EQ(text(*read), c.bytes) << c.offset << "+" << c.most;
  }
  EXPECT_EQ(disk.read_range(dir / "missing", 0, 1).error().kind, IoErrorKind::NotFound);
}

// A reread goes over the bytes held in pieces of 256 KiB: the answer must tell
// a change in any piece, or in the length, and leave exactly the file's bytes.
TEST_F(DiskTest, RereadTellsWhetherTheFileHeldTheBytesAndLeavesItsBytes) {
  // Makes three pieces, two full ones of 256 KiB and a rest of 88 KiB and 5 bytes, so the cases
  // below can change a byte in the first, the second and the last.
  std::string large(600 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  auto changed_at = [&](std::size_t at) {
    std::string bytes = large;
    // Flipping the lowest bit guarantees a different byte whatever was there.
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // "Cut at most" holds "abcd" while the file is "abcdef": with a limit of 4 only the first four
  // bytes count, so the answer is the same. "Held a piece and a half" ends at 384 KiB, in the
  // middle of the second piece.
  const struct {
    const char* name;
    std::string held, file;
    std::uint64_t most;
    bool same;
  } cases[] = {
      {"the same", "abc", "abc", kMax, true},
      {"a byte changed", "abd", "abc", kMax, false},
      {"grown", "ab", "abc", kMax, false},
      {"shrunk", "abcd", "abc", kMax, false},
      {"both empty", "", "", kMax, true},
      {"emptied", "abc", "", kMax, false},
      {"cut at most", "abcd", "abcdef", 4, true},
      {"large, the same", large, large, kMax, true},
      {"large, first byte changed", changed_at(0), large, kMax, false},
      {"large, a byte of the second piece changed", changed_at(300 * 1024), large, kMax, false},
      {"large, last byte changed", changed_at(large.size() - 1), large, kMax, false},
      {"large, held a byte longer", large + "x", large, kMax, false},
      {"large, held a piece and a half", large.substr(0, 384 * 1024), large, kMax, false},
      {"large, held nothing", "", large, kMax, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "saved.lua", c.file);
    Bytes bytes(c.held.begin(), c.held.end());
    auto same = disk.reread(dir / "saved.lua", c.most, bytes);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(*same, c.same);
    // The buffer must hold the file's bytes whichever way the comparison went, also when the first
    // difference came late.
    EXPECT_TRUE(text(bytes) == c.file.substr(0, std::min<std::uint64_t>(c.most, c.file.size())));
  }

  Bytes bytes{'a'};
  EXPECT_EQ(disk.reread(dir / "missing", kMax, bytes).error().kind, IoErrorKind::NotFound);
  files.set_fault(on(FsOp::Read, EIO, false));
  auto failed = disk.reread(dir / "saved.lua", kMax, bytes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code, EIO);
  // One close for each case and one for the failed read. The missing file was never opened and
  // adds none.
  EXPECT_EQ(count(files, FsOp::Close, dir / "saved.lua"), std::size(cases) + 1) << "the file is closed";
}

TEST_F(DiskTest, MetadataAnswersSizeAndLastWriteTimeThroughLinks) {
  const fs::path file = dir / "SavedVariables.lua";
  write_file(file, "12345");
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the last
  // write time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  fs::create_symlink(file, dir / "link");

  for (const fs::path& path : {file, dir / "link"}) {
    auto facts = disk.metadata(path);
    ASSERT_TRUE(facts) << path;
    EXPECT_EQ(facts->size, 5u);
    // The time counts steps of 100 ns: 1600000000 s make 16000000000000000 steps, and 123456789 ns
    // add 1234567. The remaining 89 ns are dropped.
    EXPECT_EQ(facts->modified.time_since_epoch().count(), 16'000'000'001'234'567);
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(facts->modified).time_since_epoch().count(),
              1'600'000'000);
  }
  EXPECT_TRUE(disk.metadata(dir.path())) << "a folder has facts too";
  EXPECT_EQ(disk.metadata(dir / "missing").error().kind, IoErrorKind::NotFound);
}

TEST_F(DiskTest, ExistsIsFalseOnEveryError) {
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(dir / "folder", dir / "link");
  // The fault answers each operation on "locked", whichever call the disk uses to look. write_file
  // does not go through this file system, so the file is really there and only the error makes the
  // answer false.
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.path == dir / "locked") return EACCES;
    return std::nullopt;
  });
  write_file(dir / "locked", "x");

  EXPECT_TRUE(disk.exists(dir / "file"));
  EXPECT_TRUE(disk.exists(dir / "folder"));
  EXPECT_TRUE(disk.exists(dir / "link"));
  EXPECT_FALSE(disk.exists(dir / "missing"));
  // The link is there but its target is not: the question is about what the path leads to.
  EXPECT_FALSE(disk.exists(dir / "dangling"));
  EXPECT_FALSE(disk.exists(dir / "locked"));
  EXPECT_FALSE(disk.exists(dir / "file/below"));
}

// ---- Folders ---------------------------------------------------------------

TEST_F(DiskTest, CreateDirAllMakesEveryMissingFolder) {
  ASSERT_TRUE(disk.create_dir_all(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(disk.create_dir_all(dir / "a/b/c")) << "an existing folder is no error";
  EXPECT_TRUE(disk.create_dir_all(dir.path().string() + "/a/d/"));
  EXPECT_TRUE(fs::is_directory(dir / "a/d"));

  write_file(dir / "file", "x");
  // Something that exists under the name is accepted only if it is a folder.
  EXPECT_FALSE(disk.create_dir_all(dir / "file"));
  EXPECT_EQ(disk.create_dir_all(dir / "file/below").error().os_code, ENOTDIR);
}

TEST_F(DiskTest, ReadDirListsSortedByBytesAndTellsLinksFromFolders) {
  write_file(dir / "alpha", "");
  write_file(dir / "Zeta", "");
  write_file(dir / "\xC3\xA9t\xC3\xA9", "");  // "été" sorts after every ASCII name
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  write_file(dir / "bad\xFF", "");
  // The two names differ on disk but both become "bad" with one replacement character, so the
  // listing has two entries with equal text.
  fs::create_directory(dir / "bad\xFE");  // the same text as "bad\xFF" once replaced

  const std::string r = "\xEF\xBF\xBD";
  // Some file systems do not give the type of an entry in the listing, and then it has to be
  // looked up. That lookup must not follow links, or "link-to-folder" would turn into a folder in
  // the second round.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "the listing does not tell types" : "the listing tells types");
    files.hide_entry_types(hidden);
    auto entries = disk.read_dir(dir.path());
    ASSERT_TRUE(entries);
    // The second field tells a folder, the third a name in which bytes were replaced. Capital Z
    // (5A) comes before the small letters, and C3 after all ASCII. Of the two equal texts the file
    // comes before the folder, although its raw byte FF is higher than the folder's FE, so the
    // order does not follow the raw names.
    EXPECT_THAT(*entries, ElementsAre(DirEntry{"Zeta", false}, DirEntry{"alpha", false},
                                      DirEntry{"bad" + r, false, true}, DirEntry{"bad" + r, true, true},
                                      DirEntry{"folder", true}, DirEntry{"link-to-folder", false},
                                      DirEntry{"\xC3\xA9t\xC3\xA9", false}));
  }
  auto empty = disk.read_dir(dir / "folder");
  ASSERT_TRUE(empty);
  EXPECT_THAT(*empty, IsEmpty());
}

TEST_F(DiskTest, ReadDirFailsForAFileAMissingFolderAndAnUnreadableEntry) {
  write_file(dir / "file", "");
  write_file(dir / "other", "");
  EXPECT_EQ(disk.read_dir(dir / "file").error().os_code, ENOTDIR);
  EXPECT_EQ(disk.read_dir(dir / "missing").error().kind, IoErrorKind::NotFound);

  int good = 1;  // the second entry cannot be read
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    // The first entry lowers the counter from 1 to 0 and passes; each later one fails. The whole
    // listing must then fail and not answer the entries read so far.
    if (call.op == FsOp::NextEntry && good-- <= 0) return EIO;
    return std::nullopt;
  });
  auto entries = disk.read_dir(dir.path());
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().os_code, EIO);
}

TEST_F(DiskTest, RemoveFileDeletesAFileOnly) {
  write_file(dir / "file", "x");
  ASSERT_TRUE(disk.remove_file(dir / "file"));
  EXPECT_FALSE(fs::exists(dir / "file"));
  EXPECT_EQ(disk.remove_file(dir / "file").error().kind, IoErrorKind::NotFound);
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(disk.remove_file(dir / "folder"));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(DiskTest, RemoveDirAllDeletesTheTreeButNothingItsLinksPointTo) {
  const fs::path outside = dir / "outside";
  write_file(outside / "keep.txt", "keep");
  // The first round removes the whole tree, so the second builds it anew and removes it without
  // types from the listing. The folder outside is shared by both rounds.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "the listing does not tell types" : "the listing tells types");
    const fs::path tree = dir / "addon-update";
    write_file(tree / "a.txt", "x");
    write_file(tree / "sub/deeper/b.txt", "x");
    fs::create_directory(tree / "sub/empty");
    // A removal that took this link for a folder would go into "outside" and delete keep.txt.
    fs::create_directory_symlink(outside, tree / "sub/link-to-folder");
    fs::create_symlink(outside / "keep.txt", tree / "link-to-file");
    // The target of this link is missing, so the link has to be removed as an entry of its own
    // without looking behind it.
    fs::create_symlink(dir / "gone", tree / "dangling");
    files.hide_entry_types(hidden);

    ASSERT_TRUE(disk.remove_dir_all(tree));
    // symlink_status does not follow links, so it answers for the name itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  }
}

TEST_F(DiskTest, RemoveDirAllOfALinkRemovesOnlyTheLink) {
  write_file(dir / "real/keep.txt", "keep");
  fs::create_directory_symlink(dir / "real", dir / "link");
  ASSERT_TRUE(disk.remove_dir_all(dir / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(read_file(dir / "real/keep.txt"), "keep");
}

TEST_F(DiskTest, RemoveDirAllAnswersItsFailures) {
  write_file(dir / "file", "x");
  // A plain file is refused and left in place; remove_file is the call for it.
  EXPECT_EQ(disk.remove_dir_all(dir / "file").error().os_code, ENOTDIR);
  EXPECT_TRUE(fs::exists(dir / "file"));
  EXPECT_EQ(disk.remove_dir_all(dir / "missing").error().kind, IoErrorKind::NotFound);

  write_file(dir / "tree/sub/stuck.txt", "x");
  // The failing file lies two levels down, so its error has to come up through both folders to the
  // caller.
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Unlink && call.path == dir / "tree/sub/stuck.txt") return EBUSY;
    return std::nullopt;
  });
  auto removed = disk.remove_dir_all(dir / "tree");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().os_code, EBUSY);
  EXPECT_TRUE(fs::exists(dir / "tree/sub/stuck.txt"));
}

// ---- Many writers ----------------------------------------------------------

TEST(DiskConcurrencyTest, WritesAtTheSameTimeUseTheirOwnTemporaryFiles) {
  TempDir dir;
  FaultyFileSystem files;
  // Uses the real clock, because here several threads may ask to wait at once.
  SystemDisk disk(files, system_retry_clock());
  const fs::path target = dir / "state.json";
  constexpr int kThreads = 6, kWrites = 15;

  std::vector<std::thread> writers;
  // Each thread counts in its own element, so no lock is needed. The vector keeps its size while
  // the threads run.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Length and letter both follow from the thread number, so the final file tells who wrote
      // it: 1003 bytes must all be "d". A mix of two writers breaks that match.
      const std::string content(1000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kWrites; ++i) failures[t] += !disk.write(target, bytes_of(content));
    });
  }
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), kThreads);
  const auto temps = temp_paths_opened(files);
  // With 6 threads and 15 writes each there are 90 opens, one for each write, so no write had to
  // try a second name.
  EXPECT_EQ(temps.size(), std::size_t{kThreads * kWrites});
  EXPECT_EQ(std::set<fs::path>(temps.begin(), temps.end()).size(), temps.size());
  const std::string last = read_file(target);
  // Stops here for a shorter file, since the unsigned subtraction in the next comparison would
  // wrap below 1000.
  ASSERT_GE(last.size(), 1000u);
  EXPECT_EQ(last, std::string(last.size(), static_cast<char>('a' + (last.size() - 1000))));
  EXPECT_THAT(leftovers(dir.path()), IsEmpty());
}

}  // namespace
}  // namespace tessary::platform::disk
