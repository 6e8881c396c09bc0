// The inbox as the uploads hold it: the upload pass runs its step, a change
// of the game folders has the data addon written again, and the uploads'
// report carries its notices.

#include "sync/inbox/port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/inbox_fixture.h"
#include "support/sync_engine_fixture.h"
#include "support/uploads_fixture.h"
#include "sync/upload/pass.h"
#include "sync/upload/report.h"
#include "sync/upload/state.h"
#include "sync/upload/thread.h"

namespace tessary::sync::inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Wired {
  Wired() {
    tree.folders->set({tree.retail, classic});
    tree.probe->set("uid-1");
    uploads = std::make_shared<upload::UploadsState>(upload::UploadsParts{
        .data_folder = tree.dir / "data",
        .sync = tree.engine,
        .api = api,
        .disk = tree.disk,
        .version = "4.5.6",
        .clock = [this] { return now; },
    });
    inbox = std::make_shared<Inbox>(InboxParts{
        .cache_path = tree.dir / "data" / "inbox-cache.json",
        .disk = tree.disk,
        .probe = probe,
    });
    uploads->set_inbox(std::make_shared<InboxPortOver>(inbox, tree.engine));
  }
  void install_addon(const fs::path& folder) {
    test::write_file(folder / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc",
                     "## Interface: 110002\n");
  }
  std::vector<SyncNotice> notices() { return upload::report(*uploads, now).view.notices; }

  test::SyncTree tree;
  fs::path classic = tree.dir / "World of Warcraft" / "_classic_";
  std::shared_ptr<test::FakeApi> api = std::make_shared<test::FakeApi>();
  std::shared_ptr<test::FakeGameProbe> probe = std::make_shared<test::FakeGameProbe>(tree.disk);
  Instant now = Instant{} + 2000h;
  std::shared_ptr<upload::UploadsState> uploads;
  std::shared_ptr<Inbox> inbox;
};

TEST(InboxPortTest, TheUploadPassFetchesWritesAndReportsTheFoldersWithoutTheAddon) {
  Wired w;
  w.install_addon(w.tree.retail);
  upload::pass(*w.uploads, w.now);
  ASSERT_EQ(w.api->count(), 1u);
  EXPECT_EQ(w.api->requests[0].desktop_version, "4.5.6");
  EXPECT_TRUE(fs::exists(w.tree.retail / "Interface" / "AddOns" / "TessaryKeepmark_Data" / "Data.lua"));
  EXPECT_FALSE(fs::exists(w.classic / "Interface"));
  const std::vector<SyncNotice> expected{
      SyncNotice::about_folder(SyncNotice::Kind::InboxNotInstalled, "_classic_", game::path_text(w.classic))};
  EXPECT_EQ(w.notices(), expected);
  EXPECT_FALSE(upload::report(*w.uploads, w.now).data_addon_trouble);  // only waiting for the addon

  // The addon arrives: the folder search asks for the data addon again, and
  // the next pass writes it at once, without fetching.
  w.install_addon(w.classic);
  upload::refresh_inbox(*w.uploads);
  EXPECT_TRUE(w.uploads->fields().lock()->inbox_refresh);
  w.now += 5s;
  upload::pass(*w.uploads, w.now);
  EXPECT_TRUE(fs::exists(w.classic / "Interface" / "AddOns" / "TessaryKeepmark_Data" / "Data.lua"));
  EXPECT_EQ(w.api->count(), 1u);
  EXPECT_TRUE(w.notices().empty());
}

TEST(InboxPortTest, AnInvalidAnswerIsReportedWithWhetherTheGameHoldsEarlierData) {
  Wired w;
  w.tree.folders->set({w.tree.retail});
  w.install_addon(w.tree.retail);
  w.api->answers.push_back(auth::ApiAnswer{"", R"({"generatedAt": 5, "datasets": {}})", std::nullopt, 200});
  upload::pass(*w.uploads, w.now);
  SyncNotice invalid = SyncNotice::general(SyncNotice::Kind::InboxInvalid);
  invalid.previous = false;
  EXPECT_EQ(w.notices(), std::vector<SyncNotice>{invalid});
  // Another member sees none of it.
  w.tree.probe->set("uid-2");
  w.now += 1s;
  upload::pass(*w.uploads, w.now);
  EXPECT_TRUE(notices(*w.inbox, "uid-1").empty());
}

TEST(InboxPortTest, TwoRefreshesDuringOneWaitMakeOneEarlyPass) {
  Wired w;
  upload::pass(*w.uploads, w.now);  // the first pass: the folders are settled
  upload::refresh_inbox(*w.uploads);
  upload::refresh_inbox(*w.uploads);
  auto started = std::chrono::steady_clock::now();
  upload::idle_wait(*w.uploads, 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  upload::pass(*w.uploads, w.now + 1s);
  started = std::chrono::steady_clock::now();
  upload::idle_wait(*w.uploads, 300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

TEST(InboxPortSettingsTest, ASignedInPassOverTheRealInboxOpensTheSettingsFileOnce) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  test::UploadsFixture up(false, std::make_shared<platform::disk::SystemDisk>(files, clock));
  up.synced({{"i1", test::kRetail, "ONE"}, {"i2", test::kRetail, "TWO"}});
  up.uploads->set_inbox(
      std::make_shared<InboxPortOver>(std::make_shared<Inbox>(InboxParts{
                                          .cache_path = up.tree.dir / "data" / "inbox-cache.json",
                                          .disk = up.tree.disk,
                                          .probe = std::make_shared<test::FakeGameProbe>(up.tree.disk),
                                      }),
                                      up.tree.engine));
  const fs::path config = up.tree.engine->settings_path();
  platform::work::WorkGate gate;
  const upload::ThreadSide side{.gate = &gate};
  auto opens_in_step = [&] {
    const long before = files.opens_of(config);
    upload::thread_step(*up.uploads, side);
    return files.opens_of(config) - before;
  };

  up.rounds = {round::outcome::Done{}, round::outcome::Done{}};
  up.api->push(auth::ApiAnswer{"", test::kGoodInbox, std::nullopt, 200});
  opens_in_step();  // makes this PC's id and fetches
  ASSERT_EQ(up.round_calls.size(), 2u);
  ASSERT_EQ(up.api->calls.size(), 1u);

  // Idle: the installs, this PC's id and the inbox's installs and folders all
  // come from one look at the file.
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(opens_in_step(), 1);
  // Asked: both rounds run and the inbox fetches again, still on one look.
  upload::request_round(*up.uploads);
  up.rounds = {round::outcome::Done{}, round::outcome::Done{}};
  up.api->push(auth::ApiAnswer{"", test::kGoodInbox, std::nullopt, 200});
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(up.round_calls.size(), 4u);
  EXPECT_EQ(up.api->calls.size(), 2u);
}

}  // namespace
}  // namespace tessary::sync::inbox
