/*
 * Runs the settings-changing steps against a real config.json in a temporary folder and compares
 * the bytes left there with the serialized form of the expected record. The first half is a table:
 * plain() and chosen() bring steps with different results to one signature, so that a single loop
 * can prepare the file, run the step and check both the file and the answer. The second half puts
 * a file system with injectable faults under the same disk type and checks what stays in the
 * folder when a read, a parse, a rename or the change itself fails. Steps take no record from the
 * caller, so whatever passes from one call to the next passes through the file.
 */
#include "settings/changes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log.h"
#include "settings/test_records.h"
#include "support/disk_faults.h"
#include "support/log_print.h"
#include "support/temp_dir.h"

namespace tessary::settings {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::ManualClock;
using test::read_file;
using test::TempDir;
using test::write_file;
using test_records::bytes_of;
using test_records::with;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Paths = std::vector<fs::path>;

// What a step answered: the record as written, and the first-choice flag of
// the step that has one.
struct Answer {
  Settings record;
  std::optional<bool> first_choice;
};
using Step = std::function<IoResult<Answer>(Disk&, const fs::path&)>;

// Adapts a step that answers with the record alone. Its errors go through unchanged, and
// first_choice stays unset, which matches the default in StepCase, so such cases need not mention
// the flag.
Step plain(std::function<IoResult<Settings>(Disk&, const fs::path&)> step) {
  return [step](Disk& disk, const fs::path& file) -> IoResult<Answer> {
    auto kept = step(disk, file);
    if (!kept) return fail(kept.error());
    return Answer{std::move(*kept), std::nullopt};
  };
}

// Both lists are captured by value: the braced lists at the call sites are temporaries, gone long
// before the loop runs the step.
Step chosen(Paths found, Paths choice) {
  return [found, choice](Disk& disk, const fs::path& file) -> IoResult<Answer> {
    auto kept = keep_chosen_folders(disk, file, found, choice);
    if (!kept) return fail(kept.error());
    return Answer{std::move(kept->settings), kept->first_choice};
  };
}

// One row of the table. The expected record is complete, not a list of differences, so a step that
// also touches a field it does not own fails its case.
struct StepCase {
  const char* name;
  // Unset is not the same as a default record: it makes the step meet a missing file.
  std::optional<Settings> before;  // none: no file
  Step step;
  Settings after;
  std::optional<bool> first_choice = std::nullopt;
};

// The row lambdas capture wow and sempral by reference, so both have to be declared before the
// table and stay alive until the loop has run.
TEST(SettingsChangesTest, EachStepChangesWhatItOwns) {
  const fs::path wow = "C:\\Games\\World of Warcraft";
  // Wraps a list so that it counts as set even when empty. sempral({}) means "chosen: none",
  // whereas assigning {} straight to an optional would leave it unset, and several rows depend on
  // that difference.
  const auto sempral = [](Paths p) { return std::optional<Paths>(std::move(p)); };

  const std::vector<StepCase> cases = {
      // wowFolders, by folder key
      {"a picked game folder is appended", with([&](Settings& s) { s.wow_folders = {"D:\\Old"}; }),
       plain([&](Disk& d, const fs::path& f) { return keep_picked_wow_folder(d, f, wow); }),
       with([&](Settings& s) {
         // The new folder goes last. The comparison is by bytes, so the order of the list is
         // checked as well.
         s.wow_folders = {"D:\\Old", wow};
       })},
      {"a picked folder already listed in another spelling is not",
       with([](Settings& s) { s.wow_folders = {"c:\\games\\world of warcraft"}; }),
       plain([](Disk& d, const fs::path& f) {
         // Differs from the listed folder in letter case, slash direction and the trailing
         // separator, yet has the same folder key. The spelling already in the list is the one
         // that stays.
         return keep_picked_wow_folder(d, f, "C:/Games/World Of Warcraft/");
       }),
       with([](Settings& s) { s.wow_folders = {"c:\\games\\world of warcraft"}; })},
      {"a bare drive is its root", with([](Settings& s) { s.wow_folders = {"d:\\"}; }),
       plain([](Disk& d, const fs::path& f) { return keep_picked_wow_folder(d, f, "D:"); }),
       with([](Settings& s) { s.wow_folders = {"d:\\"}; })},
      {"a picked folder on a fresh file", std::nullopt,
       plain([](Disk& d, const fs::path& f) { return keep_picked_wow_folder(d, f, "/home/ana/wow/"); }),
       with([](Settings& s) { s.wow_folders = {"/home/ana/wow/"}; })},

      {"update automatically off", std::nullopt,
       plain([](Disk& d, const fs::path& f) { return keep_update_automatically(d, f, false); }),
       with([](Settings& s) { s.update_automatically = false; })},

      // seenSempralFolders from sempralFolders
      {"the seen list starts from the chosen folders, once each", with([&](Settings& s) {
         // The first two entries are one folder in two spellings. The seen list keeps the first
         // spelling, so three entries become two: C:\S\One and C:\S\Two.
         s.sempral_folders = sempral({"C:\\S\\One", "c:/s/one/", "C:\\S\\Two"});
       }),
       plain([](Disk& d, const fs::path& f) { return keep_seen_sempral_folders(d, f); }),
       with([&](Settings& s) {
         // The chosen list keeps its duplicate; removing repeats applies to the seen list alone.
         s.sempral_folders = sempral({"C:\\S\\One", "c:/s/one/", "C:\\S\\Two"});
         s.seen_sempral_folders = sempral({"C:\\S\\One", "C:\\S\\Two"});
       })},
      {"with nothing chosen the seen list starts empty", std::nullopt,
       plain([](Disk& d, const fs::path& f) { return keep_seen_sempral_folders(d, f); }),
       with([&](Settings& s) { s.seen_sempral_folders = sempral({}); })},
      {"a seen list already set, even empty, stays", with([&](Settings& s) {
         // One is chosen but not seen, so a step that rebuilt the list whenever it was empty would
         // add it here. An unset list is what starts the copy; an empty one counts as already
         // started.
         s.sempral_folders = sempral({"C:\\S\\One"});
         s.seen_sempral_folders = sempral({});
       }),
       plain([](Disk& d, const fs::path& f) { return keep_seen_sempral_folders(d, f); }),
       with([&](Settings& s) {
         s.sempral_folders = sempral({"C:\\S\\One"});
         s.seen_sempral_folders = sempral({});
       })},

      // the answer to an offer
      {"an answer while both lists are unset changes nothing", std::nullopt,
       plain([](Disk& d, const fs::path& f) { return keep_offer_answer(d, f, "C:\\S\\New", true); }),
       Settings{}},
      {"a no marks the folder seen only", with([&](Settings& s) {
         // Both lists are set here, unlike in the row before, so the answer is recorded: a no
         // extends the seen list and leaves the choice alone.
         s.sempral_folders = sempral({"C:\\S\\One"});
         s.seen_sempral_folders = sempral({"C:\\S\\One"});
       }),
       plain([](Disk& d, const fs::path& f) { return keep_offer_answer(d, f, "C:\\S\\New", false); }),
       with([&](Settings& s) {
         s.sempral_folders = sempral({"C:\\S\\One"});
         s.seen_sempral_folders = sempral({"C:\\S\\One", "C:\\S\\New"});
       })},
      {"a yes adds the folder to both, by folder key", with([&](Settings& s) {
         // The seen list already has the offered folder as c:\s\new, the same key as C:/S/New/. It
         // therefore gains nothing, while the chosen list gets the folder in the spelling of the
         // answer.
         s.sempral_folders = sempral({"C:\\S\\One"});
         s.seen_sempral_folders = sempral({"c:\\s\\new"});
       }),
       plain([](Disk& d, const fs::path& f) { return keep_offer_answer(d, f, "C:/S/New/", true); }),
       with([&](Settings& s) {
         s.sempral_folders = sempral({"C:\\S\\One", "C:/S/New/"});
         s.seen_sempral_folders = sempral({"c:\\s\\new"});
       })},
      {"a yes leaves an unset choice unset", with([&](Settings& s) { s.seen_sempral_folders = sempral({}); }),
       plain([](Disk& d, const fs::path& f) { return keep_offer_answer(d, f, "C:\\S\\New", true); }),
       with([&](Settings& s) { s.seen_sempral_folders = sempral({"C:\\S\\New"}); })},

      // the choice of folders
      {"the first choice marks every found folder seen", std::nullopt,
       chosen({"C:\\S\\A", "C:\\S\\B", "C:\\S\\C"}, {"c:/s/b", "C:\\S\\D"}), with([&](Settings& s) {
         s.sempral_folders = sempral({"c:/s/b", "C:\\S\\D"});
         // The choice comes first, then the found folders not yet listed. With A, B, C found and
         // c:/s/b, D chosen, the list starts as b, D and gains A and C; the found B is skipped
         // because c:/s/b has its key.
         s.seen_sempral_folders = sempral({"c:/s/b", "C:\\S\\D", "C:\\S\\A", "C:\\S\\C"});
       }),
       true},
      {"a later choice adds the previous and the new choice, not the found folders", with([&](Settings& s) {
         // X was chosen earlier but never entered the seen list, which lets this row show that the
         // previous choice is added too.
         s.sempral_folders = sempral({"C:\\S\\B", "C:\\S\\X"});
         s.seen_sempral_folders = sempral({"C:\\S\\B", "C:\\S\\A"});
       }),
       chosen({"C:\\S\\E"}, {"C:\\S\\D"}), with([&](Settings& s) {
         s.sempral_folders = sempral({"C:\\S\\D"});
         // Built in order: the old seen list B, A, then X from the previous choice, then the new
         // D. The found folder E stays out, because found folders are marked when both lists were
         // still unset.
         s.seen_sempral_folders = sempral({"C:\\S\\B", "C:\\S\\A", "C:\\S\\X", "C:\\S\\D"});
       }),
       false},
      {"an empty first choice is kept as a choice of none", std::nullopt,
       chosen({"C:\\S\\A", "C:\\S\\B"}, {}), with([&](Settings& s) {
         // Set but empty, so a later choice would not count as the first one again.
         s.sempral_folders = sempral({});
         s.seen_sempral_folders = sempral({"C:\\S\\A", "C:\\S\\B"});
       }),
       true},
      {"a first choice after offers were answered does not mark the found folders",
       with([&](Settings& s) { s.seen_sempral_folders = sempral({"C:\\S\\A"}); }),
       chosen({"C:\\S\\B", "C:\\S\\C"}, {"C:\\S\\B"}), with([&](Settings& s) {
         // The flag is still true because it follows the chosen list, which was unset. The marking
         // of found folders depends on the seen list as well: that was set, so C is not added.
         s.sempral_folders = sempral({"C:\\S\\B"});
         s.seen_sempral_folders = sempral({"C:\\S\\A", "C:\\S\\B"});
       }),
       true},
      {"the chosen folders are kept as given", std::nullopt, chosen({}, {"C:\\S\\A\\", "c:/s/a"}),
       with([&](Settings& s) {
         // Both spellings of one folder are stored exactly as passed, while the seen list takes
         // the first of them.
         s.sempral_folders = sempral({"C:\\S\\A\\", "c:/s/a"});
         s.seen_sempral_folders = sempral({"C:\\S\\A\\"});
       }),
       true},

      // chatLogNotNow, by path key
      {"a trimmed chat log's entry goes", with([](Settings& s) {
         s.chat_log_not_now = {{"c:\\games\\wow", 5}, {"d:\\wow", 6}};
       }),
       plain([](Disk& d, const fs::path& f) { return keep_chat_log_trimmed(d, f, "c:\\games\\wow"); }),
       with([](Settings& s) {
         s.chat_log_not_now = {{"d:\\wow", 6}};
       })},
      {"trimming a folder without an entry changes nothing", with([](Settings& s) {
         s.chat_log_not_now = {{"d:\\wow", 6}};
       }),
       plain([](Disk& d, const fs::path& f) { return keep_chat_log_trimmed(d, f, "c:\\games\\wow"); }),
       with([](Settings& s) {
         s.chat_log_not_now = {{"d:\\wow", 6}};
       })},
      {"not now is kept under the folder's path key, replacing the earlier size", with([](Settings& s) {
         // The map is keyed by path key, so C:/Games/WoW/ finds the entry c:\games\wow and its 5
         // becomes 9. A raw path as the key would leave two entries for one folder.
         s.chat_log_not_now = {{"c:\\games\\wow", 5}};
       }),
       plain([](Disk& d, const fs::path& f) { return keep_chat_log_not_now(d, f, "C:/Games/WoW/", 9); }),
       with([](Settings& s) {
         s.chat_log_not_now = {{"c:\\games\\wow", 9}};
       })},

      {"the beta channel", std::nullopt,
       plain([](Disk& d, const fs::path& f) { return keep_addon_channel(d, f, addon::Channel::Beta); }),
       with([](Settings& s) { s.addon_channel = addon::Channel::Beta; })},
      {"ask before updating", std::nullopt,
       plain([](Disk& d, const fs::path& f) { return keep_ask_before_updating(d, f, true); }),
       with([](Settings& s) { s.ask_before_updating_addon = true; })},

      // the addon lists, by path key
      {"an installed folder leaves the other tool's list", with([](Settings& s) {
         s.addon_folders = {"E:\\S\\Z"};
         s.other_tool_folders = {"C:\\S\\A\\", "D:\\S\\B"};
       }),
       plain([](Disk& d, const fs::path& f) { return keep_addon_folder(d, f, "c:/s/a"); }),
       with([](Settings& s) {
         s.addon_folders = {"E:\\S\\Z", "c:/s/a"};
         s.other_tool_folders = {"D:\\S\\B"};
       })},
      {"a folder given to the other tool leaves the addon list, every spelling of it", with([](Settings& s) {
         // The same folder stands here twice, around an unrelated one. Removing just the first
         // match would leave C:\S\A in both lists.
         s.addon_folders = {"c:\\s\\a\\", "D:\\S\\B", "C:\\S\\A"};
       }),
       plain([](Disk& d, const fs::path& f) { return keep_other_tool_folder(d, f, "C:/S/A"); }),
       with([](Settings& s) {
         s.addon_folders = {"D:\\S\\B"};
         s.other_tool_folders = {"C:/S/A"};
       })},
      {"a folder the other tool has already is not listed twice",
       with([](Settings& s) { s.other_tool_folders = {"C:\\S\\A"}; }),
       plain([](Disk& d, const fs::path& f) { return keep_other_tool_folder(d, f, "c:/s/a/"); }),
       with([](Settings& s) { s.other_tool_folders = {"C:\\S\\A"}; })},

      // the sync side's maps
      {"a live path replaces the earlier one", with([](Settings& s) {
         s.live_paths = {{"install-1", "/old"}, {"install-2", "/two"}};
       }),
       plain([](Disk& d, const fs::path& f) { return keep_live_path(d, f, "install-1", "/new"); }),
       with([](Settings& s) {
         s.live_paths = {{"install-1", "/new"}, {"install-2", "/two"}};
       })},
      {"synced paths are merged in", with([](Settings& s) {
         // The merge covers its three cases: a is missing from the new map and stays, b is added,
         // and c is in both and takes the new path.
         s.synced_paths = {{"a", "/a"}, {"c", "/c-old"}};
       }),
       plain([](Disk& d, const fs::path& f) {
         return keep_synced_paths(d, f, {{"b", "/b"}, {"c", "/c-new"}});
       }),
       with([](Settings& s) {
         s.synced_paths = {{"a", "/a"}, {"b", "/b"}, {"c", "/c-new"}};
       })},
      {"accounts read", std::nullopt,
       plain([](Disk& d, const fs::path& f) { return keep_accounts_read(d, f); }),
       with([](Settings& s) { s.accounts_read = true; })},
      {"a new member's answer creates the member's map", with([](Settings& s) {
         s.upload_answers = {{"member-1", {{"install-1", true}}}};
       }),
       plain([](Disk& d, const fs::path& f) {
         return keep_upload_answer(d, f, "member-2", "install-1", false);
       }),
       with([](Settings& s) {
         s.upload_answers = {{"member-1", {{"install-1", true}}}, {"member-2", {{"install-1", false}}}};
       })},
      {"an answer given again replaces the earlier, the member's others stay", with([](Settings& s) {
         // The map is nested, member first and then install. Replacing the member's whole inner
         // map would lose install-2.
         s.upload_answers = {{"member-1", {{"install-1", true}, {"install-2", true}}}};
       }),
       plain([](Disk& d, const fs::path& f) {
         return keep_upload_answer(d, f, "member-1", "install-1", false);
       }),
       with([](Settings& s) {
         s.upload_answers = {{"member-1", {{"install-1", false}, {"install-2", true}}}};
       })},
  };

  // A new folder for each row keeps one case's file from becoming the next one's starting state.
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "config.json";
    if (c.before) write_file(file, bytes_of(*c.before));
    SystemDisk disk;
    log::Capture capture;
    auto answer = c.step(disk, file);
    // A failure here returns from the whole test, so later rows do not run; the trace above names
    // the row that stopped it.
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    // Written also when nothing changed.
    EXPECT_EQ(read_file(file), bytes_of(c.after));
    // The answer must describe the same record as the file, since a caller goes on with it instead
    // of reading the file again.
    EXPECT_EQ(bytes_of(answer->record), bytes_of(c.after));
    EXPECT_EQ(answer->first_choice, c.first_choice);
    // Rows without a file are held to this too: a missing file is a normal start and brings no
    // warning, unlike one that does not parse.
    EXPECT_THAT(test::logged_lines(capture), IsEmpty());
  }
}

