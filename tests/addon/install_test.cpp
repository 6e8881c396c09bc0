/*
 * Installs a staged release into a game folder and checks what is left there after success, after
 * a failing disk call and after an interrupted run. An install copies the release into a work
 * folder inside AddOns, writes a journal under the data folder, swaps the addon folders with their
 * copies, marks the journal done and then removes both. When it cannot finish or undo this, the
 * work folder and the journal stay, and recovery uses them to get back to one whole release. The
 * tests reach such states by failing chosen disk calls, or by writing the work folder and the
 * journal by hand.
 */
#include "addon/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "addon/file_tree.h"
#include "addon/journal.h"
#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"

namespace tessary::addon::install {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::file_tree;
using test::FileTree;
using test::FsCall;
using test::FsOp;

constexpr std::string_view kLog = "tessary_lib::addon::install";

const FileTree kOld = {{"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 2.0.2\n"},
                       {"TessaryKeepmark/a.lua", "old a"},
                       {"TessaryKeepmark/Core/x.lua", "old x"},
                       {"TessaryKeepmark_ChatLog/c.lua", "old c"}};
// Each release has a file the other lacks, and the files they share differ in content, so a merged
// or half-replaced folder equals neither tree.
const FileTree kNew = {{"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 2.0.3\n"},
                       {"TessaryKeepmark/b.lua", "new b"},
                       {"TessaryKeepmark/Core/x.lua", "new x"},
                       {"TessaryKeepmark_ChatLog/c.lua", "new c"},
                       {"TessaryKeepmark_ChatLog/d.lua", "new d"}};

// Compares text only, so both paths must be spelt the same way. The added slash keeps out
// neighbours: "/a/new2" starts with "/a/new" but does not lie within it.
bool within(const fs::path& path, const fs::path& folder) {
  const std::string text = path.string();
  const std::string prefix = folder.string();
  return text == prefix || text.starts_with(prefix + "/");
}

class InstallTest : public ::testing::Test {
 protected:
  // Writes through the test helpers and not through the fixture's disk, so a fault that is set
  // does not disturb the preparation.
  void stage(const FileTree& release) { test::write_tree(root / "new", release); }
  void have(const FileTree& addon) { test::write_tree(addons, addon); }
  InstallAnswer run() { return install(disk, game, root, "2.0.3"); }
  // The addon folders and whatever else the AddOns folder holds, but the work folder.
  FileTree installed() const {
    FileTree tree = file_tree(addons);
    // The work folder lies inside AddOns and would otherwise count as an addon; leftovers() looks
    // for it separately.
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".tessary-update"); });
    return tree;
  }
  // True if either part remains, the work folder or the journal's folder for this game, so a false
  // result means the install cleaned up both.
  bool leftovers() const { return fs::exists(work) || fs::exists(root / "previous" / folder_key(game)); }

  test::TempDir dir;
  const fs::path game = dir / "World of Warcraft" / "_retail_";
  const fs::path addons = game / "Interface" / "AddOns";
  const fs::path work = addons / ".tessary-update";
  const fs::path root = dir / "data" / "addon-update";
  // The disk below keeps using this object, so a test can change the fault between two installs
  // without making a new disk.
  test::FaultyFileSystem files;
  test::ManualClock clock;
  SystemDisk disk{files, clock};
  log::Capture log;
};

TEST_F(InstallTest, AFirstInstallMakesTheAddonsFolders) {
  stage(kNew);
  // No game folder exists yet at this point, so the install has to make Interface and AddOns as
  // well.
  const InstallAnswer answer = run();
  EXPECT_EQ(answer.outcome, Outcome::Installed);
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(installed(), kNew);
  EXPECT_FALSE(leftovers());
  // A plain success logs nothing.
  EXPECT_TRUE(log.entries().empty());
}

TEST_F(InstallTest, AnUpdateReplacesBothFoldersWholeWithOrWithoutTheExchange) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "renames");
    files.set_fault([exchange](const FsCall& call) -> std::optional<int> {
      // EINVAL means that the file system cannot exchange two folders, and the install then goes
      // on with renames. Another error, such as EBUSY, makes it give up, as the fault table below
      // shows.
      if (!exchange && call.op == FsOp::Exchange) return EINVAL;  // as NTFS and FUSE mounts answer
      return std::nullopt;
    });
    // The first round left the new release in place; without this, the second would have nothing
    // to replace.
    fs::remove_all(addons);
    have(kOld);
    test::write_file(addons / "Other" / "keep.lua", "another addon");
    stage(kNew);
    EXPECT_EQ(run().outcome, Outcome::Installed);
    FileTree expected = kNew;
    expected["Other/keep.lua"] = "another addon";
    EXPECT_EQ(installed(), expected);
    EXPECT_FALSE(leftovers());
  }
}

