/*
 * Builds game folders in a temporary directory and checks what is read from them: the root, its
 * flavour folders, their versions and programs. A folder counts as the game by the build table at
 * its root, and each flavour folder is then matched to that table through the product it names.
 * The later tests go the other way, from a picked path or a running program back to the game. Read
 * failures are injected through a faulty file system or a failing process list.
 */
#include "game/folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "game/build_info.h"
#include "game/wow_folders.h"
#include "platform/log.h"
#include "support/disk_faults.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace tessary::game {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::TempDir;
using test::write_file;

const std::string kRetail(test::kRetailVersion);
const std::string kClassic(test::kClassicVersion);

class FoldersTest : public ::testing::Test {
 protected:
  TempDir dir;
  SystemDisk disk;
  // Initialised from dir, so it must stay below it. Nothing exists at this path until a test
  // creates it.
  fs::path wow = dir / "Games" / "World of Warcraft";
};

// The typical folder also holds _ptr_, which is absent here because its version is not supported.
// It is still recognised as a flavour folder when picked.
TEST_F(FoldersTest, ReadsTheSempralFoldersInListingOrder) {
  test::make_typical_wow_folder(wow);
  const auto folder = read_wow_folder(disk, wow);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path, wow);
  EXPECT_EQ(folder->sempral_folders,
            (std::vector<SempralFolder>{
                {"_classic_", wow / "_classic_", "wow_classic", kClassic, "WowClassic.exe"},
                {"_retail_", wow / "_retail_", "wow", kRetail, "Wow.exe"},
            }));
}

TEST_F(FoldersTest, ListingRuleLeavesOutWhatIsNoSempralFolder) {
  test::make_wow_folder(wow, {{"wow", kRetail}, {"wow_classic", kClassic}, {"wow_beta", "1.60.1"}},
                        {
                            {"_retail_", "wow", {}},
                            {"_noinfo_", "", {}},           // no .flavor.info
                            {"_beta_", "wow_unknown", {}},  // product not in the table
                            {"__", "wow", {}},              // name too short
                            {"retail_", "wow", {}},         // no leading "_"
                        });
  write_file(wow / "_file_", "");                                    // a file is no folder
  // The link points at a folder that does qualify, so it is left out for being a link and not for
  // its content.
  fs::create_directory_symlink(wow / "_retail_", wow / "_linked_");  // a link is no folder
  const auto folder = read_wow_folder(disk, wow);
  ASSERT_TRUE(folder);
  ASSERT_EQ(folder->sempral_folders.size(), 1u);
  EXPECT_EQ(folder->sempral_folders[0].name, "_retail_");
  // No program was created in the folder. That leaves the field empty but does not drop the
  // folder.
  EXPECT_EQ(folder->sempral_folders[0].executable, std::nullopt);
}

