/*
 * Checks how account files and character names are found below the game folders, and how a
 * recorded path is weighed against copies, live choices and earlier syncs. The AccountsTest cases
 * build real folders in a temporary directory and read them through a disk object, once with an
 * injected listing error. The RecordedPathsTest cases use plain values and need no disk; there,
 * paths that differ in case, slash direction or a trailing slash count as the same.
 */
#include "game/accounts.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/disk_faults.h"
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

class AccountsTest : public ::testing::Test {
 protected:
  // Must stay above retail and classic: members are initialised in declaration order, and both
  // paths are built from it.
  TempDir dir;
  SystemDisk disk;
  fs::path retail = dir / "World of Warcraft" / "_retail_";
  fs::path classic = dir / "World of Warcraft" / "_classic_";

  fs::path accounts(const fs::path& folder) const { return folder / "WTF" / "Account"; }
  // A folder counts as a character through the marker inside it, so this writes an empty marker
  // file at account, realm and name.
  void character(const fs::path& folder, const std::string& account, const std::string& realm,
                 const std::string& name) const {
    write_file(accounts(folder) / account / realm / name / std::string(kCharacterMarker), "");
  }
  // Only composes the expected value and touches no disk, so the file it names need not exist.
  AccountFile file_of(const fs::path& folder, const std::string& account) const {
    return {folder, account, accounts(folder) / account / "SavedVariables" / "TessaryKeepmark.lua"};
  }
};

TEST_F(AccountsTest, AccountFilesFolderByFolderInListingOrder) {
  // ZED is created before ALPHA but expected after it, so the order within a folder does not come
  // from creation. ZED also has no SavedVariables folder and is still listed.
  fs::create_directories(accounts(retail) / "ZED");
  fs::create_directories(accounts(retail) / "ALPHA" / "SavedVariables");
  fs::create_directories(accounts(retail) / "SAVEDVARIABLES");
  write_file(accounts(retail) / "notes.txt", "");
  fs::create_directories(accounts(classic) / "12345#1");
  // "Empty" exists without account folders and "Missing" does not exist at all. Both stand before
  // classic in the list, so its account is found only if neither ends the walk.
  fs::create_directories(dir / "Empty");

  EXPECT_EQ(saved_variables_path(disk, {retail, dir / "Empty", dir / "Missing", classic}),
            (std::vector<AccountFile>{file_of(retail, "ALPHA"), file_of(retail, "ZED"),
                                      file_of(classic, "12345#1")}));
}

TEST_F(AccountsTest, OnlyASavedVariablesFolderAndAFileGiveNoAccount) {
  fs::create_directories(accounts(retail) / "savedvariables");
  write_file(accounts(retail) / "config-cache.wtf", "");
  EXPECT_TRUE(saved_variables_path(disk, {retail}).empty());
}

TEST_F(AccountsTest, TheCharactersOfAnAccount) {
  character(retail, "ACC", "Area 52", "Mira");
  character(retail, "ACC", "Silvermoon", "mira");  // the same name under two realms
  character(retail, "ACC", "Silvermoon", "\u00c9lodie");
  character(retail, "ACC", "SavedVariables", "NotAChar");
  character(retail, "OTHER", "Area 52", "Brann");
  fs::create_directories(accounts(retail) / "ACC" / "Silvermoon" / "NoMarker");
  // The marker is a folder here, not a file, and "folded" is still expected: its existence counts,
  // not its type. NoMarker above has none and is left out.
  fs::create_directories(accounts(retail) / "ACC" / "Silvermoon" / "Folded" / std::string(kCharacterMarker));
  write_file(accounts(retail) / "ACC" / "Silvermoon" / "file", "");
  write_file(accounts(retail) / "ACC" / "realm-file", "");

  // Names are lowercased beyond ASCII too, so U+00C9 becomes U+00E9, and "Mira" and "mira" from
  // two realms merge into one entry. The character under SavedVariables is missing because that
  // folder is not taken for a realm.
  EXPECT_EQ(read_accounts(disk, file_of(retail, "ACC")),
            (AccountCharacters{"folded", "mira", "\u00e9lodie"}));
  EXPECT_TRUE(read_accounts(disk, file_of(retail, "NOBODY")).empty());
}

