/*
 * Tests how game accounts and their characters are found on disk, and how saved data is cut down
 * to one account. Listing the game folders gives account files, and reading one of those gives the
 * names of its characters, in lower case. That set of names then decides which characters
 * merge_accounts keeps. Between the two, the path helpers choose which recorded copy of a saved
 * file counts, comparing paths without regard to case. The disk tests run on real temporary
 * folders, with links and one injected read error.
 */
#include "sync/state/accounts.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/disk_faults.h"
#include "support/log_print.h"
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

// Gives each test a fresh temporary folder with two game folders named in it. The paths are built
// from dir, so dir has to stay declared before them; neither folder exists until a test creates
// something inside it.
class AccountsTest : public ::testing::Test {
 protected:
  TempDir dir;
  SystemDisk disk;
  fs::path retail = dir / "World of Warcraft" / "_retail_";
  fs::path classic = dir / "World of Warcraft" / "_classic_";

  fs::path accounts(const fs::path& folder) const { return folder / "WTF" / "Account"; }
  // Makes a character by writing an empty marker file into its folder: the marker's presence
  // counts, not its content.
  void character(const fs::path& folder, const std::string& account, const std::string& realm,
                 const std::string& name) const {
    write_file(accounts(folder) / account / realm / name / std::string(kCharacterMarker), "");
  }
  // The entry expected for an account. It only composes the path, so it suits accounts whose saved
  // file, or even its folder, does not exist.
  AccountFile file_of(const fs::path& folder, const std::string& account) const {
    return {folder, account, accounts(folder) / account / "SavedVariables" / "TessaryKeepmark.lua"};
  }
};

TEST_F(AccountsTest, AccountFilesFolderByFolderInListingOrder) {
  // ZED has no saved-variables folder and is still listed, with the path its file would have. It
  // is created before ALPHA but expected after it, so the order of creation plays no part.
  fs::create_directories(accounts(retail) / "ZED");
  fs::create_directories(accounts(retail) / "ALPHA" / "SavedVariables");
  fs::create_directories(accounts(retail) / "SAVEDVARIABLES");
  write_file(accounts(retail) / "notes.txt", "");
  fs::create_directories(accounts(classic) / "12345#1");
  fs::create_directories(dir / "Empty");

  // Game folders are answered in the order given. The one without an account folder and the one
  // that does not exist add nothing and do not stop the ones after them.
  EXPECT_EQ(saved_variables_path(disk, {retail, dir / "Empty", dir / "Missing", classic}),
            (std::vector<AccountFile>{file_of(retail, "ALPHA"), file_of(retail, "ZED"),
                                      file_of(classic, "12345#1")}));
}

// A name that is not UTF-8 is listed by its text, which names no folder: the
// account is left out with a warning, once however often the folders are listed.
TEST_F(AccountsTest, AnAccountFolderWhoseNameIsNotUtf8IsLeftOutWithAWarning) {
  fs::create_directories(accounts(retail) / "GOOD");
  // The byte 0xFF occurs in no valid UTF-8 text. The file system under the temporary folder has to
  // accept such a name for this test to run.
  fs::create_directories(accounts(retail) / "BAD\xFF");
  log::Capture capture;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(saved_variables_path(disk, {retail}), (std::vector<AccountFile>{file_of(retail, "GOOD")}));
  }
  // In the listed text the bad byte is replaced by U+FFFD, which is EF BF BD in UTF-8, so the
  // warning shows this name and not the one on disk.
  const std::string listed = (accounts(retail) / "BAD\xEF\xBF\xBD").string();
  EXPECT_EQ(
      test::logged_lines(capture),
      (std::vector<std::string>{"[WARN][tessary_lib::game::accounts] the account folder " + listed +
                                " is left out: its name is not UTF-8, so its saved data cannot be read"}));
}

