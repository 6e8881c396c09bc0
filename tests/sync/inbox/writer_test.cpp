// Writing the data addon into temporary game folders, with file faults played
// through the disk's file-system seam.

#include "sync/inbox/writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/log.h"
#include "support/inbox_fixture.h"
#include "support/log_print.h"
#include "support/sync_engine_fixture.h"
#include "sync/inbox/inbox_file.h"

namespace tessary::sync::inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FsCall;
using test::FsOp;
using test::kUnixNow;

constexpr auto kDatasets =
    R"({"mains": {"version": 1, "generatedAt": 1700000000, "members": []}, "roster": [1, 2]})";

const Ack kAck{"abc12345", 42, "loot:0123456789abcdef"};

fs::file_time_type an_hour_ago() { return fs::file_time_type::clock::now() - 1h; }

class DataAddonWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.install_addon();
    tree.targets = {tree.target("_retail_", {kAck})};
  }
  // The text the writer makes for the target with this stamp.
  std::string rendered(std::int64_t generated_at) {
    auto state = tree.inbox->state().lock();
    return inbox_file::render(tree.targets[0].acks, state->data->datasets, generated_at).text;
  }
  // A Data.lua and .toc already in the folder, an hour old.
  void lay_down(const std::string& data_lua, const std::string& toc) {
    test::write_file(tree.addon_folder() / "Data.lua", data_lua);
    test::write_file(tree.addon_folder() / "TessaryKeepmark_Data.toc", toc);
    fs::last_write_time(tree.addon_folder() / "Data.lua", an_hour_ago());
    fs::last_write_time(tree.addon_folder() / "TessaryKeepmark_Data.toc", an_hour_ago());
  }
  std::string toc() const { return toc_text("## Interface: 110002"); }

  test::InboxTree tree;
  log::Capture capture;
};

TEST(DataAddonTocTest, TheTableOfContentsIsTheInterfaceLineThenTheFixedLines) {
  EXPECT_EQ(
      toc_text("## Interface: 110002"),
      "## Interface: 110002\n"
      "## Title: Tessary Keepmark Data\n"
      "## Notes: Data synced from the Tessary app by the Tessary desktop app. Written by the desktop app; "
      "do not edit.\n"
      "## Author: Tessary\n"
      "## LoadOnDemand: 1\n"
      "## Dependencies: TessaryKeepmark\n"
      "\n"
      "Data.lua\n");
}

TEST(DataAddonTocTest, WriteErrorsClassifyByTheirKind) {
  const struct {
    IoErrorKind kind;
    std::optional<InboxTrouble> trouble;
  } cases[] = {
      {IoErrorKind::ReadOnly, InboxTrouble::ReadOnly},
      {IoErrorKind::Busy, InboxTrouble::Held},
      {IoErrorKind::PermissionDenied, InboxTrouble::NoAccess},
      {IoErrorKind::NotFound, std::nullopt},
      {IoErrorKind::Other, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_write_error(IoError{c.kind, "x", {}}), c.trouble) << static_cast<int>(c.kind);
  }
  EXPECT_EQ(classify_write_error(IoError::from_errno(EBUSY)), InboxTrouble::Held);
  EXPECT_EQ(classify_write_error(IoError::from_errno(ETXTBSY)), InboxTrouble::Held);
  EXPECT_EQ(classify_write_error(IoError::from_errno(EACCES)), InboxTrouble::NoAccess);
  EXPECT_EQ(classify_write_error(IoError::from_errno(EPERM)), InboxTrouble::NoAccess);
}