TEST_F(InstallTest, AReleaseWithoutTheChatLogFolderRemovesTheOldOne) {
  have(kOld);
  // The release brings nothing to swap in for the chat log folder, but the old one must still go,
  // or two versions would be mixed.
  stage({{"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 2.0.3\n"}});
  EXPECT_EQ(run().outcome, Outcome::Installed);
  EXPECT_EQ(installed(), (FileTree{{"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 2.0.3\n"}}));
}

TEST_F(InstallTest, AReleaseWithoutTheAddonsTocIsRefusedBeforeTheGameFolderIsTouched) {
  have(kOld);
  for (const FileTree& release : {FileTree{}, FileTree{{"TessaryKeepmark_ChatLog/c.lua", "c"}},
                                  FileTree{{"TessaryKeepmark/Other.toc", "## Version: 3\n"}}}) {
    // Staged files add up, so without this the chat log file of the second release would still be
    // there for the third.
    fs::remove_all(root);
    stage(release);
    const InstallAnswer answer = run();
    EXPECT_EQ(answer.outcome, Outcome::NothingChanged);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->message, "the release holds no TessaryKeepmark.toc");
    EXPECT_EQ(installed(), kOld);
    EXPECT_FALSE(leftovers());
  }
}

TEST_F(InstallTest, UpdatesTheFoldersWineFindsWhateverTheirCase) {
  const fs::path lower = game / "interface" / "addons";
  test::write_tree(lower, {{"tessarykeepmark/TessaryKeepmark.toc", "## Version: 2.0.2\n"},
                           {"TESSARYKEEPMARK_CHATLOG/c.lua", "old c"}});
  stage(kNew);
  EXPECT_EQ(run().outcome, Outcome::Installed);
  // A second Interface/AddOns beside the lower-case one would give the game two candidates for the
  // same name.
  EXPECT_FALSE(fs::exists(addons));
  // The folders keep the spelling they already had, while the files inside take their names from
  // the release.
  EXPECT_EQ(file_tree(lower), (FileTree{{"tessarykeepmark/TessaryKeepmark.toc", "## Version: 2.0.3\n"},
                                        {"tessarykeepmark/b.lua", "new b"},
                                        {"tessarykeepmark/Core/x.lua", "new x"},
                                        {"TESSARYKEEPMARK_CHATLOG/c.lua", "new c"},
                                        {"TESSARYKEEPMARK_CHATLOG/d.lua", "new d"}}));
}

TEST_F(InstallTest, LinksAreNeitherFollowedNorCopied) {
  test::write_file(dir / "outside" / "secret.txt", "secret");
  stage(kNew);
  // A copied link would appear in installed() as "<link> ..." and a followed one as extra files,
  // so comparing with kNew below rules out both.
  fs::create_symlink(dir / "outside", root / "new" / "TessaryKeepmark" / "dir-link");
  fs::create_symlink(dir / "outside" / "secret.txt", root / "new" / "TessaryKeepmark" / "file-link");
  // An addon folder that is itself a link (a player's own checkout) is
  // replaced; what it pointed to stays.
  test::write_file(dir / "checkout" / "TessaryKeepmark.toc", "## Version: dev\n");
  fs::create_directories(addons);
  fs::create_directory_symlink(dir / "checkout", addons / "TessaryKeepmark");
  EXPECT_EQ(run().outcome, Outcome::Installed);
  EXPECT_EQ(installed(), kNew);
  // Deleting through the link instead of replacing it would have emptied the folder it points to.
  EXPECT_EQ(file_tree(dir / "checkout"), (FileTree{{"TessaryKeepmark.toc", "## Version: dev\n"}}));
  EXPECT_EQ(file_tree(dir / "outside"), (FileTree{{"secret.txt", "secret"}}));
}