TEST_F(AccountsTest, OnlyASavedVariablesFolderAndAFileGiveNoAccount) {
  // In lower case here and in capitals in the listing test above: the name is recognised whatever
  // its case, and is not taken for an account.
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
  // Here the marker is itself a folder, and the character still counts; NoMarker, which has none,
  // does not.
  fs::create_directories(accounts(retail) / "ACC" / "Silvermoon" / "Folded" / std::string(kCharacterMarker));
  write_file(accounts(retail) / "ACC" / "Silvermoon" / "file", "");
  write_file(accounts(retail) / "ACC" / "realm-file", "");

  // Names are folded to lower case beyond ASCII too (É becomes é), and Mira, found under two
  // realms, is one entry. The saved-variables folder is not read as a realm, and the plain files
  // are passed over.
  EXPECT_EQ(read_accounts(disk, file_of(retail, "ACC")),
            (AccountCharacters{"folded", "mira", "\u00e9lodie"}));
  // An account whose folder is missing has no characters; it is not an error.
  EXPECT_TRUE(read_accounts(disk, file_of(retail, "NOBODY")).empty());
}

// Players link account folders into WTF/Account from elsewhere (another
// drive, a shared prefix); a link to a folder is that folder.
TEST_F(AccountsTest, AnAccountFolderLinkedInIsFoundWithItsSavedFile) {
  character(dir / "Elsewhere", "ACC", "Area 52", "Mira");
  write_file(dir / "Elsewhere" / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua", "x");
  fs::create_directories(accounts(retail));
  fs::create_directory_symlink(accounts(dir / "Elsewhere") / "ACC", accounts(retail) / "ACC");

  const std::vector<AccountFile> found = saved_variables_path(disk, {retail});
  // The path answered goes through the link and does not name the link's target. ASSERT, because
  // the lines below use the first entry.
  ASSERT_EQ(found, (std::vector<AccountFile>{file_of(retail, "ACC")}));
  EXPECT_TRUE(disk.exists(found[0].file));
  EXPECT_EQ(read_accounts(disk, found[0]), (AccountCharacters{"mira"}));
}

TEST_F(AccountsTest, AFolderReachedTwiceCountsOnce) {
  struct Case {
    const char* name;
    std::vector<const char*> links;  // to ACC, beside it
    std::vector<const char*> accounts;
  };
  // A real folder goes before a link to it, whatever their names' order.
  const std::vector<Case> cases = {
      {"a link after its target", {"ZED"}, {"ACC"}},
      {"a link before its target", {"AAA"}, {"ACC"}},
      {"two links and the target", {"AAA", "ZED"}, {"ACC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that links made for one case are not there in the next.
    TempDir here;
    const fs::path folder = here / "_retail_";
    fs::create_directories(accounts(folder) / "ACC" / "SavedVariables");
    fs::create_directories(accounts(folder) / "OTHER");
    // The target is relative and is resolved from the folder that holds the link, so it means the
    // ACC beside it.
    for (const char* link : c.links) fs::create_directory_symlink("ACC", accounts(folder) / link);
    std::vector<AccountFile> expected;
    for (const char* account : c.accounts) expected.push_back(file_of(folder, account));
    expected.push_back(file_of(folder, "OTHER"));
    EXPECT_EQ(saved_variables_path(disk, {folder}), expected);
  }
}

TEST_F(AccountsTest, LinkedRealmAndCharacterFoldersCountAndEachCharacterOnce) {
  character(dir / "Elsewhere", "ACC", "Area 52", "Mira");
  character(dir / "Elsewhere", "ACC", "Area 52", "Brann");
  character(retail, "ACC", "Silvermoon", "Ana");
  const fs::path silvermoon = accounts(retail) / "ACC" / "Silvermoon";
  // Brann can be reached only through this linked realm. Mira is reached through it and again
  // through the link made next, and must still count once.
  fs::create_directory_symlink(accounts(dir / "Elsewhere") / "ACC" / "Area 52",
                               accounts(retail) / "ACC" / "Area 52");
  fs::create_directory_symlink(accounts(dir / "Elsewhere") / "ACC" / "Area 52" / "Mira", silvermoon / "Mira");
  // A second name for Ana's own folder: the character is known by the real folder's name, so no
  // "ana-again" appears.
  fs::create_directory_symlink("Ana", silvermoon / "Ana-again");
  fs::create_symlink("file-gone", silvermoon / "Broken");
  write_file(silvermoon / "a-file", "");
  fs::create_symlink("a-file", silvermoon / "FileLink");
  log::Capture capture;

  // Read twice so that the log below shows whether the warning is repeated.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(read_accounts(disk, file_of(retail, "ACC")), (AccountCharacters{"ana", "brann", "mira"}));
  }
  // A broken link is told once; a link to a file is no folder and says nothing.
  const std::vector<std::string> lines = test::logged_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  // Only the start of the line is compared, since the text after the bracket is the reason for the
  // failure and may differ between systems.
  EXPECT_EQ(
      lines[0].rfind("[WARN][tessary_lib::game::accounts] the folder " + (silvermoon / "Broken").string() +
                         " is left out: it is a link that leads nowhere (",
                     0),
      0u)
      << lines[0];
}

TEST_F(AccountsTest, ARealmThatCannotBeListedGivesNothing) {
  character(retail, "ACC", "Area 52", "Mira");
  character(retail, "ACC", "Broken", "Lost");
  // Fails the opening of one folder, picked by name, with an input/output error. Answering nullopt
  // lets a call go on to the real file system, so the rest of the tree reads as usual.
  FaultyFileSystem files([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::OpenDir && call.path.filename() == "Broken") return EIO;
    return std::nullopt;
  });
  test::ManualClock clock;
  SystemDisk faulty(files, clock);
  // Lost is missing from the answer while Mira is still found: a realm that fails takes only its
  // own characters with it.
  EXPECT_EQ(read_accounts(faulty, file_of(retail, "ACC")), (AccountCharacters{"mira"}));
}

TEST(RecordedPathsTest, RecordedPathUnlessListed) {
  const PathByKey live = {{"a", "C:/WoW/_retail_/WTF/x.lua"}};
  // No answer when the key has no live path, or when that path is already listed. Case and the
  // direction of slashes do not count, so c:\wow\_RETAIL_\wtf\x.lua is the same file as the live
  // one. Otherwise the live path is answered in its own spelling.
  EXPECT_EQ(recorded_path_unless_listed("b", {}, live), std::nullopt);
  EXPECT_EQ(recorded_path_unless_listed("a", {"c:\\wow\\_RETAIL_\\wtf\\x.lua"}, live), std::nullopt);
  EXPECT_EQ(recorded_path_unless_listed("a", {"C:/Other/x.lua"}, live),
            fs::path("C:/WoW/_retail_/WTF/x.lua"));
  EXPECT_EQ(recorded_path_unless_listed("a", {}, live), fs::path("C:/WoW/_retail_/WTF/x.lua"));
}

TEST(RecordedPathsTest, PathRecorded) {
  // copies are the paths known for a key, live holds the chosen one, and synced the one used
  // before; path is the candidate to be judged.
  struct Case {
    const char* name;
    PathsByKey copies;
    PathByKey live;
    PathByKey synced;
    fs::path path;
    bool recorded;
  };
  const PathsByKey two = {{"k", {"/a/x.lua", "/b/x.lua"}}};
  // A chosen path decides alone, even over the one synced before. With none chosen, any path will
  // do if there are no copies; if there are, it must be both the path synced before and still one
  // of the copies. "/B/x.lua" matches "/b/x.lua/", so case and a closing slash are ignored.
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
  // A type made up for the test: the function needs no more of a watched entry than its path
  // member.
  struct Watched {
    fs::path path;
  };
  using Answer = std::optional<std::pair<std::string, fs::path>>;
  const std::vector<Watched> watched = {{"/w/one.lua"}, {"/w/two.lua"}};
  // "w" was last synced from "/W/TWO.lua", which is the watched "/w/two.lua" in other letters.
  // That is why its new path gets no answer in the cases below.
  const PathByKey synced = {{"k", "/old/x.lua"}, {"w", "/W/TWO.lua"}};
  struct Case {
    const char* name;
    std::pair<std::string, std::vector<fs::path>> entry;
    Answer answer;
  };
  // An entry is answered only if it has exactly one path, that path differs from the one synced
  // before, and the one synced before is not being watched. A key with nothing synced passes the
  // last two conditions.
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

namespace tessary::game {
namespace {

using sync::saved::SavedData;
using sync::saved::SavedOwner;
using sync::shape::Breach;
using sync::shape::ShapeObject;
using sync::shape::ShapeValue;

// Takes a ShapeValue and not a string so that a test can give an owner a name of the wrong kind,
// such as the number 5.
SavedOwner owner_named(ShapeValue name) {
  return SavedOwner{ShapeValue(ShapeObject{{"name", std::move(name)}}), {}};
}

// Builds data with a fixed install id and one guild besides the characters, so that a test can see
// whether those parts are carried over. The result is shared as const, as merge_accounts may
// answer the same object.
std::shared_ptr<const SavedData> saved_with(std::vector<std::pair<std::string, SavedOwner>> characters,
                                            std::vector<Breach> left_out) {
  auto data = std::make_shared<SavedData>();
  data->install_id = "q3V9xK2mP0aZr7Tb";
  for (auto& [key, owner] : characters) data->characters.emplace(key, std::move(owner));
  data->guilds.emplace("tessary", owner_named(ShapeValue("Tessary")));
  data->left_out = std::move(left_out);
  return data;
}

// The characters' keys in the order the data stores them; these are the keys in the saved data,
// not the names that merge_accounts looks up.
std::vector<std::string> keys_of(const SavedData& data) {
  std::vector<std::string> keys;
  for (const auto& [key, owner] : data.characters) keys.push_back(key);
  return keys;
}

TEST(MergeAccountsTest, WithNoForeignCharacterTheSameDataIsAnswered) {
  const auto data =
      saved_with({{"a", owner_named(ShapeValue("Mira"))}, {"b", owner_named(ShapeValue("Mira Dawn"))}},
                 {{"/characters/a/x", "kept"}});
  // A name with spaces is looked up in its dashed form.
  const auto merged = merge_accounts(data, {"mira", "mira-dawn"});
  // The same pointer, not an equal copy: when nothing has to go, the data is answered as it is,
  // with its notes.
  EXPECT_EQ(merged.get(), data.get());
}

TEST(MergeAccountsTest, ForeignCharactersGoWithTheirNotes) {
  struct Case {
    std::string name;
    AccountCharacters characters;
    std::vector<std::string> kept;
    std::vector<Breach> left_out;
  };
  // The paths are JSON Pointers, where a "/" inside a key is written "~1", so the character "a/b"
  // appears as "a~1b". The third note begins with the same letters but belongs to another key, so
  // a match has to end at the end of the key or at a "/".
  const std::vector<Breach> notes = {
      {"/characters/a~1b", "its own note"},         {"/characters/a~1b/name", "under it"},
      {"/characters/a~1bc", "another character's"}, {"/characters/mira/snapshots/x", "kept"},
      {"/streams/loot/0/by", "not a character"},
  };
  // With only "mira" in the account, "a/b" goes and takes notes 0 and 1 with it. With no
  // characters at all "mira" goes too, and note 3 with it; notes 2 and 4 belong to none of the
  // characters removed and stay in all cases. The name "MIRA" is matched in lower case.
  const std::vector<Case> cases = {
      // "a/b" is named Brannoc; the one without a name and the one named by a number are always foreign.
      {"one account", {"mira", "brannoc"}, {"a/b", "mira"}, notes},
      {"another account", {"mira"}, {"mira"}, {notes[2], notes[3], notes[4]}},
      {"no characters", {}, {}, {notes[2], notes[4]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = saved_with({{"a/b", owner_named(ShapeValue("Brannoc"))},
                                  {"mira", owner_named(ShapeValue("MIRA"))},
                                  {"nameless", SavedOwner{}},
                                  {"numbered", owner_named(ShapeValue(5))}},
                                 notes);
    const auto merged = merge_accounts(data, c.characters);
    // Two of the four characters are foreign in every case, so the answer must be a new object;
    // the checks on the untouched original below depend on that.
    ASSERT_NE(merged.get(), data.get());
    EXPECT_EQ(keys_of(*merged), c.kept);
    EXPECT_EQ(merged->left_out, c.left_out);
    // Everything else is the data's own, and the data is left as it was.
    EXPECT_EQ(merged->install_id, data->install_id);
    EXPECT_EQ(merged->guilds, data->guilds);
    EXPECT_EQ(keys_of(*data), (std::vector<std::string>{"a/b", "mira", "nameless", "numbered"}));
    EXPECT_EQ(data->left_out, notes);
  }
}

}  // namespace
}  // namespace tessary::game