TEST_F(DataAddonWriterTest, AFolderWithoutTheAddonGetsANoticeAndNoFilesUntilTheAddonComes) {
  test::InboxTree bare;  // no addon installed
  bare.give_data(kDatasets);
  bare.targets = {bare.target()};
  const test::InboxTree::Instant now{100h};
  bare.write({0}, now);
  EXPECT_FALSE(fs::exists(bare.addon_folder()));
  ASSERT_TRUE(bare.notice());
  EXPECT_EQ(bare.notice()->kind, InboxTrouble::NotInstalled);
  EXPECT_EQ(bare.notice()->folder, "_retail_");
  EXPECT_EQ(bare.notice()->path, game::path_text(bare.game()));
  EXPECT_EQ(bare.inbox->state().lock()->retry_at.at(bare.targets[0].key), now + 60s);
  EXPECT_TRUE(test::logged_lines(capture).empty());

  bare.install_addon();
  mark_stale(*bare.inbox);
  test::FixedFolders chosen({bare.game()});
  refresh_folders(*bare.inbox, chosen, now + 5s);
  EXPECT_FALSE(bare.notice());
  EXPECT_EQ(bare.inbox->state().lock()->retry_at.at(bare.targets[0].key), now + 5s);
  EXPECT_TRUE(should_write(*bare.inbox->state().lock(), bare.targets[0], now + 5s, false));
  bare.write({0}, now + 5s);
  EXPECT_NE(bare.data_lua().find("generatedAt = 1699999940,"), std::string::npos);
  EXPECT_EQ(test::read_file(bare.addon_folder() / "TessaryKeepmark_Data.toc"), toc());
}