TEST_F(InstallTest, OneKeyPerFolderHoweverItIsSpelt) {
  // The key is made from this text, so each spelling of one folder has to give the same: lower
  // case, backslashes, and no separators at the end. With two keys for one folder, a journal
  // written under one would not be found under the other.
  EXPECT_EQ(normalise_path("D:\\Games\\WoW\\Live"), "d:\\games\\wow\\live");
  EXPECT_EQ(normalise_path("d:/games/wow/live/"), "d:\\games\\wow\\live");
  EXPECT_EQ(normalise_path("D:\\GAMES\\WOW\\LIVE\\\\"), "d:\\games\\wow\\live");
  const std::string key = folder_key("D:\\Games\\WoW\\Live");
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(folder_key("d:/games/wow/live/"), key);
  EXPECT_EQ(folder_key("D:\\GAMES\\WOW\\LIVE\\\\"), key);
  EXPECT_NE(folder_key("D:\\Games\\WoW\\Live2"), key);
  EXPECT_EQ(previous_path("/data/addon-update", "D:\\Games\\WoW\\Live"),
            fs::path("/data/addon-update/previous") / key);
}

TEST_F(InstallTest, CopyTreeCopiesFilesAndNoEmptyFolder) {
  test::write_tree(dir / "from", {{"a", "1"}, {"b/c", "2"}});
  fs::create_directories(dir / "from" / "empty");
  ASSERT_TRUE(copy_tree(disk, dir / "from", dir / "to").ok());
  EXPECT_EQ(file_tree(dir / "to"), (FileTree{{"a", "1"}, {"b/c", "2"}}));
  fs::create_directories(dir / "nothing");
  // A source with no files is a success that makes no target folder, unlike a missing source,
  // which is an error.
  ASSERT_TRUE(copy_tree(disk, dir / "nothing", dir / "made").ok());
  EXPECT_FALSE(fs::exists(dir / "made"));
  EXPECT_FALSE(copy_tree(disk, dir / "missing", dir / "x").ok());
}

// ---- Faults -------------------------------------------------------------------

struct FaultCase {
  const char* step;
  // Returns the error number the call shall fail with, or nothing to let it through. The two paths
  // are handed in because the loop works them out for each case.
  std::function<std::optional<int>(const FsCall&, const fs::path& work, const fs::path& journal)> fault;
  Outcome outcome;
  const char* warning;  // a warning's text, or none
  bool error_line;      // the put-back failed
  // Null where the folders end half swapped and match neither release.
  const FileTree* addon;
  bool leftovers;  // the work folder and the journal stay
};

