/*
 * Checks how a saved file on disk becomes a read in the engine's state, or a logged and flagged
 * refusal. The first tests cover the parts alone: reading until the content is stable, summing up
 * the units left out, and naming the addon's version. The rest run the whole step on a temporary
 * game tree with a clock moved by hand: find the files, watch them, let a change settle, then read
 * what is due. Tests that need failing disk calls use a second fixture whose file system can be
 * told to refuse.
 */
#include "sync/state/read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/log.h"
#include "settings/settings.h"
#include "support/disk_faults.h"
#include "support/saved_fixtures.h"
#include "support/sync_engine_fixture.h"
#include "sync/state/installs.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::disk::SystemDisk;
using saved::saved_db;
using saved::saved_file;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::RecordingSleeper;
using test::SyncTree;
using test::TempDir;
using test::write_file;
using Level = log::Level;

std::string text_of(const platform::disk::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The file's state before the first read and after each pause: its content,
// or none for no file.
using Script = std::vector<std::optional<std::string>>;

TEST(ReadStableTest, ReadsUntilTwoNonEmptyReadsAgree) {
  struct Case {
    std::string name;
    Script script;
    std::optional<std::string> answer;
    // How many times the reader slept, which is one less than the times it looked at the file when
    // it stopped on a look.
    std::size_t pauses;
    // Kept apart from a missing answer, because a file over the cap ends the attempt at once
    // instead of being tried again.
    bool too_large = false;
  };
  Script settling{"a", "ab", "abc", "abc"};
  Script flapping;
  // Twelve states are more than the reader gets to see: with 10 pauses it looks 11 times, and no
  // two looks in a row agree.
  for (int i = 0; i < 12; ++i) flapping.push_back(i % 2 == 0 ? "x" : "y");
  // Agreement must be between neighbouring looks. In "gone once between two equal reads" the looks
  // are abc, none, abc, abc, so the third does not pair with the first and it takes 3 pauses. Two
  // misses in a row end the attempt early, while an empty file is tried until the pauses run out.
  const std::vector<Case> cases = {
      {"stable", {"abc", "abc"}, "abc", 1},
      {"written while read", settling, "abc", 3},
      {"empty", {""}, std::nullopt, 10},
      {"missing twice", {std::nullopt}, std::nullopt, 1},
      {"appears", {std::nullopt, "abc"}, "abc", 2},
      {"gone once between two equal reads", {"abc", std::nullopt, "abc"}, "abc", 3},
      {"gone after the first read", {"abc", std::nullopt, std::nullopt}, std::nullopt, 2},
      {"never settles", flapping, std::nullopt, 10},
      {"larger than the cap", {"abcdefgh"}, std::nullopt, 0, true},
      {"grows past the cap", {"abc", "abcdefgh"}, std::nullopt, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "TessaryKeepmark.lua";
    auto apply = [&](std::size_t step) {
      // Past its end the script stays on its last state, so {"abc", none, "abc"} still gives "abc"
      // at the fourth look.
      const std::optional<std::string>& state = c.script[std::min(step, c.script.size() - 1)];
      if (state) {
        write_file(file, *state);
      } else {
        fs::remove(file);
      }
    };
    // Sets the state for the first look; each pause then applies the next step through the
    // sleeper.
    apply(0);
    RecordingSleeper sleeper;
    sleeper.on_sleep = apply;
    SystemDisk disk;
    // With a cap of 6 bytes, "abcdefgh" is too large and "abc" is not.
    const StableRead read = read_stable(disk, file, sleeper, 6);
    EXPECT_EQ(read.bytes ? std::optional(text_of(*read.bytes)) : std::nullopt, c.answer);
    EXPECT_EQ(read.too_large, c.too_large);
    EXPECT_EQ(sleeper.pauses.size(), c.pauses);
    for (auto pause : sleeper.pauses) EXPECT_EQ(pause, 500ms);
  }
}

TEST(LeftOutSummaryTest, CountsUnitsByWhatTheyAre) {
  // Kinds are counted together whatever order they arrive in: the loot records come before the
  // guilds in the input and after them in the text. A kind that is not known falls back to a wider
  // name, so "nonsense" is a character snapshot and "unheard-of" a stream record, and a pointer
  // that fits no group is just a unit.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"/characters/A", "/streams/loot/0", "/streams/loot/1", "/streams/loot/2",
        "/guilds/g/snapshots/roster", "/guilds/h/snapshots/roster"},
       "1 character, 2 guild roster snapshots, 3 loot records"},
      {{"/characters/A/snapshots/inventory", "/characters/B/snapshots/inventory"},
       "2 character inventory snapshots"},
      {{"/characters/A/snapshots/nonsense"}, "1 character snapshot"},
      {{"/guilds/g", "/guilds/g/x"}, "2 guilds"},
      {{"/streams/unheard-of/0"}, "1 stream record"},
      {{"/streams"}, "1 unit"},
      {{""}, "1 unit"},
      {{"/selftest/x", "nothing"}, "2 units"},
      {{}, ""},
  };
  for (const auto& [pointers, summary] : cases) {
    std::vector<saved::Breach> left_out;
    for (const std::string& pointer : pointers) left_out.push_back({pointer, "a reason"});
    EXPECT_EQ(left_out_summary(left_out), summary);
  }
}