TEST_F(AccountsTest, ARealmThatCannotBeListedGivesNothing) {
  character(retail, "ACC", "Area 52", "Mira");
  character(retail, "ACC", "Broken", "Lost");
  // Fails only the opening of the folder "Broken"; returning nothing lets every other call
  // through. Mira's realm must survive the error next to it.
  FaultyFileSystem files([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::OpenDir && call.path.filename() == "Broken") return EIO;
    return std::nullopt;
  });
  test::ManualClock clock;
  SystemDisk faulty(files, clock);
  EXPECT_EQ(read_accounts(faulty, file_of(retail, "ACC")), (AccountCharacters{"mira"}));
}

TEST(RecordedPathsTest, RecordedPathUnlessListed) {
  const PathByKey live = {{"a", "C:/WoW/_retail_/WTF/x.lua"}};
  EXPECT_EQ(recorded_path_unless_listed("b", {}, live), std::nullopt);
  // The listed path differs in slashes and case but is the same path, so nothing is returned. When
  // a path is returned, it keeps its recorded spelling.
  EXPECT_EQ(recorded_path_unless_listed("a", {"c:\\wow\\_RETAIL_\\wtf\\x.lua"}, live), std::nullopt);
  EXPECT_EQ(recorded_path_unless_listed("a", {"C:/Other/x.lua"}, live),
            fs::path("C:/WoW/_retail_/WTF/x.lua"));
  EXPECT_EQ(recorded_path_unless_listed("a", {}, live), fs::path("C:/WoW/_retail_/WTF/x.lua"));
}

TEST(RecordedPathsTest, PathRecorded) {
  struct Case {
    const char* name;
    PathsByKey copies;
    PathByKey live;
    PathByKey synced;
    fs::path path;
    bool recorded;
  };
  const PathsByKey two = {{"k", {"/a/x.lua", "/b/x.lua"}}};
  // A live choice for the key decides alone, even against an earlier sync, as the first case
  // shows. Without one, any path passes if the key has no copies; otherwise the path must equal
  // the one synced before and still be among the copies. So "/c/x.lua" fails although it was
  // synced.
  const std::vector<Case> cases = {
      {"the chosen copy", two, {{"k", "/A/X.lua"}}, {{"k", "/b/x.lua"}}, "/a/x.lua", true},
      {"not the chosen copy", two, {{"k", "/a/x.lua"}}, {}, "/b/x.lua", false},
      {"chosen even without copies", {}, {{"k", "/a/x.lua"}}, {}, "/a/x.lua", true},
      {"no copies and nothing chosen: any path", {}, {}, {}, "/anything", true},
      {"copies, nothing chosen, nothing synced", two, {}, {}, "/a/x.lua", false},
      {"the path synced before, still a copy", two, {}, {{"k", "/b/x.lua/"}}, "/B/x.lua", true},
      {"another than the path synced before", two, {}, {{"k", "/b/x.lua"}}, "/a/x.lua", false},
      {"the path synced before is no copy now", two, {}, {{"k", "/c/x.lua"}}, "/c/x.lua", false},
      {"entries of other keys do not count", {{"j", {"/a/x.lua"}}}, {{"j", "/b"}}, {{"j", "/b"}}, "/z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(path_recorded("k", c.path, c.copies, c.live, c.synced), c.recorded);
  }
}

TEST(RecordedPathsTest, DropRecordedSamePath) {
  // A local type with nothing but a path is enough for the function's watched list.
  struct Watched {
    fs::path path;
  };
  using Answer = std::optional<std::pair<std::string, fs::path>>;
  const std::vector<Watched> watched = {{"/w/one.lua"}, {"/w/two.lua"}};
  // The path of "w" equals the watched "/w/two.lua" apart from case, so that key gets no answer
  // even when its entry brings a new path.
  const PathByKey synced = {{"k", "/old/x.lua"}, {"w", "/W/TWO.lua"}};
  struct Case {
    const char* name;
    std::pair<std::string, std::vector<fs::path>> entry;
    Answer answer;
  };
  // An answer needs exactly one path in the entry, and that path must differ from the one synced
  // before.
  const std::vector<Case> cases = {
      {"no path", {"k", {}}, std::nullopt},
      {"two paths", {"k", {"/a", "/b"}}, std::nullopt},
      {"nothing synced before for the key", {"n", {"/a"}}, Answer{{"n", "/a"}}},
      {"the same path as synced before", {"k", {"/OLD/x.lua/"}}, std::nullopt},
      {"synced before is a watched file", {"w", {"/new.lua"}}, std::nullopt},
      {"a new path", {"k", {"/new/x.lua"}}, Answer{{"k", "/new/x.lua"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drop_recorded_same_path(synced, watched, c.entry), c.answer);
  }
}

}  // namespace
}  // namespace tessary::game
