// The chat log's watch over the chosen folders as set-up reads them: each
// step, every 2 s for the life of the program, opens config.json once for
// the folders, the member's answers and the declined offers together.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/path_key.h"
#include "lib/services.h"
#include "support/disk_faults.h"
#include "support/running_games.h"
#include "support/saved_reads.h"
#include "support/sim_codes.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"
#include "sync/chat/chatlog_watch.h"

namespace tessary::lib::services {
namespace {

namespace fs = std::filesystem;
using sync::chatlog_watch::ChatLogOffer;

constexpr std::int64_t kNow = 1'800'000'000;

class ChatLogSettingsTest : public ::testing::Test {
 protected:
  ChatLogSettingsTest() {
    probe->set("m1");
    test::set_reads(*engine, {{"i1", folder(0), "ACC", {"Aelrin"}}});
    keep_settings({folder(0), folder(1)});
    say(0, "K00001");
    fs::create_directories(log(1).parent_path());
    std::ofstream(log(1), std::ios::binary).flush();
    fs::resize_file(log(1), 104'857'601);  // offered as 100 MB
  }

  // The member m1 answered that i1 is theirs.
  void keep_settings(const std::vector<fs::path>& folders, nlohmann::json more = nlohmann::json::object()) {
    more["sempralFolders"] = nlohmann::json::array();
    for (const fs::path& folder : folders) more["sempralFolders"].push_back(folder.string());
    more["uploadAnswers"] = {{"m1", {{"i1", true}}}};
    test::write_file(config, more.dump());
  }

  fs::path folder(int n) const { return dir / ("wow" + std::to_string(n)) / "_classic_"; }
  fs::path log(int n) const { return folder(n) / "Logs" / "WoWChatLog.txt"; }

  void say(int n, std::string_view key) {
    ASSERT_TRUE(test::append_request(log(n), "Aelrin", key, kNow - 10));
  }

  // How often one step opens config.json.
  long opens_in_step() {
    const long before = files.opens_of(config);
    sync::chatlog_watch::step(*watch);
    return files.opens_of(config) - before;
  }

  std::vector<std::string> queued() {
    std::vector<std::string> ids;
    for (const auto& request : watch->parts().queue->snapshot().requests)
      ids.push_back(request.uid + ":" + request.request_id);
    return ids;
  }

  test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path config = data / "config.json";
  test::FaultyFileSystem files;
  test::ManualClock clock;
  std::shared_ptr<platform::disk::SystemDisk> disk =
      std::make_shared<platform::disk::SystemDisk>(files, clock);
  std::shared_ptr<test::FakeProbe> probe = std::make_shared<test::FakeProbe>();
  std::shared_ptr<sync::SyncEngine> engine = std::make_shared<sync::SyncEngine>(sync::EngineParts{
      .disk = disk,
      .folders = std::make_shared<FolderSettings>(config, disk),
      .probe = probe,
      .data_folder = data,
  });
  std::shared_ptr<sync::chatlog_watch::ChatLogWatch> watch =
      std::make_shared<sync::chatlog_watch::ChatLogWatch>(sync::chatlog_watch::WatchParts{
          .state = std::make_shared<sync::chatlog::ChatLogState>(data / "chatlog.json", disk),
          .queue = std::make_shared<sync::requests::RequestsQueue>(sync::requests::QueueParts{}),
          .sync = engine,
          .games = std::make_shared<test::FakeGames>(),
          .unix_now = [] { return kNow; },
      });
};

TEST_F(ChatLogSettingsTest, AStepOpensTheSettingsOnceForFoldersAnswersAndDeclinedOffers) {
  // The one look gave the folders (both logs looked at), m1's answer (the
  // request from i1's character queued) and the offers.
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(queued(), std::vector<std::string>{"m1:K00001"});
  EXPECT_EQ(sync::chatlog_watch::offers(*watch), (std::vector<ChatLogOffer>{{folder(1), 100}}));

  EXPECT_EQ(opens_in_step(), 1);  // idle: every log read once, no game running
  probe->set(std::nullopt);       // signed out: no installs, offers still computed
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(sync::chatlog_watch::offers(*watch), (std::vector<ChatLogOffer>{{folder(1), 100}}));
}

TEST_F(ChatLogSettingsTest, AChangedChoiceOrAnswerIsSeenAtTheNextStep) {
  ASSERT_EQ(opens_in_step(), 1);
  ASSERT_EQ(sync::chatlog_watch::offers(*watch).size(), 1u);

  // "Not now" written by another hand: the same look that gives the folders
  // gives the declined offer.
  keep_settings({folder(0), folder(1)}, {{"chatLogNotNow", {{game::path_key(folder(1)), 104'857'601}}}});
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_TRUE(sync::chatlog_watch::offers(*watch).empty());

  // Folder 1 no longer chosen, folder 2 chosen with a log of its own to offer.
  fs::create_directories(log(2).parent_path());
  std::ofstream(log(2), std::ios::binary).flush();
  fs::resize_file(log(2), 110'100'480);
  keep_settings({folder(2)});
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(sync::chatlog_watch::offers(*watch), (std::vector<ChatLogOffer>{{folder(2), 105}}));

  // Another member signs in whose answer is not kept yet: no install is
  // theirs, so no log is read; their answer counts from the next step on.
  say(0, "K00002");
  probe->set("m2");
  test::write_file(config, nlohmann::json{{"sempralFolders", {folder(0).string()}}}.dump());
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(queued(), std::vector<std::string>{"m1:K00001"});
  test::write_file(config, nlohmann::json{{"sempralFolders", {folder(0).string()}},
                                          {"uploadAnswers", {{"m2", {{"i1", true}}}}}}
                               .dump());
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(queued(), (std::vector<std::string>{"m1:K00001", "m2:K00002"}));
}

}  // namespace
}  // namespace tessary::lib::services