// The first .exe file in listing order wins, with no preference for the game's usual names:
// Launcher.EXE is taken before Wow.exe. The crash reporter is skipped in any letter case, and the
// name is returned as spelled on disk.
TEST_F(FoldersTest, TheFlavoursProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::optional<std::string> executable;
  };
  const std::vector<Case> cases = {
      {"crash reporter passed over", {"BlizzardError.exe", "WowClassic.exe"}, {}, "WowClassic.exe"},
      {"crash reporter in any case", {"BLIZZARDERROR.EXE"}, {}, std::nullopt},
      {"any other exe counts, in its own case", {"Launcher.EXE", "Wow.exe"}, {}, "Launcher.EXE"},
      {"a folder named .exe is never taken", {"readme.txt"}, {"Data.exe"}, std::nullopt},
      {"none", {"Wow.dll"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own root, named after the case, so files from one cannot leak into the
    // next.
    const fs::path folder = dir / c.name;
    test::make_wow_folder(folder, {{"wow", kRetail}}, {{"_retail_", "wow", c.files}});
    for (const std::string& sub : c.folders) fs::create_directories(folder / "_retail_" / sub);
    const auto sempral =
        read_sempral_folder(folder, test::build_info({{"wow", kRetail}}), disk, {"_retail_", true});
    ASSERT_TRUE(sempral);
    EXPECT_EQ(sempral->executable, c.executable);
  }
}

// The file on disk says 11.0.2 and the table passed in says kRetail; the answer follows the
// argument. A caller can therefore read the table once and use it for all flavour folders.
TEST_F(FoldersTest, SempralFolderUsesTheBuildTableGivenNotTheFile) {
  test::make_wow_folder(wow, {{"wow", "11.0.2"}}, {{"_retail_", "wow", {}}});
  const auto sempral =
      read_sempral_folder(wow, test::build_info({{"wow", kRetail}}), disk, {"_retail_", true});
  ASSERT_TRUE(sempral);
  EXPECT_EQ(sempral->version, kRetail);
  // 1.70.0 gives interface number 17000, one past the last supported 16999, so the folder is
  // refused.
  EXPECT_FALSE(read_sempral_folder(wow, test::build_info({{"wow", "1.70.0"}}), disk, {"_retail_", true}));
}

TEST_F(FoldersTest, NotAWorldOfWarcraftFolder) {
  EXPECT_FALSE(read_wow_folder(disk, dir / "missing"));
  // The table is well formed, but its product is written Wow, and the match is case-sensitive.
  write_file(dir / "other" / ".build.info", test::build_info({{"Wow", kRetail}}));
  EXPECT_FALSE(read_wow_folder(disk, dir / "other"));
}

TEST_F(FoldersTest, AFolderThatCannotBeListedHasNoSempralFolders) {
  test::make_typical_wow_folder(wow);
  FaultyFileSystem files([&](const FsCall& call) -> std::optional<int> {
    // Just the listing of the root fails; the build table in it can still be read. The root
    // therefore counts as a game folder, with an empty list.
    if (call.op == FsOp::OpenDir && call.path == wow) return EACCES;
    return std::nullopt;
  });
  test::ManualClock clock;
  SystemDisk faulty(files, clock);
  EXPECT_EQ(read_wow_folder(faulty, wow), (WowFolder{wow, {}}));
}

TEST_F(FoldersTest, ReadWowFoldersKeepsTheCandidatesOrder) {
  const fs::path other = dir / "Other";
  test::make_typical_wow_folder(wow);
  test::make_typical_wow_folder(other);
  // The unreadable middle candidate is dropped without leaving a gap, and the other two keep the
  // order given, not an alphabetical one.
  const auto folders = rescan::read_wow_folders(disk, {other, dir / "nothing", wow});
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].path, other);
  EXPECT_EQ(folders[1].path, wow);
}

TEST_F(FoldersTest, FlavorBuildAndBuildInfo) {
  test::make_wow_folder(wow, {{"wow", kRetail}, {"wowt", "11.0.2.56000"}},
                        {{"_retail_", "wow", {}}, {"_ptr_", "wowt", {}}, {"_gone_", "wow_gone", {}}});
  EXPECT_EQ(read_flavor_build(disk, wow / "_retail_"), (FlavorBuild{"wow", kRetail}));
  // The two readers differ in strictness. 11.0.2 becomes 110002, which read_build_info returns as
  // it is, while read_flavor_build refuses it as out of range. A product that the table lacks
  // gives neither of them a version to work with.
  EXPECT_EQ(read_build_info(disk, wow / "_retail_"), 16100u);
  EXPECT_EQ(read_flavor_build(disk, wow / "_ptr_"), std::nullopt);
  EXPECT_EQ(read_build_info(disk, wow / "_ptr_"), 110002u);  // no range test
  EXPECT_EQ(read_build_info(disk, wow / "_gone_"), std::nullopt);

  // The parent's table need not pass the World of Warcraft test.
  const fs::path odd = dir / "odd";
  test::make_wow_folder(odd, {{"Wow", kRetail}}, {{"_x_", "Wow", {}}});
  EXPECT_EQ(read_flavor_build(disk, odd / "_x_"), (FlavorBuild{"Wow", kRetail}));
}

