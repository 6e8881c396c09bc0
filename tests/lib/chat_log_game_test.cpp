// The chat log's watch as set-up builds it, over the real process list: a game
// program started from a chosen folder makes its log read, and a code the
// player whispers there is queued once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/services.h"
#include "platform/processes.h"
#include "support/game_fixtures.h"
#include "support/saved_fixtures.h"
#include "support/sim_codes.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"
#include "sync/chat/chatlog_watch.h"
#include "sync/state/accounts.h"

namespace tessary::lib::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The game, played by a copy of sleep under the game's program name, so that
// the process list finds it where the game would be; ended with the test.
class FakeGame {
 public:
  explicit FakeGame(const fs::path& program) {
    fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    std::string path = program.string();
    std::string seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~FakeGame() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

constexpr std::string_view kMember = "m1";

// A Lutris-like prefix with a retail folder holding one account whose saved
// data names Ayla, chosen and answered "yours" in config.json; the sync
// engine and the chat log's watch over it as set-up makes them.
class ChatLogGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::PrefixFixture prefix(dir / "prefixes" / "world-of-warcraft");
    const fs::path wow = prefix.drive_c() / "Program Files (x86)" / "World of Warcraft";
    test::make_wow_folder(wow, {{"wow", std::string(test::kRetailVersion)}},
                          {{"_retail_", "wow", {"Wow.exe"}}});
    retail = wow / "_retail_";
    const fs::path account = retail / "WTF" / "Account" / "PLAYERONE";
    test::write_file(account / "SavedVariables" / std::string(game::kSavedVariablesFile),
                     sync::saved::saved_file(sync::saved::saved_db()));
    // The game marks each character folder of an account with this file.
    test::write_file(account / "Mirage" / "Ayla" / std::string(game::kCharacterMarker), "");
    const std::string install_id = sync::saved::saved_db()["installId"];
    test::write_file(data / "config.json",
                     nlohmann::json{{"sempralFolders", {retail.string()}},
                                    {"uploadAnswers", {{std::string(kMember), {{install_id, true}}}}}}
                         .dump());

    probe->set(std::string(kMember));
    engine = std::make_shared<sync::SyncEngine>(sync::EngineParts{
        .disk = disk,
        .folders = std::make_shared<FolderSettings>(data / "config.json", disk),
        .probe = probe,
        .data_folder = data,
    });
    queue = std::make_shared<sync::requests::RequestsQueue>(sync::requests::QueueParts{});
    watch = std::make_shared<sync::chatlog_watch::ChatLogWatch>(sync::chatlog_watch::WatchParts{
        .state = std::make_shared<sync::chatlog::ChatLogState>(data / "chatlog.json", disk),
        .queue = queue,
        .sync = engine,
        .games = std::make_shared<RunningGames>(platform::processes::list, disk),
    });
  }

  // Passes of the sync thread until the saved file is read and synced.
  void read_saved_data() {
    test::RecordingSleeper sleeper;
    sync::Instant now = sync::Instant{} + 1h;
    platform::work::WorkGate gate;
    sync::SyncLoop loop(
        engine, [] {}, sleeper, [&now] { return now; }, gate);
    for (int pass = 0; pass < 10 && sync::synced_installs(*engine).empty(); ++pass) now += loop.pass();
  }

  void whisper(std::string_view key) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ASSERT_TRUE(test::append_request(retail / "Logs" / "WoWChatLog.txt", "Ayla", key, now - 10));
  }

  std::vector<std::string> queued() {
    std::vector<std::string> ids;
    for (const auto& request : queue->snapshot().requests)
      ids.push_back(request.uid + ":" + request.request_id);
    return ids;
  }

  test::TempDir dir;
  const fs::path data = dir / "data";
  fs::path retail;
  std::shared_ptr<platform::disk::SystemDisk> disk = std::make_shared<platform::disk::SystemDisk>();
  std::shared_ptr<test::FakeProbe> probe = std::make_shared<test::FakeProbe>();
  std::shared_ptr<sync::SyncEngine> engine;
  std::shared_ptr<sync::requests::RequestsQueue> queue;
  std::shared_ptr<sync::chatlog_watch::ChatLogWatch> watch;
};

TEST_F(ChatLogGameTest, ALogIsReadWhileTheGameRunsFromItsFolderAndEachCodeQueuedOnce) {
  read_saved_data();
  const auto synced = sync::synced_installs(*engine);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(sync::chatlog_watch::character_names(synced), std::vector<std::string>{"Ayla"});

  // Read once at start-up, when the game has written no log yet; after that
  // only a game running from the folder makes the log read again.
  sync::chatlog_watch::step(*watch);
  whisper("K00001");
  sync::chatlog_watch::step(*watch);
  EXPECT_TRUE(queued().empty());

  FakeGame game(retail / "Wow.exe");
  ASSERT_TRUE(game.running());
  sync::chatlog_watch::step(*watch);
  EXPECT_EQ(queued(), std::vector<std::string>{"m1:K00001"});
  whisper("K00002");
  sync::chatlog_watch::step(*watch);
  EXPECT_EQ(queued(), (std::vector<std::string>{"m1:K00001", "m1:K00002"}));
  EXPECT_TRUE(fs::exists(data / "chatlog.json"));
}

}  // namespace
}  // namespace tessary::lib::services