TEST(AddonVersionTest, OnlyPlainVersionsAreNamed) {
  // The label goes into a log line, so a space, a line break or a non-ASCII letter in the version
  // swaps the whole text for a fixed phrase. The limit is 32 characters: 32 pass and 33 do not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.4.2", "1.4.2"},
      {"2.0.0-beta+7", "2.0.0-beta+7"},
      {std::string(32, '1'), std::string(32, '1')},
      {std::string(33, '1'), "of an unrecognised version"},
      {"1.4 beta", "of an unrecognised version"},
      {"", "of an unrecognised version"},
      {"1.4\n2", "of an unrecognised version"},
      {"v\u00e9", "of an unrecognised version"},
  };
  for (const auto& [version, label] : cases) EXPECT_EQ(addon_version_label(version), label) << version;
}

// The read step on a game tree: the file is found and seen, then read once
// its change is 2 s old.
class ReadStepTest : public ::testing::Test {
 protected:
  // The disk and the backup budget are parameters so that a derived fixture can supply failing
  // calls and a small budget.
  explicit ReadStepTest(std::shared_ptr<platform::disk::Disk> disk = std::make_shared<SystemDisk>(),
                        std::uint64_t budget = backups::kBudget)
      : tree(std::move(disk), budget) {}

  // A scan and a stat pass 5 s on, the read step 2 s later.
  bool read_after_settling() {
    // Time moves only here, so the order matters: the scan finds the file, the stat pass notes its
    // change at that moment, and 2 s later the change is old enough to be read.
    tree.now += 5s;
    find_saved_files(*tree.engine, tree.now);
    watch_files(*tree.engine, tree.now);
    tree.now += 2s;
    // True means that at least one file gave a new read. A refusal or unchanged bytes give false,
    // even when the step did other work such as a backup owed.
    return read_due_files(*tree.engine, tree.now, tree.sleeper);
  }
  bool flagged(const std::string& account) {
    // This helper and the next take the state's lock themselves, so don't call them while a test
    // is holding it.
    return tree.engine->state().lock()->unreadable.contains(game::path_key(tree.saved_path(account)));
  }
  std::size_t reads() { return tree.engine->state().lock()->reads.size(); }
  std::size_t copies(const std::string& account) {
    return backups::list(*tree.disk, backups::folder_of(tree.engine->backups(), tree.saved(account))).size();
  }

  SyncTree tree;
};

TEST_F(ReadStepTest, EachRefusalIsLoggedWithItsTextAndFlag) {
  // Maps the fixture's name to the text expected in the log and whether the file is flagged. A
  // file the addon has not saved yet is logged but not flagged, as nothing is wrong with it.
  const std::map<std::string, std::pair<std::string, bool>> expected = {
      {"refused-unreadable", {"caught half written or broken at 1:21: an unfinished table", true}},
      {"refused-not-saved", {"not saved by the addon yet", false}},
      // The addon's table before its first save: no schema, nothing wrong.
      {"refused-empty-table", {"not saved by the addon yet", false}},
      {"refused-chat-history", {"the chat history's, refused", true}},
      {"refused-not-table", {"not the addon's table", true}},
      {"refused-schema", {"a newer schema than this app reads", true}},
      {"refused-envelope", {"its envelope breaks the contract at /installId", true}},
  };
  // A good read first: a refusal later leaves it in place.
  tree.write_saved("ACC", saved_file(saved_db()));
  ASSERT_TRUE(read_after_settling());
  std::size_t seen = 0;
  for (const saved::SavedFixture& fixture : saved::saved_fixtures()) {
    auto found = expected.find(fixture.name);
    // Fixtures that are not listed above are not part of this test.
    if (found == expected.end()) continue;
    SCOPED_TRACE(fixture.name);
    ++seen;
    // A new capture for each fixture, so a message logged for an earlier one cannot satisfy the
    // check.
    log::Capture log;
    tree.write_saved("ACC", fixture.bytes);
    EXPECT_FALSE(read_after_settling());
    const std::string folder = "_retail_";
    EXPECT_TRUE(
        log.contains(Level::Warn, kLogTarget,
                     "the saved data in " + folder + " ACC could not be read: " + found->second.first));
    EXPECT_EQ(flagged("ACC"), found->second.second);
    // The one read is the good one from the start, which the refusal neither removes nor adds to.
    EXPECT_EQ(reads(), 1u);
  }
  // Guards the loop above: a fixture that was renamed or removed would otherwise be skipped
  // without a failure.
  EXPECT_EQ(seen, expected.size());
  // The game writes it right again: read, and unflagged.
  tree.write_saved("ACC", saved_file(saved_db()) + "\n");
  EXPECT_TRUE(read_after_settling());
  EXPECT_FALSE(flagged("ACC"));
}