TEST_F(InstallTest, EachFailingStepAnswersLogsAndLeavesWhatItShould) {
  using P = const fs::path&;
  const char* kPutBack = "the addon could not be installed, so the previous copy is put back: ";
  const char* kEmptied = "the addon's previous copy could not be emptied: ";
  // The second swap refused; with `back` the swaps back are refused too.
  auto second_swap = [](bool back) {
    // The counter sits behind a shared pointer because the function is copied on its way to the
    // fault hook, and its copies must count together. The lambda could not change a number
    // captured by value either.
    return [back, count = std::make_shared<int>(0)](const FsCall& call, P, P) -> std::optional<int> {
      if (call.op != FsOp::Exchange) return std::nullopt;
      ++*count;
      // Without back, swap 1 works, swap 2 is refused and swap 3, which undoes the first, works
      // again. With back, everything from the second on is refused, so the first folder stays new.
      return *count == 2 || (back && *count > 2) ? std::optional(EBUSY) : std::nullopt;
    };
  };
  const FaultCase cases[] = {
      {"copying into the work folder",
       [](const FsCall& call, P work, P) -> std::optional<int> {
         // The work folder is filled before any swap, so running out of space here leaves the
         // addon untouched.
         return call.op == FsOp::Write && within(call.path, work) ? std::optional(ENOSPC) : std::nullopt;
       },
       Outcome::NothingChanged, kPutBack, false, &kOld, false},
      {"writing the journal",
       [](const FsCall& call, P, P journal) -> std::optional<int> {
         // The journal is written before the first swap. When that fails there is nothing to put
         // back, and no line is logged.
         return call.op == FsOp::Open && within(call.path, journal.parent_path()) ? std::optional(ENOSPC)
                                                                                  : std::nullopt;
       },
       Outcome::NothingChanged, nullptr, false, &kOld, false},
      {"the first swap",
       [](const FsCall& call, P, P) -> std::optional<int> {
         // EBUSY is not taken as a missing feature, so the install does not try renames instead.
         return call.op == FsOp::Exchange ? std::optional(EBUSY) : std::nullopt;
       },
       Outcome::NothingChanged, kPutBack, false, &kOld, false},
      {"the second swap", second_swap(false), Outcome::NothingChanged, kPutBack, false, &kOld, false},
      {"the second swap, and swapping back", second_swap(true), Outcome::Kept, kPutBack, true, nullptr, true},
      {"a rename of the two-step swap",
       [](const FsCall& call, P work, P) -> std::optional<int> {
         // Refusing the exchange forces the way by renames. Paths ending in ".aside" are let
         // through, so the old copy can be moved back after the staged one was refused.
         if (call.op == FsOp::Exchange) return EINVAL;
         // The staged copy cannot move in once the old one is set aside.
         return call.op == FsOp::Rename && within(call.path, work) && !call.path.string().ends_with(".aside")
                    ? std::optional(EXDEV)
                    : std::nullopt;
       },
       Outcome::NothingChanged, kPutBack, false, &kOld, false},
      {"flushing the swaps",
       [](const FsCall& call, P, P) -> std::optional<int> {
         // Until the AddOns folder is flushed, the swaps may not survive a power cut, so a failed
         // flush undoes them although both had worked.
         return call.op == FsOp::Sync && call.path.filename() == "AddOns" ? std::optional(EIO) : std::nullopt;
       },
       Outcome::NothingChanged, kPutBack, false, &kOld, false},
      {"marking the journal done",
       [count = std::make_shared<int>(0)](const FsCall& call, P, P journal) -> std::optional<int> {
         if (call.op != FsOp::Open || !within(call.path, journal.parent_path()) ||
             !call.path.string().ends_with(".tmp")) {
           return std::nullopt;
         }
         // The journal is written under a temporary name each time, so the first such open writes
         // it before the swaps and the second marks it done. A failure at the second still undoes
         // the swaps.
         return ++*count == 2 ? std::optional(ENOSPC) : std::nullopt;
       },
       Outcome::NothingChanged, kPutBack, false, &kOld, false},
      {"removing the work folder",
       [](const FsCall& call, P work, P) -> std::optional<int> {
         // By now the new release is in place and the journal is marked done, so the answer stays
         // Installed, with a warning; the remains wait for recovery.
         return call.op == FsOp::Unlink && within(call.path, work) ? std::optional(EBUSY) : std::nullopt;
       },
       Outcome::Installed, kEmptied, false, &kNew, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.step);
    files.set_fault({});
    fs::remove_all(root);
    fs::remove_all(addons);
    have(kOld);
    stage(kNew);
    // Catches this case's lines alone, which the exact count further down relies on.
    log::Capture lines;
    const fs::path journal = journal_file(previous_path(root, game));
    // Refers to the loop's own journal path, which is one more reason to clear the fault before
    // the round ends.
    files.set_fault([&, fault = c.fault](const FsCall& call) { return fault(call, work, journal); });
    const InstallAnswer answer = run();
    // The checks and the recovery below have to run on a disk that works.
    files.set_fault({});

    EXPECT_EQ(answer.outcome, c.outcome);
    // A failed clean-up is told through the log alone: an installed answer carries no error.
    EXPECT_EQ(answer.error.has_value(), c.outcome != Outcome::Installed);
    if (c.warning) {
      EXPECT_TRUE(lines.contains(log::Level::Warn, kLog, c.warning));
    }
    EXPECT_EQ(lines.contains(log::Level::Error, kLog,
                             "the addon's previous copy could not be put back, so it is kept: "),
              c.error_line);
    // Counts all lines, so an unexpected extra message fails the case as surely as a missing one.
    EXPECT_EQ(lines.entries().size(), (c.warning ? 1u : 0u) + (c.error_line ? 1u : 0u));
    if (c.addon) {
      EXPECT_EQ(installed(), *c.addon);
    }
    EXPECT_EQ(leftovers(), c.leftovers);

    // Whatever was left, the next start brings the folder to one whole release.
    recover_all(disk, root, {game});
    EXPECT_FALSE(leftovers());
    // Recovery goes forward only if the install had reported success; a kept, half-swapped folder
    // goes back to the old release.
    EXPECT_EQ(installed(), c.outcome == Outcome::Installed ? kNew : kOld);
  }
}