// The answer is the game's root, either for the root itself or for a flavour folder directly
// inside it. Trailing slashes do not matter. Interface lies one level too deep, and Plain fails
// because its table lists no World of Warcraft product, although its _retail_ names one.
TEST_F(FoldersTest, WhatAPickStandsFor) {
  test::make_typical_wow_folder(wow);
  fs::create_directories(wow / "_retail_" / "Interface");
  fs::create_directories(wow / "_empty_");
  test::make_wow_folder(dir / "Plain", {{"bna", "2.0"}}, {{"_retail_", "wow", {}}});
  const std::vector<std::pair<fs::path, std::optional<fs::path>>> cases = {
      {wow, wow},
      {wow.string() + "//", wow},
      {wow / "_retail_", wow},
      {wow / "_ptr_", wow},  // any flavour folder, supported or not
      {wow.string() + "/_classic_/", wow},
      {wow / "_retail_" / "Interface", std::nullopt},
      {wow / "_empty_", std::nullopt},  // no .flavor.info
      {dir / "Plain" / "_retail_", std::nullopt},
      {dir.path(), std::nullopt},
  };
  for (const auto& [picked, answer] : cases) {
    SCOPED_TRACE(picked);
    EXPECT_EQ(flavor_of_folder(disk, picked), answer);
  }
}

// A program counts in one of two ways: by a known game file name anywhere, in any letter case, or
// as some other .exe directly inside a flavour folder. The second way excludes the crash reporter,
// non-exe files and programs in the root. One match in the list is enough.
TEST_F(FoldersTest, TheGameAmongPrograms) {
  test::make_typical_wow_folder(wow);
  const std::vector<std::pair<std::vector<fs::path>, bool>> cases = {
      {{"/opt/anywhere/WOW.EXE"}, true},
      {{"/x/wowclassict.exe"}, true},
      {{"/usr/bin/bash", "/x/Wow-64.exe"}, true},
      {{wow / "_retail_" / "Renamed.exe"}, true},
      {{wow / "_ptr_" / "Other.EXE"}, true},  // the flavour need not be supported
      {{wow / "_retail_" / "BlizzardError.exe"}, false},
      {{wow / "_retail_" / "Wow.dll"}, false},
      {{wow / "Launcher.exe"}, false},
      {{dir / "_retail_" / "Renamed.exe"}, false},
      {{"/x/Wow.exe.bak", "/"}, false},
      {{}, false},
  };
  for (const auto& [programs, answer] : cases) {
    // front() on an empty vector is undefined, and the last case has no programs.
    SCOPED_TRACE(programs.empty() ? fs::path() : programs.front());
    EXPECT_EQ(is_wow_program_among(disk, programs), answer);
  }
}

TEST_F(FoldersTest, WhenTheProgramsCannotBeListedTheGameRuns) {
  log::Capture capture;
  const ProcessList failing = [] {
    return IoResult<std::vector<fs::path>>(fail(IoError::from_errno(EPERM)));
  };
  // A failed listing counts as the game running, the cautious answer when nothing is known. The
  // second call shows that the warning is repeated each time.
  EXPECT_TRUE(wow_running(failing, disk));
  EXPECT_TRUE(wow_running(failing, disk));
  const auto entries = capture.entries();
  // Stops here on a wrong count, because the lines below index into the entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, log::Level::Warn);
  EXPECT_EQ(entries[0].target, "tessary_lib::game");
  EXPECT_EQ(entries[0].message,
            "the running programs could not be listed: " + IoError::from_errno(EPERM).message);

  const ProcessList none = [] {
    return IoResult<std::vector<fs::path>>(std::vector<fs::path>{"/usr/bin/bash"});
  };
  const ProcessList game = [] {
    return IoResult<std::vector<fs::path>>(std::vector<fs::path>{"/g/Wow.exe"});
  };
  EXPECT_FALSE(wow_running(none, disk));
  EXPECT_TRUE(wow_running(game, disk));
  // Still the two warnings from before: a listing that succeeds logs nothing, whichever answer it
  // leads to.
  EXPECT_EQ(capture.entries().size(), 2u);
}

}  // namespace
}  // namespace tessary::game