TEST_F(ReadStepTest, SavedDataTooLargeToReadIsLoggedAndFlagged) {
  std::string bytes = "TessaryKeepmarkDB = {";
  while (bytes.size() < 3 * saved::kLeastReadBudget / saved::kReadBudgetMultiple) bytes += "{1},";
  tree.write_saved("ACC", bytes + "}\n");
  log::Capture log;
  EXPECT_FALSE(read_after_settling());
  EXPECT_TRUE(
      log.contains(Level::Warn, kLogTarget,
                   "the saved data in _retail_ ACC could not be read: the saved data is too large to read"));
  EXPECT_TRUE(flagged("ACC"));
  EXPECT_EQ(reads(), 0u);
}

TEST_F(ReadStepTest, AReadKeepsTheAccountsCharactersAndItsDigest) {
  auto db = saved_db();
  // The file now holds one more character, but the account's folder is given only "ayla".
  db["characters"][std::string(saved::kBrannoc)] = saved::character_record(saved::kBrannoc, "Brannoc");
  const std::string bytes = saved_file(db);
  tree.write_saved("ACC", bytes);
  tree.character("ACC", "ayla");
  ASSERT_TRUE(read_after_settling());
  // Held to the end of the test, because the reference below points into the locked state.
  auto state = tree.engine->state().lock();
  const SavedRead& read = state->reads.at(game::path_key(tree.saved_path("ACC")));
  EXPECT_EQ(read.digest, platform::sha256_hex(bytes));
  // The saved content keeps both characters, while the merged one keeps only the one that the
  // account has a folder for.
  EXPECT_EQ(read.saved->characters.size(), 2u);
  EXPECT_EQ(read.merged->characters.size(), 1u);
  EXPECT_EQ(read.characters, (game::AccountCharacters{"ayla"}));
  EXPECT_EQ(read.file, tree.saved("ACC"));
  // Once read, the file is no longer waiting, so it is not due again until it changes.
  EXPECT_FALSE(state->watched.at(game::path_key(tree.saved_path("ACC"))).pending);
}

TEST_F(ReadStepTest, UnitsLeftOutAreLoggedWithTheAddonsVersion) {
  auto db = saved_db();
  // A number where the name belongs breaks this one record. It is left out and the rest of the
  // file is still read.
  db["characters"][std::string(saved::kBrannoc)] = nlohmann::ordered_json{{"name", 5}};
  db["addonVersion"] = "1.4 beta";
  tree.write_saved("ACC", saved_file(db));
  log::Capture log;
  ASSERT_TRUE(read_after_settling());
  EXPECT_TRUE(
      log.contains(Level::Info, kLogTarget,
                   "units left out of the saved data in _retail_ ACC, addon of an unrecognised version: "
                   "1 character"));
}

TEST_F(ReadStepTest, AFileThatCannotBeReadIsFlaggedOnlyWhileItHoldsBytes) {
  // Empty: never answered, unflagged; a file past the cap: flagged, logged.
  tree.write_saved("ACC", "");
  EXPECT_FALSE(read_after_settling());
  EXPECT_FALSE(flagged("ACC"));
  // All 10 pauses were used, so the file was looked at to the end before the step gave up on it.
  EXPECT_EQ(tree.sleeper.pauses.size(), 10u);

  log::Capture log;
  // One byte over the cap, made by resizing so that the test need not build that much content in
  // memory.
  fs::resize_file(tree.saved_path("ACC"), kReadCap + 1);
  tree.touch(tree.saved_path("ACC"));
  EXPECT_FALSE(read_after_settling());
  EXPECT_TRUE(flagged("ACC"));
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget,
                           "the saved data in _retail_ ACC could not be read: it is larger than 256 MiB"));
  // What was not read is not backed up either.
  EXPECT_EQ(copies("ACC"), 0u);
}