TEST_F(InstallTest, AKeptInstallIsRecoveredBeforeTheNextInstallOfTheFolder) {
  have(kOld);
  stage(kNew);
  files.set_fault([count = std::make_shared<int>(0)](const FsCall& call) -> std::optional<int> {
    // The count rises on exchanges alone, since the second test is not reached for other calls.
    // The first swap works and each later one is refused, those of a recovery included.
    return call.op == FsOp::Exchange && ++*count >= 2 ? std::optional(EBUSY) : std::nullopt;
  });
  ASSERT_EQ(run().outcome, Outcome::Kept);
  // Half new, half old: the first folder was swapped, the second never was,
  // and swapping the first back was refused.
  EXPECT_EQ(test::read_file(addons / "TessaryKeepmark_ChatLog" / "c.lua"), "old c");
  EXPECT_EQ(test::read_file(addons / "TessaryKeepmark" / "b.lua"), "new b");

  // Still refused: the recovery fails, and so does the install.
  const InstallAnswer again = run();
  // An install first recovers what the last one left. The fault is still set, so that recovery is
  // refused, and the install must not start on top of a half-swapped folder.
  EXPECT_EQ(again.outcome, Outcome::Kept);
  EXPECT_TRUE(leftovers());

  files.set_fault({});
  // The release is not staged again: the staged copy has to outlive the two failed installs for
  // this one to succeed.
  EXPECT_EQ(run().outcome, Outcome::Installed);
  EXPECT_EQ(installed(), kNew);
  EXPECT_FALSE(leftovers());
}

TEST_F(InstallTest, AWorkFolderWithoutAJournalIsRemoved) {
  have(kOld);
  // The journal comes before the first swap, so a work folder without one holds nothing but an
  // unfinished copy, and removing it loses nothing of the player's addon.
  test::write_file(work / "TessaryKeepmark" / "half.lua", "left by a crash");
  recover_all(disk, root, {game});  // at start
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(installed(), kOld);

  // The same remains once more, this time met by an install without a recovery at start.
  test::write_file(work / "TessaryKeepmark" / "half.lua", "left by a crash");
  stage(kNew);
  EXPECT_EQ(run().outcome, Outcome::Installed);
  EXPECT_EQ(installed(), kNew);
  EXPECT_FALSE(leftovers());
}

TEST_F(InstallTest, RecoveryKnowsTheCopiesAfterTheirFileSystemGotANewDeviceNumber) {
  // The state a crash after the first swap leaves, with a journal written
  // while the file system had another device number.
  have(kOld);
  test::write_tree(work, {{"TessaryKeepmark/TessaryKeepmark.toc", "## Version: 2.0.3\n"},
                          {"TessaryKeepmark_ChatLog/c.lua", "new c"}});
  auto id = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
  };
  // Any number but the present one will do. The journal and both copies carry it, so comparing
  // device numbers directly would match no folder; the copies must be known by their inode and by
  // sharing the journal's device.
  const std::uint64_t then = id(work).first + 7;
  Journal journal{game, "2.0.3", work, then, {}, false};
  for (const char* name : {"TessaryKeepmark", "TessaryKeepmark_ChatLog"}) {
    // The identities are taken before the renames below: first the old copy in AddOns, then the
    // new one in the work folder. A folder keeps its inode when it is renamed, which lets recovery
    // tell which copy lies where.
    journal.folders.push_back({name, addons / name, CopyIdentity{then, id(addons / name).second},
                               CopyIdentity{then, id(work / name).second}});
  }
  test::write_file(journal_file(previous_path(root, game)), journal_text(journal));
  // Three renames swap the first folder alone, by way of a third name. The chat log folder stays
  // old, as after a crash between the two swaps.
  fs::rename(addons / "TessaryKeepmark", dir / "swap");
  fs::rename(work / "TessaryKeepmark", addons / "TessaryKeepmark");
  fs::rename(dir / "swap", work / "TessaryKeepmark");

  recover_all(disk, root, {game});
  // The journal is not marked done, so recovery undoes the swap instead of finishing it.
  EXPECT_EQ(installed(), kOld);
  EXPECT_FALSE(leftovers());
  EXPECT_TRUE(
      log.contains(log::Level::Warn, kLog,
                   "the addon could not be installed, so the previous copy is put back: an earlier install "
                   "was interrupted"));
}

TEST_F(InstallTest, AJournalThatCannotBeReadIsLoggedWithItsFolder) {
  have(kOld);
  const fs::path previous = previous_path(root, game);
  Journal journal{game, "2.0.3", work, 1, {}, true};
  test::write_file(journal_file(previous), journal_text(journal));
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    // Fails the journal's own file and nothing else, so the recovery knows that a journal exists
    // but not what it says.
    return call.op == FsOp::Open && call.path == journal_file(previous) ? std::optional(EIO) : std::nullopt;
  });
  recover_all(disk, root, {game});
  const auto lines = log.entries();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, kLog);
  EXPECT_NE(lines[0].message.find("could not be recovered"), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[0].message.find(previous.string()), std::string::npos) << lines[0].message;
  // An unread journal must stay: without it, a later start could not tell whether swaps had been
  // made.
  EXPECT_TRUE(fs::exists(journal_file(previous)));
  EXPECT_EQ(installed(), kOld);
}