TEST_F(DataAddonWriterTest, AFreshStampOfTheSameDataLeavesTheFolderUntouchedAStaleOneIsRewritten) {
  const struct {
    const char* name;
    std::int64_t stamp;
    int format;
    bool untouched;
  } cases[] = {
      {"2 h old, same data", kUnixNow - 2 * 3600, 2, true}, {"ahead of the clock", kUnixNow + 600, 2, true},
      {"5 h 59 min 59 s old", kUnixNow - 21599, 2, true},   {"6 h old", kUnixNow - 21600, 2, false},
      {"7 h old", kUnixNow - 7 * 3600, 2, false},           {"format 1", kUnixNow - 2 * 3600, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tree.give_data(kDatasets, kUnixNow - 60);
    std::string existing = rendered(c.stamp);
    if (c.format != 2) existing.replace(existing.find("format = 2,"), 11, "format = 1,");
    lay_down(existing, toc());
    const auto data_time = fs::last_write_time(tree.addon_folder() / "Data.lua");
    const auto toc_time = fs::last_write_time(tree.addon_folder() / "TessaryKeepmark_Data.toc");

    tree.write({0});
    EXPECT_FALSE(tree.notice());
    if (c.untouched) {
      EXPECT_EQ(tree.data_lua(), existing);
      EXPECT_EQ(fs::last_write_time(tree.addon_folder() / "Data.lua"), data_time);
    } else {
      EXPECT_EQ(tree.data_lua(), rendered(kUnixNow - 60));
    }
    // An equal table of contents is never rewritten.
    EXPECT_EQ(fs::last_write_time(tree.addon_folder() / "TessaryKeepmark_Data.toc"), toc_time);
  }
}

TEST_F(DataAddonWriterTest, OtherAcksAreWrittenAndAWrongTocIsReplacedWhileAnUpToDateFileLeavesAMissingToc) {
  tree.give_data(kDatasets);
  // Up to date, but no .toc: nothing is touched, not even to add it.
  test::write_file(tree.addon_folder() / "Data.lua", rendered(kUnixNow - 60));
  tree.write({0});
  EXPECT_FALSE(fs::exists(tree.addon_folder() / "TessaryKeepmark_Data.toc"));
  EXPECT_EQ(tree.inbox->state().lock()->written_acks.at(tree.targets[0].key).size(), 1u);

  // Another seq: written, and the wrong .toc with it.
  tree.targets[0].acks[0].seq = 43;
  test::write_file(tree.addon_folder() / "TessaryKeepmark_Data.toc", "## Interface: 1\n");
  tree.write({0});
  EXPECT_NE(tree.data_lua().find("seq = 43,"), std::string::npos);
  EXPECT_EQ(test::read_file(tree.addon_folder() / "TessaryKeepmark_Data.toc"), toc());
  EXPECT_EQ(tree.inbox->state().lock()->written_acks.at(tree.targets[0].key)[0].seq, 43);
}

TEST_F(DataAddonWriterTest, AReadOnlyDataLuaIsLeftAloneUntilSyncNow) {
  tree.give_data(kDatasets);
  lay_down("-- old\n", toc());
  fs::permissions(tree.addon_folder() / "Data.lua", fs::perms::owner_read | fs::perms::group_read);
  const test::InboxTree::Instant now{100h};
  tree.write({0}, now);
  EXPECT_EQ(tree.data_lua(), "-- old\n");
  ASSERT_TRUE(tree.notice());
  EXPECT_EQ(tree.notice()->kind, InboxTrouble::ReadOnly);
  EXPECT_EQ(
      test::logged_lines(capture),
      std::vector<std::string>{"[WARN][tessary_lib::sync::inbox] the guild's data could not be written in "
                               "_retail_: ReadOnly"});
  auto state = tree.inbox->state().lock();
  EXPECT_FALSE(state->retry_at.contains(tree.targets[0].key));
  tree.targets[0].acks[0].seq = 50;  // even other acks wait
  EXPECT_FALSE(should_write(*state, tree.targets[0], now + 1h, false));
  EXPECT_TRUE(should_write(*state, tree.targets[0], now + 1h, true));
}

TEST_F(DataAddonWriterTest, TroubleFromTheFileSystemIsNamedAndRetriedByItsKind) {
  const struct {
    const char* name;
    FsOp op;
    const char* file;  // in the data addon folder; empty: the folder itself
    int code;
    std::optional<InboxTrouble> kind;
    bool retried;
  } cases[] = {
      {"the folder refused", FsOp::Mkdir, "", EACCES, InboxTrouble::NoAccess, false},
      {"Data.lua busy", FsOp::Rename, "Data.lua", EBUSY, InboxTrouble::Held, true},
      {"the .toc busy", FsOp::Rename, "TessaryKeepmark_Data.toc", ETXTBSY, InboxTrouble::Held, true},
      {"Data.lua refused", FsOp::Rename, "Data.lua", EACCES, InboxTrouble::NoAccess, false},
      {"the disk full", FsOp::Write, "", ENOSPC, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::InboxTree t;
    t.install_addon();
    t.give_data(kDatasets);
    t.targets = {t.target()};
    const fs::path addon = t.addon_folder();
    const std::string file = c.file;
    t.files.set_fault([&](const FsCall& call) -> std::optional<int> {
      if (call.op != c.op) return std::nullopt;
      if (c.op == FsOp::Mkdir) return call.path == addon ? std::optional(c.code) : std::nullopt;
      if (c.op == FsOp::Rename) return call.to == addon / file ? std::optional(c.code) : std::nullopt;
      return call.path.parent_path() == addon ? std::optional(c.code) : std::nullopt;
    });
    log::Capture lines;
    const test::InboxTree::Instant now{100h};
    t.write({0}, now);
    EXPECT_FALSE(fs::exists(addon / "Data.lua"));
    auto state = t.inbox->state().lock();
    const std::string& key = t.targets[0].key;
    if (c.kind) {
      ASSERT_TRUE(state->notices.contains(key));
      EXPECT_EQ(state->notices.at(key).kind, *c.kind);
      EXPECT_EQ(test::logged_lines(lines),
                std::vector<std::string>{
                    "[WARN][tessary_lib::sync::inbox] the guild's data could not be written in "
                    "_retail_: " +
                    std::string(trouble_name(*c.kind))});
    } else {
      EXPECT_FALSE(state->notices.contains(key));
      ASSERT_EQ(test::logged_lines(lines).size(), 1u);
      EXPECT_NE(test::logged_lines(lines)[0].find("could not be written in _retail_: "), std::string::npos);
    }
    EXPECT_EQ(state->retry_at.contains(key), c.retried);
    if (c.retried) {
      EXPECT_FALSE(should_write(*state, t.targets[0], now + 59s, false));
      EXPECT_TRUE(should_write(*state, t.targets[0], now + 60s, false));
    }
    EXPECT_FALSE(state->written_acks.contains(key));
  }
}

TEST_F(DataAddonWriterTest, LeftoverTemporaryFilesGoAfterTenMinutesOnASuccessfulWrite) {
  tree.give_data(kDatasets);
  const fs::path old_tmp = tree.addon_folder() / ".Data.lua.4242-1.tmp";
  const fs::path young_tmp = tree.addon_folder() / ".Data.lua.4242-2.tmp";
  const fs::path other = tree.addon_folder() / "notes.tmp";
  for (const fs::path& path : {old_tmp, young_tmp, other}) test::write_file(path, "x");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(old_tmp, now - 20min);
  fs::last_write_time(young_tmp, now - 5min);
  fs::last_write_time(other, now - 20min);
  tree.write({0});
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_TRUE(fs::exists(young_tmp));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(tree.addon_folder() / "Data.lua"));
}

TEST_F(DataAddonWriterTest, ASharedFolderGetsNoneOfThePlayersOwnData) {
  tree.give_data(R"({"sims": "SIMS", "notes": "NOTES", "personal": "PERSONAL", "item_sims": "ITEMSIMS",
                     "accolades": {"progress": "PROGRESS", "kept": "KEPT"}, "roster": "ROSTER"})");
  tree.targets = {tree.target("_retail_", {kAck}, true), tree.target("_classic_", {kAck}, false)};
  tree.install_addon("_classic_");
  tree.write({0, 1});
  const std::string shared = tree.data_lua();
  for (const char* gone : {"SIMS", "NOTES", "PERSONAL", "ITEMSIMS", "PROGRESS"}) {
    EXPECT_EQ(shared.find(gone), std::string::npos) << gone;
  }
  EXPECT_NE(shared.find("KEPT"), std::string::npos);
  EXPECT_NE(shared.find("ROSTER"), std::string::npos);
  const std::string own = tree.data_lua("_classic_");
  for (const char* kept : {"SIMS", "NOTES", "PERSONAL", "ITEMSIMS", "PROGRESS", "KEPT"}) {
    EXPECT_NE(own.find(kept), std::string::npos) << kept;
  }
}