TEST(SettingsChangesTest, MovingAFolderBetweenTheAddonListsAndBack) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  SystemDisk disk;
  ASSERT_TRUE(keep_addon_folder(disk, file, "C:\\S\\A").ok());
  auto moved = keep_other_tool_folder(disk, file, "C:\\S\\A");
  ASSERT_TRUE(moved.ok());
  EXPECT_THAT(moved->addon_folders, IsEmpty());
  EXPECT_THAT(moved->other_tool_folders, ElementsAre("C:\\S\\A"));
  auto back = keep_addon_folder(disk, file, "C:\\S\\A");
  ASSERT_TRUE(back.ok());
  EXPECT_THAT(back->addon_folders, ElementsAre("C:\\S\\A"));
  EXPECT_THAT(back->other_tool_folders, IsEmpty());
}

TEST(SettingsChangesTest, KeysTheReaderDoesNotKnowAreDroppedAtTheNextWrite) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  // Written as raw text because a Settings record could not carry unknown keys. StartWithWindows
  // in this casing is one of them: the expected record leaves start_with_windows at its default.
  write_file(file, R"({"StartWithWindows": false, "later": {"x": [1]}, "wowFolders": ["/w"]})");
  SystemDisk disk;
  ASSERT_TRUE(keep_accounts_read(disk, file).ok());
  EXPECT_EQ(read_file(file), bytes_of(with([](Settings& s) {
              s.wow_folders = {"/w"};
              s.accounts_read = true;
            })));
}

