#include "sync/state/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/log.h"
#include "settings/settings.h"
#include "support/saved_fixtures.h"
#include "support/sync_engine_fixture.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using saved::saved_db;
using saved::saved_file;
using test::SyncTree;

class SyncPassTest : public ::testing::Test {
 protected:
  std::string key(const std::string& account) { return game::path_key(tree.saved_path(account)); }
  bool has_read(const std::string& account) {
    return tree.engine->state().lock()->reads.contains(key(account));
  }
  std::optional<Instant> last_scan() { return tree.engine->state().lock()->last_scan; }
  std::size_t copies(const std::string& account) {
    return backups::list(*tree.disk, backups::folder_of(tree.engine->backups(), tree.saved(account))).size();
  }
  // Passes as the thread runs them, each after the pause the last answered;
  // answers the pauses.
  std::vector<std::chrono::seconds> passes(int count) {
    std::vector<std::chrono::seconds> pauses;
    for (int i = 0; i < count; ++i) {
      pauses.push_back(tree.pass());
      tree.now += pauses.back();
    }
    return pauses;
  }

  SyncTree tree;
};

TEST_F(SyncPassTest, NoFolderChosenMeansNoAddonDataToldOnce) {
  tree.folders->set({});
  EXPECT_FALSE(no_addon_data(*tree.engine));
  EXPECT_THAT(passes(3), ::testing::ElementsAre(5s, 5s, 5s));
  EXPECT_TRUE(no_addon_data(*tree.engine));
  EXPECT_EQ(tree.notified, 1);
}

TEST_F(SyncPassTest, ANewFileIsReadTwoSecondsAfterItsLastChangeThenTold) {
  tree.write_saved("ACC", saved_file(saved_db()));
  // Seen by the first pass; passes 1 s apart while it settles; read by the
  // pass 2 s after it was seen, and told then.
  EXPECT_THAT(passes(2), ::testing::ElementsAre(1s, 1s));
  EXPECT_FALSE(has_read("ACC"));
  EXPECT_EQ(tree.notified, 0);
  EXPECT_EQ(tree.pass(), 5s);
  EXPECT_TRUE(has_read("ACC"));
  EXPECT_EQ(tree.notified, 1);
  EXPECT_FALSE(no_addon_data(*tree.engine));
  EXPECT_EQ(copies("ACC"), 1u);

  // A change seen while settling moves the read on.
  tree.now += 5s;
  tree.write_saved("ACC", saved_file(saved_db()) + "\n");
  tree.pass();
  tree.now += 1s;
  tree.touch(tree.saved_path("ACC"));
  tree.pass();
  tree.now += 1s;
  EXPECT_EQ(tree.pass(), 1s) << "its last change is 1 s old";
  tree.now += 1s;
  EXPECT_EQ(tree.pass(), 5s);
  EXPECT_EQ(tree.notified, 2);
}

// A refusal keeps the last good read, so nothing else the screens read
// changes: the refusal itself is told, and so is its end.
TEST_F(SyncPassTest, ARefusalAfterAGoodReadAndItsEndAreTold) {
  tree.write_saved("ACC", saved_file(saved_db()));
  passes(4);
  ASSERT_EQ(tree.notified, 1);
  auto newer = saved_db();
  newer["schema"] = 2;
  tree.write_saved("ACC", saved_file(newer));
  passes(4);
  EXPECT_EQ(tree.notified, 2);
  EXPECT_TRUE(has_read("ACC"));
  passes(2);
  EXPECT_EQ(tree.notified, 2) << "told once";
  tree.write_saved("ACC", saved_file(saved_db()) + "\n");
  passes(4);
  EXPECT_EQ(tree.notified, 3);
}

