/*
 * Runs the backup code against a real temporary folder and checks both the outcome that keep
 * answers and the copies that list still finds afterwards. The fixture seeds older copies straight
 * onto the disk under names built with the same stamp function, then calls keep with a chosen
 * time, so ages are exact and no test waits. One call to keep can refuse the content, find it
 * unchanged, or write it and then prune by count, by day and by total size across the account
 * folders. Tests that loop over cases clear their tree first, because a copy left by one case
 * would be compared and counted in the next.
 */
#include "sync/state/backups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"

namespace tessary::sync::backups {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::disk::bytes_of;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::ManualClock;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds a UTC time, with no time zone involved. The default hour of 10 is what the literal names
// rely on: at(2025, 3, 15) is stamped 20250315T100000Z.
WallTime at(int year, unsigned month, unsigned day, int hour = 10, int minute = 0, int second = 0) {
  return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second};
}

std::string name_at(WallTime time) { return std::string(kPrefix) + stamp(time) + std::string(kSuffix); }

// Lists every entry of the folder, foreign names included, where list returns copies alone. The
// sort is needed because directory_iterator promises no order, and a missing folder gives an empty
// list instead of an exception.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two saved files that differ in both install folder and account share one backup root, so a test
// can write for one and watch what happens to the copies of the other.
class BackupsTest : public ::testing::Test {
 protected:
  KeepOutcome keep_text(std::string_view text, WallTime now, const game::AccountFile& of) {
    return keep(backups, disk, of, bytes_of(text), now);
  }
  KeepOutcome keep_text(std::string_view text, WallTime now) { return keep_text(text, now, file); }
  // A copy made earlier, straight onto the disk.
  void seed(const fs::path& folder, const std::string& name, std::string_view text = "old") {
    write_file(folder / name, text);
  }
  fs::path account() const { return folder_of(backups, file); }

  // Must stay the first member: the root and both file paths below are built from it, and being
  // destroyed last it outlives them.
  TempDir dir;
  SystemDisk disk;
  Backups backups{dir / "data" / "backups"};
  game::AccountFile file{dir / "World of Warcraft" / "_retail_", "ACC", {}};
  game::AccountFile other{dir / "World of Warcraft" / "_classic_", "OTHER", {}};
};