// ---- Failures ----------------------------------------------------------------

class ChangeFailureTest : public ::testing::Test {
 protected:
  // The files in the folder besides the settings file.
  std::set<std::string> others() const {
    std::set<std::string> names;
    // Besides set-aside copies this also finds temporary files, so an empty result means that a
    // step left nothing behind.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path() != file) names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Whole seconds since the epoch, the same unit as the number at the end of a set-aside file's
  // name.
  static std::int64_t now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
  }

  // The order of these members matters, as they are initialized in the order of declaration: file
  // is built from dir, and disk from files and clock.
  TempDir dir;
  fs::path file = dir / "config.json";
  FaultyFileSystem files;
  ManualClock clock;
  SystemDisk disk{files, clock};
};

TEST_F(ChangeFailureTest, AFileThatDoesNotParseIsSetAsideBeforeTheDefaultsAndTheChangeReplaceIt) {
  // Besides the syntax error it holds a line break and the byte FF, which is not valid UTF-8, so a
  // copy passed through a text conversion would differ from the original.
  const std::string broken = "{\"wowFolders\": [\"C:\\\\Games\\\\WoW\"], oops\n\xC3\xA9\xFF }";
  write_file(file, broken);
  log::Capture capture;
  // Taken before and after the step, because the second may change while it runs; the number in
  // the name has to lie between the two.
  const auto before = now_seconds();
  auto kept = keep_picked_wow_folder(disk, file, "D:\\WoW");
  const auto after = now_seconds();
  ASSERT_TRUE(kept.ok()) << kept.error().message;

  // Defaults plus this one change: the folder that could still be made out in the broken text is
  // not rescued into the new file.
  EXPECT_EQ(read_file(file), bytes_of(with([](Settings& s) { s.wow_folders = {"D:\\WoW"}; })));
  const std::set<std::string> aside = others();
  // Has to stop the test on failure, since the next line dereferences begin(), which is invalid
  // for an empty set.
  ASSERT_EQ(aside.size(), 1u);
  const std::string name = *aside.begin();
  ASSERT_TRUE(name.starts_with("config.json.bad-")) << name;
  const auto seconds = std::stoll(name.substr(std::string("config.json.bad-").size()));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(read_file(dir / name), broken);

  // Column 36 is the o of oops: the array closes at column 33, followed by the comma and a space,
  // and a key in quotes should come next. Parsing stops there, before it reaches the invalid byte.
  const std::string cause =
      "syntax error while parsing object key - invalid literal; last read: '\"C:\\\\Games\\\\WoW\"], o'; "
      "expected string literal at line 1 column 36";
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre(
          "[WARN][tessary_lib::settings] config.json could not be read, so the defaults stand in: " + cause,
          "[WARN][tessary_lib::settings] the unreadable config.json was kept as " + (dir / name).string()));
}