TEST_F(SyncPassTest, TheScanRunsEveryFiveMinutesAndAtOnceWhenTheFoldersChange) {
  tree.pass();
  const Instant first = *last_scan();
  struct Step {
    std::chrono::seconds after;
    bool change_folders;
    bool scanned;
  };
  for (const Step& step : std::vector<Step>{{299s, false, false}, {300s, false, true}, {301s, true, true}}) {
    tree.now = first + step.after;
    if (step.change_folders) tree.folders->set({tree.retail, tree.dir / "Other"});
    tree.pass();
    EXPECT_EQ(*last_scan() == tree.now, step.scanned) << step.after.count();
  }
}

TEST_F(SyncPassTest, ASignInOrOutIsToldWithinOnePass) {
  tree.pass();
  const int before = tree.notified;
  tree.now += 5s;
  tree.pass();
  EXPECT_EQ(tree.notified, before);
  tree.probe->set("uid-1");
  tree.now += 5s;
  tree.pass();
  EXPECT_EQ(tree.notified, before + 1);
  tree.probe->set("uid-2");
  tree.now += 5s;
  tree.pass();
  tree.probe->set(std::nullopt);
  tree.now += 5s;
  tree.pass();
  EXPECT_EQ(tree.notified, before + 3);
}

TEST_F(SyncPassTest, IdenticalBytesCostNoBackupParseOrNotice) {
  tree.write_saved("ACC", saved_file(saved_db()));
  passes(4);
  ASSERT_EQ(tree.notified, 1);
  SavedDataPtr before = tree.engine->state().lock()->reads.at(key("ACC")).saved;
  tree.touch(tree.saved_path("ACC"));
  passes(4);
  EXPECT_EQ(tree.notified, 1);
  EXPECT_EQ(copies("ACC"), 1u);
  EXPECT_EQ(tree.engine->state().lock()->reads.at(key("ACC")).saved, before) << "parsed again";
}

// A deleted file's read goes at the next scan (its account folder is still
// listed), with its digest, so the same bytes written back are read again.
TEST_F(SyncPassTest, ADeletedFileLosesItsReadAndComesBackWithTheSameBytes) {
  const std::string bytes = saved_file(saved_db());
  tree.write_saved("ACC", bytes);
  passes(4);
  ASSERT_TRUE(has_read("ACC"));
  const int told = tree.notified;

  fs::remove(tree.saved_path("ACC"));
  tree.now += 300s;
  tree.pass();
  EXPECT_FALSE(has_read("ACC"));
  {
    auto state = tree.engine->state().lock();
    auto watched = state->watched.find(key("ACC"));
    EXPECT_TRUE(watched == state->watched.end() || !watched->second.digest) << "its digest stayed";
  }
  EXPECT_EQ(tree.notified, told + 1);
  EXPECT_EQ(tree.engine->state().lock()->found.size(), 1u) << "its account is still listed";

  tree.write_saved("ACC", bytes);
  passes(4);
  EXPECT_TRUE(has_read("ACC"));
  // Told when it was seen (there is addon data again) and when it was read.
  EXPECT_EQ(tree.notified, told + 3);
}

TEST_F(SyncPassTest, AFolderNoLongerChosenTakesItsReadsAndTellsTheScreens) {
  tree.write_saved("ACC", saved_file(saved_db()));
  passes(4);
  const int told = tree.notified;
  tree.folders->set({});
  tree.pass();
  EXPECT_FALSE(has_read("ACC"));
  EXPECT_TRUE(no_addon_data(*tree.engine));
  EXPECT_EQ(tree.notified, told + 1);
}

TEST_F(SyncPassTest, ChangedCharacterFoldersReMergeAtTheNextScan) {
  auto db = saved_db();
  db["characters"][std::string(saved::kBrannoc)] = saved::character_record(saved::kBrannoc, "Brannoc");
  tree.write_saved("ACC", saved_file(db));
  tree.character("ACC", "ayla");
  passes(4);
  const int told = tree.notified;
  EXPECT_EQ(tree.engine->state().lock()->reads.at(key("ACC")).merged->characters.size(), 1u);

  tree.character("ACC", "unrelated");
  tree.now += 300s;
  tree.pass();
  EXPECT_EQ(tree.notified, told) << "the merge keeps the same characters";
  tree.character("ACC", "brannoc");
  tree.now += 300s;
  tree.pass();
  EXPECT_EQ(tree.notified, told + 1);
  EXPECT_EQ(tree.engine->state().lock()->reads.at(key("ACC")).merged->characters.size(), 2u);
}