TEST_F(ReadStepTest, TheFirstReadMarksAccountsReadOnceAndRecordsTheSyncedPath) {
  const fs::path config = tree.engine->settings_path();
  tree.write_saved("ACC", saved_file(saved_db()));
  ASSERT_TRUE(read_after_settling());
  platform::disk::SystemDisk disk;
  settings::Settings kept = settings::load(disk, config);
  EXPECT_TRUE(kept.accounts_read);
  // The key is the install id that saved_db() carries.
  EXPECT_EQ(kept.synced_paths.at("q3V9xK2mP0aZr7Tb"), tree.saved_path("ACC"));
  const auto before = fs::last_write_time(config);
  // The inode is compared as well as the time: a file replaced by a rename gets another inode,
  // even if both writes fall within one tick of the file system's clock.
  const auto inode = disk.identity(config)->inode;

  // New bytes, so the step does read the file again, yet neither setting changes and there is
  // nothing to write.
  tree.write_saved("ACC", saved_file(saved_db()) + "\n");
  ASSERT_TRUE(read_after_settling());
  EXPECT_EQ(disk.identity(config)->inode, inode) << "config.json was written again";
  EXPECT_EQ(fs::last_write_time(config), before);
}

TEST_F(ReadStepTest, TwoDueFilesAreReadInScanOrderAndOneFailingSparesTheOther) {
  // A number instead of a table, which is refused. The step still returns true because of B.
  tree.write_saved("A", "TessaryKeepmarkDB = 5\n");
  tree.write_saved("B", saved_file(saved_db()));
  EXPECT_TRUE(read_after_settling());
  EXPECT_TRUE(flagged("A"));
  EXPECT_EQ(reads(), 1u);
}

// Backups that fail are owed: the next read copies the content even when its
// bytes are unchanged, and parses nothing.
struct FaultyParts {
  FaultyFileSystem files;
  test::ManualClock clock;
};

// FaultyParts comes first among the bases so that the file system and the clock exist before the
// disk built on them is handed to ReadStepTest. They also outlive it, as bases are destroyed in
// reverse order.
class ReadStepBackupTest : protected FaultyParts, public ReadStepTest {
 protected:
  // The budget is 65536 bytes, small enough for a test to exceed with one file.
  ReadStepBackupTest() : ReadStepTest(std::make_shared<SystemDisk>(files, clock), 64 * 1024) {}
};

TEST_F(ReadStepBackupTest, AFailedBackupIsMadeAtTheNextReadOfTheSameBytes) {
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    // Refuses only writes below the backups folder, so reading the saved file and writing the
    // settings still work.
    if (call.op == FsOp::Write && call.path.string().find("/backups/") != std::string::npos) return ENOSPC;
    return std::nullopt;
  });
  const std::string bytes = saved_file(saved_db());
  log::Capture log;
  tree.write_saved("ACC", bytes);
  EXPECT_TRUE(read_after_settling()) << "the content is kept all the same";
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget, "a backup of ACC could not be written: "));
  EXPECT_EQ(copies("ACC"), 0u);

  // An empty function takes the fault away.
  files.set_fault({});
  // A touch makes the file due again without changing its bytes, which is what sets a backup owed
  // apart from a new read.
  tree.touch(tree.saved_path("ACC"));
  EXPECT_FALSE(read_after_settling()) << "unchanged bytes are not read again";
  EXPECT_EQ(copies("ACC"), 1u);
  tree.touch(tree.saved_path("ACC"));
  EXPECT_FALSE(read_after_settling());
  // The copy is no longer owed, so a further touch does not make a second one.
  EXPECT_EQ(copies("ACC"), 1u);
}

TEST_F(ReadStepBackupTest, ACopyRefusedForItsSizeIsNotTriedAgainOnTheSameBytes) {
  auto db = saved_db();
  db["addonVersion"] = std::string(1, '1');
  // The padding alone is 71,680 bytes, over the budget of 65,536. It sits in another variable, so
  // the addon's own table stays valid and is read.
  std::string bytes = saved_file(db) + "\nOtherAddonDB = \"" + std::string(70 * 1024, 'x') + "\"\n";
  log::Capture log;
  tree.write_saved("ACC", bytes);
  EXPECT_TRUE(read_after_settling());
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget,
                           "a backup of ACC could not be written: it is larger than the 65536 bytes"));
  tree.touch(tree.saved_path("ACC"));
  // Marks where the recorded calls end now, so that only those made by the next step are looked
  // at.
  const std::size_t writes_before = files.calls().size();
  EXPECT_FALSE(read_after_settling());
  std::size_t backup_calls = 0;
  const auto calls = files.calls();
  for (std::size_t i = writes_before; i < calls.size(); ++i) {
    // Adds 1 for each call on a path with "/backups" in it. Without a closing slash the match
    // includes calls on the folder itself, so even an attempt to prepare a copy would count.
    backup_calls += calls[i].path.string().find("/backups") != std::string::npos;
  }
  EXPECT_EQ(backup_calls, 0u);
}