TEST_F(DataAddonWriterTest, ALowerCaseAddOnsTreeIsWrittenIntoRatherThanDoubled) {
  test::InboxTree lower;
  lower.install_addon("_retail_", "interface/addons");
  lower.give_data(kDatasets);
  lower.targets = {lower.target()};
  lower.write({0});
  EXPECT_TRUE(fs::exists(lower.addon_folder("_retail_", "interface/addons") / "Data.lua"));
  EXPECT_FALSE(fs::exists(lower.game() / "Interface"));
  EXPECT_EQ(data_addon_path(*lower.disk, lower.game()), lower.addon_folder("_retail_", "interface/addons"));
}

TEST_F(DataAddonWriterTest, WithoutDataAFolderWithTheAddonOnlyLosesItsNotInstalledNotice) {
  test::InboxTree empty;
  empty.targets = {empty.target()};
  empty.inbox->state().lock()->member = "uid-1";
  empty.write({0});
  ASSERT_TRUE(empty.notice());
  EXPECT_EQ(empty.notice()->kind, InboxTrouble::NotInstalled);
  empty.install_addon();
  empty.write({0});
  EXPECT_FALSE(empty.notice());
  EXPECT_FALSE(fs::exists(empty.addon_folder()));
  EXPECT_TRUE(empty.inbox->state().lock()->written_acks.empty());
}

TEST_F(DataAddonWriterTest, DatasetsTheGameCouldNotLoadAreNamedInTheLog) {
  tree.give_data(R"({"roster": "ROSTER"})");
  {
    auto state = tree.inbox->state().lock();
    // More registers than one Lua function has: objects nested 300 deep.
    JsonValue nested = JsonValue(std::int64_t{1});
    for (int i = 0; i < 300; ++i) nested = JsonValue(JsonObject{JsonEntry{"a", std::move(nested)}});
    InboxData data = *state->data;
    data.datasets.push_back(JsonEntry{"towering", std::move(nested)});
    state->data = std::make_shared<const InboxData>(std::move(data));
  }
  tree.write({0});
  EXPECT_NE(tree.data_lua().find("ROSTER"), std::string::npos);
  EXPECT_EQ(tree.data_lua().find("towering"), std::string::npos);
  EXPECT_EQ(
      test::logged_lines(capture),
      std::vector<std::string>{"[WARN][tessary_lib::sync::inbox] the guild's data towering is left out in "
                               "_retail_, since the game could not load it"});
}

}  // namespace
}  // namespace tessary::sync::inbox