TEST_F(BackupsTest, TheFirstCopyMakesItsFoldersAndHoldsTheBytesPrivately) {
  const KeepOutcome kept = keep_text("TessaryKeepmarkDB = {}", at(2025, 3, 15));
  const fs::path expected = account() / "TessaryKeepmark-20250315T100000Z.lua";
  // std::get throws when the outcome is another alternative, so this line also checks that a copy
  // was written.
  EXPECT_EQ(std::get<outcome::Written>(kept).path, expected);
  EXPECT_EQ(test::read_file(expected), "TessaryKeepmarkDB = {}");
  struct stat info {};
  ASSERT_EQ(stat(expected.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Copies lie two levels below the root, one folder for the install and one for the account.
  EXPECT_EQ(account().parent_path().parent_path(), backups.root());
}

TEST_F(BackupsTest, CopiesComparedWithTheNewestOnly) {
  // Twelve old copies are due for pruning; a copy that repeats the newest
  // prunes nothing, one that repeats an older copy is made.
  for (unsigned day = 1; day <= 12; ++day)
    seed(account(), name_at(at(2025, 1, day)), "v" + std::to_string(day));
  EXPECT_TRUE(std::holds_alternative<outcome::Unchanged>(keep_text("v12", at(2025, 3, 15))));
  // Twelve is over the ten that pruning by count leaves, so a pass that pruned before answering
  // Unchanged would show here.
  EXPECT_EQ(names_in(account()).size(), 12u);
  EXPECT_TRUE(std::holds_alternative<outcome::Written>(keep_text("v11", at(2025, 3, 15))));
  EXPECT_EQ(list(disk, account()).back(), "TessaryKeepmark-20250315T100000Z.lua");
}

// The newest copy is compared a piece of 1 MiB at a time: a change in any
// piece, or in the length, makes a new copy.
TEST_F(BackupsTest, ALargeCopyIsUnchangedOnlyWhenEveryByteRepeats) {
  // Two whole pieces of 1 MiB and a third of 3 bytes, so the comparison also has to handle a short
  // last piece.
  std::string large((2 << 20) + 3, '\0');
  // The pattern repeats every 251 bytes, which does not divide 1 MiB, so the pieces differ from
  // each other: byte 0 is 0 while byte 1048576 is 101. Comparing against the wrong piece would
  // therefore be noticed.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 251);
  auto changed_at = [&](std::size_t at) {
    std::string bytes = large;
    // Flipping the lowest bit gives a different value whatever the byte was.
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  const struct {
    const char* name;
    std::string newest;
    bool unchanged;
  } cases[] = {
      {"the same", large, true},
      {"first byte changed", changed_at(0), false},
      {"a byte of the second piece changed", changed_at((1 << 20) + 5), false},
      {"last byte changed", changed_at(large.size() - 1), false},
      {"a byte longer", large + "x", false},
      {"a byte shorter", large.substr(0, large.size() - 1), false},
      {"exactly two pieces", large.substr(0, 2 << 20), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the copy written on 15 March by an earlier case would be the newest, and the
    // seeded one would not be compared at all.
    fs::remove_all(account());
    seed(account(), name_at(at(2025, 1, 1)), c.newest);
    EXPECT_EQ(std::holds_alternative<outcome::Unchanged>(keep_text(large, at(2025, 3, 15))), c.unchanged);
  }
  // Bytes of exactly two pieces against a longer copy.
  fs::remove_all(account());
  // The reverse of the case above: the content ends exactly on a piece boundary and every byte of
  // it matches the stored copy, so only the length tells them apart.
  seed(account(), name_at(at(2025, 1, 1)), large);
  EXPECT_TRUE(std::holds_alternative<outcome::Written>(keep_text(large.substr(0, 2 << 20), at(2025, 3, 15))));
}

TEST_F(BackupsTest, CopiesOfOneSecondAreNumberedInOrder) {
  // Each text differs from the one before it, otherwise keep would answer Unchanged and no number
  // would be used.
  for (std::string_view text : {"a", "b", "c"})
    ASSERT_TRUE(std::holds_alternative<outcome::Written>(keep_text(text, at(2025, 3, 15))));
  // The order comes from the sort key, not from the text of the names: as plain text "-2.lua"
  // would sort before ".lua", since '-' is lower than '.'.
  EXPECT_THAT(list(disk, account()),
              ElementsAre("TessaryKeepmark-20250315T100000Z.lua", "TessaryKeepmark-20250315T100000Z-2.lua",
                          "TessaryKeepmark-20250315T100000Z-3.lua"));
}

TEST(BackupNamesTest, SortKeys) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // A key is the stamp without its Z and a number, which is 1 when the name has none. Leading
  // zeros and one plus sign are accepted. A number that cannot be read, or that overflows like 2
  // to the power of 64 here, becomes the largest value and so sorts last within its second. A name
  // of another form is its own stamp.
  const std::vector<std::pair<std::string, SortKey>> cases = {
      {"TessaryKeepmark-20250315T100000Z.lua", {"20250315T100000", 1}},
      {"TessaryKeepmark-20250315T100000Z-2.lua", {"20250315T100000", 2}},
      {"TessaryKeepmark-20250315T100000Z-02.lua", {"20250315T100000", 2}},
      {"TessaryKeepmark-20250315T100000Z-+7.lua", {"20250315T100000", 7}},
      {"TessaryKeepmark-20250315T100000Z-x.lua", {"20250315T100000", kLargest}},
      {"TessaryKeepmark-20250315T100000Z-.lua", {"20250315T100000", kLargest}},
      {"TessaryKeepmark-20250315T100000Z-+.lua", {"20250315T100000", kLargest}},
      {"TessaryKeepmark-20250315T100000Z--.lua", {"20250315T100000", kLargest}},
      {"TessaryKeepmark-20250315T100000Z-18446744073709551616.lua", {"20250315T100000", kLargest}},
      {"notes.txt", {"notes.txt", 1}},
      {"TessaryKeepmark-Z.lua", {"", 1}},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(sort_key(name), key) << name;

  // Times before 1970 are held at the epoch: minus 30 hours would be 18:00 on 30 December 1969,
  // yet it is stamped as the first second of 1970.
  const std::vector<std::pair<WallTime, std::string>> stamps = {
      {at(2025, 3, 15), "20250315T100000Z"},
      {at(2024, 2, 29, 23, 59, 59), "20240229T235959Z"},
      {system_clock::time_point{}, "19700101T000000Z"},
      {system_clock::time_point{} - hours{30}, "19700101T000000Z"},
  };
  for (const auto& [time, text] : stamps) EXPECT_EQ(stamp(time), text);

  // A copy name is at least 36 bytes, the prefix, ".lua" and a "T" at 24.
  EXPECT_TRUE(is_copy_name("TessaryKeepmark-20250315T100000Z.lua"));
  // The second and third names have the right length and prefix and fail on one rule each: the
  // ending, and an X where the T belongs.
  for (std::string_view name :
       {"TessaryKeepmark-short.lua", "TessaryKeepmark-20250315T100000Z.txt",
        "TessaryKeepmark-20250315X100000Z.lua", "Other-0000000020250315T100000Z.lua"}) {
    EXPECT_FALSE(is_copy_name(name)) << name;
  }
}

TEST(BackupNamesTest, RecordOrderGoesByStampCopyThenPathComponents) {
  // The path decides only between records of equal stamp and number. The numbered copy in /b/x
  // therefore comes after the plain one in /b/y, and /z/z comes first because its stamp is the
  // oldest.
  std::vector<Record> records = {
      {"TessaryKeepmark-20250315T100000Z-2.lua", "/b/x/TessaryKeepmark-20250315T100000Z-2.lua", 0},
      {"TessaryKeepmark-20250315T100000Z.lua", "/b/y/TessaryKeepmark-20250315T100000Z.lua", 0},
      {"TessaryKeepmark-20250315T100000Z.lua", "/a/y/TessaryKeepmark-20250315T100000Z.lua", 0},
      {"TessaryKeepmark-20250101T000000Z.lua", "/z/z/TessaryKeepmark-20250101T000000Z.lua", 0},
  };
  sort(records);
  std::vector<std::string> paths;
  for (const Record& record : records) paths.push_back(record.path.string());
  EXPECT_THAT(paths, ElementsAre("/z/z/TessaryKeepmark-20250101T000000Z.lua",
                                 "/a/y/TessaryKeepmark-20250315T100000Z.lua",
                                 "/b/y/TessaryKeepmark-20250315T100000Z.lua",
                                 "/b/x/TessaryKeepmark-20250315T100000Z-2.lua"));
}

// Pruning by count and day: which of the seeded copies stay after one more
// copy on 15 March 2025.
TEST_F(BackupsTest, PruningKeepsTheTenNewestAndEachRecentDaysNewest) {
  struct Case {
    std::string name;
    std::vector<WallTime> seeded;
    std::size_t kept;  // copies left, the new one included
    // Names that must be missing, chosen at the edge of a rule; the list need not name every
    // deleted copy.
    std::vector<std::string> gone;
  };
  // Noon is later than every seeded time, so the new copy is the newest in each case.
  const WallTime today = at(2025, 3, 15, 12);
  std::vector<WallTime> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(at(2024, 1, 1) + minutes{i});
  std::vector<WallTime> thirty_today;
  // With the new copy there are 31, and the ten newest are the new one and minutes 21 to 29. Index
  // 20 is thus the newest that has to go.
  for (int i = 0; i < 30; ++i) thirty_today.push_back(at(2025, 3, 15, 0) + minutes{i});
  std::vector<WallTime> month_and_today;
  // Oldest first, so index i lies 30 - i days back: index 16 is 14 days back and goes, index 17 is
  // 13 days back and stays. Index 30 is the first of today's copies, at minute 0.
  for (int back = 30; back >= 1; --back) month_and_today.push_back(at(2025, 3, 15) - days{back});
  for (int i = 0; i < 11; ++i) month_and_today.push_back(at(2025, 3, 15, 0) + minutes{i});
  const std::vector<Case> cases = {
      {"ten or fewer lose none", nine, 10, {}},
      {"thirty of today: the ten newest", thirty_today, 10, {name_at(thirty_today[20])}},
      // 12 of today (11 seeded and the new one): their 10 newest, and one of
      // each of the 13 days before today.
      {"a month and today",
       month_and_today,
       23,
       {name_at(month_and_today[16]), name_at(month_and_today[30])}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backups.root());
    for (std::size_t i = 0; i < c.seeded.size(); ++i)
      seed(account(), name_at(c.seeded[i]), std::to_string(i));
    ASSERT_TRUE(std::holds_alternative<outcome::Written>(keep_text("new", today)));
    const std::vector<std::string> left = list(disk, account());
    EXPECT_EQ(left.size(), c.kept);
    EXPECT_EQ(left.back(), name_at(today));
    for (const std::string& name : c.gone) EXPECT_EQ(std::count(left.begin(), left.end(), name), 0) << name;
  }
  // The day rule exactly: the 13 days before today each kept, day 14 gone.
  const std::vector<std::string> left = list(disk, account());
  // Reads what the last case of the loop left on the disk, so the month case has to remain the
  // last one.
  EXPECT_EQ(left.front(), name_at(at(2025, 3, 15) - days{13}));
}

TEST_F(BackupsTest, EveryAccountFolderIsPrunedNotOnlyTheOneWritten) {
  const fs::path others = folder_of(backups, other);
  // All twelve fall on one day, for which the day rule protects just the newest, so the count rule
  // alone decides and leaves ten.
  for (int i = 0; i < 12; ++i) seed(others, name_at(at(2025, 3, 15, 1) + minutes{i}));
  ASSERT_TRUE(std::holds_alternative<outcome::Written>(keep_text("new", at(2025, 3, 15, 12))));
  EXPECT_EQ(list(disk, others).size(), 10u);
}

TEST_F(BackupsTest, TheSizePassDeletesTheOldestAcrossFoldersDownToTheBudget) {
  struct Case {
    std::string name;
    std::uint64_t budget;
    std::size_t left;  // of the three copies
  };
  // Copies of 10 bytes: the other account's (oldest), then this one's, then the new one.
  for (const Case& c : std::vector<Case>{{"exactly the budget", 30, 3}, {"one byte over", 29, 2}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "sized");
    // A root of its own with a small budget, since the fixture's backups use the default one.
    Backups sized(dir / "sized", c.budget);
    seed(folder_of(sized, other), name_at(at(2025, 3, 15, 1)), "0123456789");
    seed(folder_of(sized, file), name_at(at(2025, 3, 15, 2)), "abcdefghij");
    ASSERT_TRUE(std::holds_alternative<outcome::Written>(
        keep(sized, disk, file, bytes_of("ABCDEFGHIJ"), at(2025, 3, 15, 3))));
    EXPECT_EQ(list(disk, folder_of(sized, other)).size() + list(disk, folder_of(sized, file)).size(), c.left);
    // The total alone would not tell which copy went. It has to be the oldest, even though it
    // belongs to an account that was not being written.
    if (c.left == 2) {
      EXPECT_TRUE(list(disk, folder_of(sized, other)).empty());
    }
  }
}

TEST_F(BackupsTest, ForeignFilesAreNeverListedCountedOrDeleted) {
  // Each foreign file is larger than the budget of 50 bytes set below, so counting even one of
  // them would make the size pass delete copies.
  seed(account(), "TessaryKeepmark-short.lua", std::string(100, 'x'));
  seed(account(), "TessaryKeepmark-20250101T000000Z.txt", std::string(100, 'x'));
  seed(backups.root(), "readme.txt", std::string(100, 'x'));
  seed(account().parent_path(), "loose.lua", std::string(100, 'x'));
  // Twelve copies of 3 bytes and the new one make 39 bytes, within the budget, so the ten left at
  // the end are the work of the count rule alone.
  for (int i = 0; i < 12; ++i) seed(account(), name_at(at(2025, 1, 1) + minutes{i}));
  Backups small(backups.root(), 50);
  ASSERT_TRUE(
      std::holds_alternative<outcome::Written>(keep(small, disk, file, bytes_of("new"), at(2025, 3, 15))));
  EXPECT_TRUE(fs::exists(account() / "TessaryKeepmark-short.lua"));
  EXPECT_TRUE(fs::exists(account() / "TessaryKeepmark-20250101T000000Z.txt"));
  EXPECT_TRUE(fs::exists(backups.root() / "readme.txt"));
  EXPECT_TRUE(fs::exists(account().parent_path() / "loose.lua"));
  EXPECT_EQ(list(disk, account()).size(), 10u);
}

TEST_F(BackupsTest, SempralLevelNamesFollowThePathKey) {
  const fs::path base = "/games/World of Warcraft/_retail_";
  auto folder = [&](const fs::path& path) {
    // The parent of the account folder is the level that stands for the install.
    return folder_of(backups, {path, "ACC", {}}).parent_path().filename().string();
  };
  const std::string plain = folder(base);
  // The name is the last path component, a dash and 8 characters that depend on the path key.
  ASSERT_EQ(plain.size(), std::string("_retail_-").size() + 8);
  EXPECT_EQ(plain.substr(0, 9), "_retail_-");
  EXPECT_EQ(folder("/games/World of Warcraft/_retail_/"), plain);
  EXPECT_EQ(folder("/GAMES/world of warcraft/_retail_"), plain);
  // Letter case and a trailing slash leave the 8 characters alone, but the readable part keeps the
  // case it was given.
  EXPECT_EQ(folder("/games/World of Warcraft/_RETAIL_"), "_RETAIL_-" + plain.substr(9));
  // The root path has no last component, which leaves the dash and the 8 characters.
  EXPECT_EQ(folder("/").size(), 9u);
  EXPECT_EQ(folder("/")[0], '-');
  EXPECT_EQ(folder_of(backups, {base, "Acc#1", {}}).filename(), "Acc#1");
}

// A file past the budget would prune every copy and then itself: it is
// refused and nothing is pruned.
TEST_F(BackupsTest, AContentLargerThanTheBudgetIsNotCopied) {
  // Twelve copies are already more than the count rule keeps, so finding all of them later shows
  // that the refusal comes before any pruning.
  for (int i = 0; i < 12; ++i) seed(account(), name_at(at(2025, 1, 1) + minutes{i}));
  Backups small(backups.root(), 10);
  EXPECT_TRUE(std::holds_alternative<outcome::TooLarge>(
      keep(small, disk, file, bytes_of("01234567890"), at(2025, 3, 15))));
  EXPECT_EQ(list(disk, account()).size(), 12u);
  EXPECT_EQ(too_large_text(kBudget), "it is larger than the 200 MiB that all backups may take");
}

// A clock set back: the new copy takes the newest stamp with the next number,
// so it is the folder's newest and survives its own pruning.
TEST_F(BackupsTest, AClockSetBackStillMakesTheNewCopyTheNewest) {
  for (int i = 0; i < 12; ++i) seed(account(), name_at(at(2025, 6, 1) + minutes{i}), std::to_string(i));
  const std::string newest = name_at(at(2025, 6, 1) + minutes{11});
  const KeepOutcome kept = keep_text("new", at(2025, 3, 15));
  const fs::path written = std::get<outcome::Written>(kept).path;
  // Cutting the 4 characters of ".lua" gives the stem, so the name is
  // TessaryKeepmark-20250601T101100Z-2.lua although the clock says March.
  EXPECT_EQ(written.filename(), newest.substr(0, newest.size() - 4) + "-2.lua");
  const std::vector<std::string> left = list(disk, account());
  EXPECT_EQ(left.back(), written.filename());
  EXPECT_EQ(left.size(), 10u);
  // The repeat is compared with the "-2" copy, which shows that it really counts as the newest.
  EXPECT_TRUE(std::holds_alternative<outcome::Unchanged>(keep_text("new", at(2025, 3, 15))));
  EXPECT_EQ(std::get<outcome::Written>(keep_text("newer", at(2025, 3, 15))).path.filename(),
            newest.substr(0, newest.size() - 4) + "-3.lua");
}

TEST_F(BackupsTest, FaultsOfTheFileSystem) {
  struct Case {
    std::string name;
    FaultyFileSystem::Fault fault;
    bool written;
    std::size_t left;  // old copies and the new one
    std::string warning;
  };
  // Builds a fault that fails one kind of call, and only on paths containing the copy prefix, so
  // creating and listing the folders still works. An empty optional lets the call through.
  auto on = [](FsOp op, int code) {
    return [op, code](const FsCall& call) -> std::optional<int> {
      if (call.op == op && call.path.string().find("TessaryKeepmark-") != std::string::npos) return code;
      return std::nullopt;
    };
  };
  const std::vector<Case> cases = {
      {"write refused", on(FsOp::Open, EACCES), false, 12, ""},
      {"disk full", on(FsOp::Write, ENOSPC), false, 12, ""},
      {"deletion refused", on(FsOp::Unlink, EPERM), true, 13, "an old backup could not be deleted: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(backups.root());
    for (int i = 0; i < 12; ++i) seed(account(), name_at(at(2025, 1, 1) + minutes{i}));
    FaultyFileSystem files(c.fault);
    ManualClock clock;
    SystemDisk faulty(files, clock);
    // Has to be in place before keep runs, as the warning is logged during that call.
    log::Capture log;
    const KeepOutcome kept = keep(backups, faulty, file, bytes_of("new"), at(2025, 3, 15));
    EXPECT_EQ(std::holds_alternative<outcome::Written>(kept), c.written);
    if (!c.written) {
      EXPECT_FALSE(std::get<outcome::Failed>(kept).error.message.empty());
    }
    // Looks through the healthy disk. A failed write leaves the 12 old copies unpruned, while
    // refused deletions leave all 13 and the outcome is still Written.
    EXPECT_EQ(list(disk, account()).size(), c.left);
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget, c.warning));
      // The walk went on past each refusal: every due copy was tried.
      std::size_t tried = 0;
      for (const FsCall& call : files.calls()) tried += call.op == FsOp::Unlink;
      // Thirteen copies less the ten newest are three, as the seeded January day is too old for
      // the day rule.
      EXPECT_EQ(tried, 3u);
    }
  }
}

TEST_F(BackupsTest, DeleteAllRemovesTheTreeAndIsFineWithoutOne) {
  // No tree exists yet, and having nothing to delete counts as success.
  EXPECT_TRUE(delete_all(backups, disk));
  ASSERT_TRUE(std::holds_alternative<outcome::Written>(keep_text("x", at(2025, 3, 15))));
  EXPECT_TRUE(delete_all(backups, disk));
  EXPECT_FALSE(fs::exists(backups.root()));
  // Only the backup root goes; its parent folder stays.
  EXPECT_TRUE(fs::exists(dir / "data"));
  // The next copy starts a new tree.
  EXPECT_TRUE(std::holds_alternative<outcome::Written>(keep_text("x", at(2025, 3, 15))));
}

}  // namespace
}  // namespace tessary::sync::backups