// What the Status page joins to the accounts: every file that cannot be used,
// with its reason, also when an earlier read of it still stands.
std::vector<std::pair<std::string, std::string>> unusable_in_view(SyncTree& tree) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& file : installs_view(*tree.engine).unreadable)
    out.emplace_back(file.file.account, std::string(unusable_name(file.why)));
  return out;
}

using Named = std::vector<std::pair<std::string, std::string>>;

TEST_F(ReadStepTest, ARefusedSchemaAfterAGoodReadIsNamedInTheInstallsView) {
  tree.write_saved("ACC", saved_file(saved_db()));
  ASSERT_TRUE(read_after_settling());
  EXPECT_EQ(unusable_in_view(tree), Named{});
  const auto view = installs_view(*tree.engine);
  ASSERT_EQ(view.installs.size(), 1u);

  auto newer = saved_db();
  // The data is otherwise what was read a moment ago, so the schema number is the only cause for
  // refusal.
  newer["schema"] = 2;
  tree.write_saved("ACC", saved_file(newer));
  EXPECT_FALSE(read_after_settling());
  // The last good read stays listed, and the refusal beside it.
  EXPECT_EQ(installs_view(*tree.engine).installs.size(), 1u);
  EXPECT_EQ(unusable_in_view(tree), (Named{{"ACC", "newerSchema"}}));
  // The JSON must name the same reason as the view, and give the path as found on disk.
  const nlohmann::ordered_json json = to_json(installs_view(*tree.engine));
  ASSERT_EQ(json["unreadable"].size(), 1u);
  EXPECT_EQ(json["unreadable"][0]["reason"], "newerSchema");
  EXPECT_EQ(json["unreadable"][0]["account"], "ACC");
  EXPECT_EQ(json["unreadable"][0]["path"], tree.saved_path("ACC").string());

  // The game saves in the schema this version reads again.
  tree.write_saved("ACC", saved_file(saved_db()) + "\n");
  EXPECT_TRUE(read_after_settling());
  EXPECT_EQ(unusable_in_view(tree), Named{});
}

TEST_F(ReadStepBackupTest, AFileThatCannotBeOpenedIsNamedInTheViewAndLoggedOncePerCause) {
  tree.write_saved("ACC", saved_file(saved_db()));
  ASSERT_TRUE(read_after_settling());
  // The fault below holds this by reference, so a new value here changes the error without setting
  // the fault again.
  int refusal = EACCES;
  files.set_fault([&](const FsCall& call) -> std::optional<int> {
    // Matches the saved file by its name, so opening files with other names, such as the settings,
    // goes through.
    if (call.op == FsOp::Open && call.path.filename() == "TessaryKeepmark.lua") return refusal;
    return std::nullopt;
  });
  log::Capture log;
  // Two rounds with the same cause: the view names it both times, but the log must gain only one
  // line.
  for (int round = 0; round < 2; ++round) {
    tree.touch(tree.saved_path("ACC"));
    EXPECT_FALSE(read_after_settling());
    EXPECT_EQ(unusable_in_view(tree), (Named{{"ACC", "noAccess"}}));
  }
  refusal = EIO;
  tree.touch(tree.saved_path("ACC"));
  EXPECT_FALSE(read_after_settling());
  EXPECT_EQ(unusable_in_view(tree), (Named{{"ACC", "cannotRead"}}));
  std::vector<std::string> opened;
  for (const auto& entry : log.entries())
    if (entry.message.find("could not be opened") != std::string::npos) opened.push_back(entry.message);
  // Three failed steps give two lines: EACCES once for both rounds, then EIO because the cause has
  // changed.
  EXPECT_EQ(opened, (std::vector<std::string>{
                        "the saved data in _retail_ ACC could not be opened: Permission denied (os error 13)",
                        "the saved data in _retail_ ACC could not be opened: Input/output error (os error 5)",
                    }));

  // Readable again with the same bytes: it stands as that content did.
  files.set_fault({});
  tree.touch(tree.saved_path("ACC"));
  EXPECT_FALSE(read_after_settling()) << "unchanged bytes are not read again";
  EXPECT_EQ(unusable_in_view(tree), Named{});
}

}  // namespace
}  // namespace tessary::sync