TEST_F(ChangeFailureTest, ASetAsideNeverReplacesAnEarlierOne) {
  const auto seconds = now_seconds();
  // Earlier set-aside files under the names this second (and the next) would give.
  for (auto s : {seconds, seconds + 1}) write_file(dir / ("config.json.bad-" + std::to_string(s)), "earlier");
  write_file(file, "not json");
  auto kept = keep_accounts_read(disk, file);
  ASSERT_TRUE(kept.ok());
  std::size_t earlier = 0;
  std::size_t newer = 0;
  // Sorted by content, not by name, since the test cannot know in which of the two seconds the
  // step ran.
  for (const std::string& name : others()) {
    const std::string content = read_file(dir / name);
    if (content == "earlier") ++earlier;
    if (content == "not json") {
      ++newer;
      // A taken name gets a counter. If the second were 1000, bad-1000 and bad-1001 would exist
      // already, and the file would become bad-1000-1 or bad-1001-1.
      EXPECT_TRUE(name.ends_with("-1")) << name;
    }
  }
  EXPECT_EQ(earlier, 2u);
  EXPECT_EQ(newer, 1u);
}

TEST_F(ChangeFailureTest, AFileThatCannotBeSetAsideIsNotWrittenOver) {
  write_file(file, "not json");
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    // Fails just the rename to a set-aside name. The rename that puts new content in place would
    // still succeed, so a step that ignored this error would be caught by the content check below.
    if (call.op == FsOp::Rename && call.to.filename().string().starts_with("config.json.bad-")) return ENOSPC;
    return std::nullopt;
  });
  auto kept = keep_accounts_read(disk, file);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().os_code, ENOSPC);
  EXPECT_EQ(read_file(file), "not json");
  EXPECT_THAT(others(), IsEmpty());
}