// Journals naming folders our install never writes: recovery would move or
// remove the player's own folder "Precious" beside the game folder.
TEST_F(InstallTest, AJournalNamingFoldersElsewhereIsRefusedAndLogged) {
  const fs::path precious = game / "Precious";
  auto id = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return CopyIdentity{st.st_dev, st.st_ino};
  };
  const struct {
    const char* what;
    // A function and not a ready journal, because the folders whose identities it reads are made
    // anew in each round of the loop.
    std::function<Journal()> journal;
  } cases[] = {
      {"its work folder", [&] { return Journal{game, "2.0.3", precious, id(game).device, {}, true}; }},
      {"a work folder of another name beside the targets",
       [&] { return Journal{game, "2.0.3", addons / ".." / ".." / "Precious", id(game).device, {}, true}; }},
      {"a target outside the AddOns folder",
       [&] {
         Journal j{game, "2.0.3", work, id(game).device, {}, false};
         // Claims that there was no old copy and that Precious is the new one, so undoing such an
         // install would take the player's folder away.
         j.folders.push_back({"TessaryKeepmark", precious, std::nullopt, id(precious)});
         return j;
       }},
      {"a folder name that climbs out of the work folder",
       [&] {
         Journal j{game, "2.0.3", work, id(game).device, {}, false};
         // Joined to the work folder, the three steps up lead to AddOns, Interface and the game
         // folder, so the name ends at the game folder's own Precious.
         j.folders.push_back({"../../../Precious", addons / "Gone", id(precious), std::nullopt});
         return j;
       }},
      {"another game folder than its key's",
       [&] {
         // This journal agrees with itself, as its work folder belongs to the game folder it
         // names. What gives it away is the place where it is stored, under the key of a different
         // game folder.
         const fs::path other = dir / "Precious";
         return Journal{other,           "2.0.3", other / "Interface" / "AddOns" / ".tessary-update",
                        id(game).device, {},      true};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    fs::remove_all(game);
    fs::remove_all(dir / "Precious");
    have(kOld);
    fs::create_directories(work);
    test::write_file(precious / "mine.txt", "the player's");
    // Laid out like a real work folder, so that its contents would be removed if the journal's own
    // word were enough.
    test::write_file(dir / "Precious" / "Interface" / "AddOns" / ".tessary-update" / "mine.txt", "theirs");
    const fs::path previous = previous_path(root, game);
    test::write_file(journal_file(previous), journal_text(c.journal()));
    log::Capture lines;
    recover_all(disk, root, {game});
    EXPECT_EQ(test::read_file(precious / "mine.txt"), "the player's");
    EXPECT_TRUE(fs::exists(dir / "Precious" / "Interface" / "AddOns" / ".tessary-update" / "mine.txt"));
    EXPECT_EQ(installed(), kOld);
    // A refused journal is left where it is, and the log names its folder, so that someone can
    // look into it.
    EXPECT_TRUE(fs::exists(journal_file(previous)));
    EXPECT_TRUE(lines.contains(log::Level::Warn, kLog, previous.string()));
    EXPECT_TRUE(lines.contains(log::Level::Warn, kLog, "names folders the install never writes"));
  }
}

TEST(InstallJournalTest, KeepsAnyPathExactly) {
  // The path mixes valid UTF-8, a byte that is not valid UTF-8, a line break and a literal "%41".
  // The journal escapes with percent signs, so the literal one must be escaped too, or it would
  // come back as "A".
  Journal journal{"/games/W\xC3\xB6W %41\xff\n", "2.0.3", "/games/a", 42, {}, true};
  // One identity is given and one left out, so both forms are written and read back.
  journal.folders.push_back({"TessaryKeepmark", "/games/\x01x", CopyIdentity{1, 2}, std::nullopt});
  auto read = read_journal(journal_text(journal));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, journal);
  EXPECT_FALSE(read_journal("{}").ok());
  EXPECT_FALSE(read_journal("{\"gameFolder\": \"%4\"}").ok());
  EXPECT_FALSE(read_journal("not json").ok());
}

}  // namespace
}  // namespace tessary::addon::install