// Sync now's look: the next pass scans and stats at once, and the look ends
// only when what that stat pass found changed has been read.
TEST_F(SyncPassTest, ALookEndsOnceTheFilesItFoundChangedHaveBeenRead) {
  tree.write_saved("ACC", saved_file(saved_db()));
  passes(4);
  ASSERT_TRUE(has_read("ACC"));
  int looked = 0;
  auto count = [&looked](bool) { ++looked; };

  // Nothing changed: the first pass ends it.
  tree.now += 1s;
  request_look(*tree.engine, count);
  tree.pass();
  EXPECT_EQ(looked, 1);

  // A new account and a changed file, 1 s after the last stat and long
  // before the next scan: both wait for their settle, then the look ends.
  tree.now += 1s;
  tree.write_saved("NEW", saved_file(saved_db()));
  tree.write_saved("ACC", saved_file(saved_db()) + "\n");
  request_look(*tree.engine, count);
  EXPECT_EQ(tree.pass(), 1s);
  EXPECT_EQ(looked, 1);
  tree.now += 1s;
  tree.pass();
  EXPECT_EQ(looked, 1);
  tree.now += 1s;
  tree.pass();
  EXPECT_EQ(looked, 2);
  EXPECT_TRUE(has_read("NEW"));

  // A waiter withdrawn is not called.
  const std::uint64_t id = request_look(*tree.engine, count);
  forget_look(*tree.engine, id);
  tree.pass();
  EXPECT_EQ(looked, 2);
  EXPECT_EQ(tree.engine->state().lock()->look_waiters.size(), 0u);
}

// The thread's rest ends when a look is asked, and not before.
TEST_F(SyncPassTest, TheRestBetweenPassesEndsWhenALookIsAsked) {
  const auto before = std::chrono::steady_clock::now();
  rest(*tree.engine, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  std::thread asker([&] {
    std::this_thread::sleep_for(50ms);
    request_look(*tree.engine, [](bool) {});
  });
  const auto resting = std::chrono::steady_clock::now();
  rest(*tree.engine, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - resting, 10s);
  asker.join();
  // Asked and not yet taken up by a pass: no rest at all.
  rest(*tree.engine, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - resting, 20s);
}

TEST(SyncedPathsTest, OnlyAnInstallReadAtOnePathWhoseRecordedPathIsGone) {
  auto data = [](std::string id) {
    auto saved = std::make_shared<saved::SavedData>();
    saved->install_id = std::move(id);
    return SavedDataPtr(saved);
  };
  auto read = [&](std::string id, fs::path path) {
    return SavedRead{{"/wow", "A", path}, "", data(id), data(id), {}};
  };
  const std::map<std::string, SavedRead> reads = {
      {"1", read("one", "/wow/a")},   {"2", read("two", "/wow/b")},  {"3", read("two", "/wow/c")},
      {"4", read("three", "/wow/d")}, {"5", read("four", "/wow/e")}, {"6", read("five", "/wow/f")}};
  const std::vector<SavedFile> found = {{"/wow", "A", "/wow/a"}, {"/wow", "X", "/wow/x"}};
  const game::PathByKey synced = {{"three", "/WOW/D/"}, {"four", "/wow/x"}, {"five", "/wow/gone"}};
  EXPECT_EQ(synced_path_updates(reads, found, synced),
            (game::PathByKey{{"five", "/wow/f"}, {"one", "/wow/a"}}));
}

}  // namespace
}  // namespace tessary::sync