TEST_F(ChangeFailureTest, AFileThatCannotBeReadFailsTheStepAndStaysUntouched) {
  const std::string good = bytes_of(with([](Settings& s) { s.start_with_windows = false; }));
  write_file(file, good);
  // A read error says nothing about the content, which is in fact good here. It must not be
  // treated like a parse error, where the defaults would take the file's place.
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Read && call.path == file) return EIO;
    return std::nullopt;
  });
  log::Capture capture;
  auto kept = keep_accounts_read(disk, file);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().os_code, EIO);
  files.set_fault({});
  EXPECT_EQ(read_file(file), good);
  EXPECT_THAT(others(), IsEmpty());
  // Setting aside and replacing both go through a rename, so finding none shows that neither was
  // even tried.
  for (const FsCall& call : files.calls()) EXPECT_NE(call.op, FsOp::Rename);
}

TEST_F(ChangeFailureTest, APathThatIsNotUtf8FailsTheStepAndWritesNothing) {
  const std::string good = bytes_of(with([](Settings& s) { s.wow_folders = {"/w"}; }));
  write_file(file, good);
  // A path on Linux is a string of bytes and can hold FF, but JSON text must be UTF-8, so the
  // record cannot be serialized. That fails before the file is touched.
  auto kept = keep_picked_wow_folder(disk, file, "/games/\xFF");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(kept.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(file), good);
  // Every later step fails alike only if the bad path were stored; it was not.
  EXPECT_TRUE(keep_accounts_read(disk, file).ok());
}

TEST_F(ChangeFailureTest, AFailedWriteLeavesThePreviousContent) {
  const std::string good = bytes_of(with([](Settings& s) { s.wow_folders = {"/w"}; }));
  write_file(file, good);
  // The file parses, so the rename that fails is the one that would put the new content in place.
  // Until it succeeds the old file stays whole, and others() shows that the unfinished one was
  // cleaned up.
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Rename) return EXDEV;
    return std::nullopt;
  });
  auto kept = keep_accounts_read(disk, file);
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().os_code, EXDEV);
  EXPECT_EQ(read_file(file), good);
  EXPECT_THAT(others(), IsEmpty());
}

TEST_F(ChangeFailureTest, AStepThatFailedInsideTheLockLeavesItUsable) {
  // The exception reaches the caller as it is, and the change is abandoned before anything is
  // written, so the file does not come into being.
  EXPECT_THROW((void)change(disk, file, [](Settings&) { throw std::runtime_error("failed while holding"); }),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(file));
  // Needs the same lock: had the exception left it held, this call could not succeed.
  auto kept = keep_accounts_read(disk, file);
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->accounts_read);
}

}  // namespace
}  // namespace tessary::settings
