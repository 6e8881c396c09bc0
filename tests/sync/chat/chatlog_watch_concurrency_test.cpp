/*
 * Runs thread_loop on a real thread against other threads and checks what is left once they have
 * met. The fixture builds a ChatLogWatch over two game folders whose logs are large enough to be
 * offered. The first test holds the WorkGate, sees no offers, lets go and waits for them; the
 * second forgets offers and marks requests seen while the loop keeps stepping. Both stop and join
 * the loop before they check the final events or counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/path_key.h"
#include "support/saved_reads.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"
#include "sync/chat/chatlog_watch.h"

namespace tessary::sync::chatlog_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Offers are withheld while a game runs, so both tests need the answer that none does.
class NoGames final : public RunningGames {
 public:
  std::vector<fs::path> running_wow_folders(const std::vector<fs::path>&) override { return {}; }
  bool is_wow_running() override { return false; }
};

class ChatLogWatchConcurrencyTest : public ::testing::Test {
 protected:
  ChatLogWatchConcurrencyTest() {
    for (int n = 0; n < 2; ++n) {
      const fs::path log = folder(n) / "Logs" / "WoWChatLog.txt";
      fs::create_directories(log.parent_path());
      std::ofstream(log) << "12/14 19:35:11.123  [Guild] Mirelle: hello\n";
      // Growing the file takes it past the 104'857'600 bytes above which a log is offered, without
      // writing 200 MB of text.
      fs::resize_file(log, 200'000'000);
    }
    tree.probe->set("m1");
    tree.folders->set({folder(0), folder(1)});
    test::set_reads(*tree.engine, {{"i1", folder(0), "ACC", {"Aelrin"}}});
    test::write_file(tree.engine->settings_path(), R"({"uploadAnswers": {"m1": {"i1": true}}})");
    watch = std::make_shared<ChatLogWatch>(WatchParts{
        .state = state,
        .queue = std::make_shared<requests::RequestsQueue>(requests::QueueParts{}),
        .sync = tree.engine,
        .games = std::make_shared<NoGames>(),
    });
  }

  fs::path folder(int n) const { return dir / ("wow" + std::to_string(n)); }

  test::SyncTree tree;
  // Refers into tree, and disk and state are built from what stands above them, so the order of
  // these members matters.
  const fs::path& dir = tree.dir.path();
  std::shared_ptr<platform::disk::Disk> disk = tree.disk;
  std::shared_ptr<chatlog::ChatLogState> state =
      std::make_shared<chatlog::ChatLogState>(dir / "chatlog.json", disk);
  std::shared_ptr<ChatLogWatch> watch;
};

// The loop's steps wait while self-update holds the gate, and tell the
// screens once the offers change.
TEST_F(ChatLogWatchConcurrencyTest, StepsRunInsideTheGateAndSignalChanges) {
  platform::work::WorkGate gate;
  std::optional<platform::work::HoldGuard> hold = gate.try_hold();
  ASSERT_TRUE(hold);
  std::mutex events_lock;
  std::vector<std::string> events;
  std::jthread loop([&](std::stop_token stop) {
    thread_loop(
        *watch,
        [&](std::string_view event) {
          std::lock_guard lock(events_lock);
          events.emplace_back(event);
        },
        gate, 5ms, stop);
  });
  // Twenty intervals of 5 ms: time enough for a step to fill the list if the gate did not stop it.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(offers(*watch).empty());
  hold.reset();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (offers(*watch).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(offers(*watch).size(), 2u);
  loop.request_stop();
  loop.join();
  std::lock_guard lock(events_lock);
  // One signal covers both offers, and later steps that find the same list send none.
  EXPECT_THAT(events, ::testing::ElementsAre("chat-log-changed"));
}

// Offers answered and requests finished while the loop runs: no step brings
// a forgotten offer back from a list it computed before the answer, and the
// seen ids all reach the file.
TEST_F(ChatLogWatchConcurrencyTest, CommandsAndTheRequestsThreadMeetTheLoop) {
  platform::work::WorkGate gate;
  // With an interval of 0 ms the steps follow each other without a pause, which gives the answers
  // below many chances to land inside one.
  std::jthread loop([&](std::stop_token stop) { thread_loop(*watch, {}, gate, 0ms, stop); });
  std::jthread finisher([&] {
    auto done = chatlog::mark_seen_callback(state);
    for (int n = 0; n < 50; ++n) done("K" + std::to_string(10'000 + n));
  });
  for (int n = 0; n < 200; ++n) {
    forget_offer(*watch, folder(n % 2));
    std::this_thread::sleep_for(200us);
  }
  finisher.join();
  loop.request_stop();
  loop.join();
  EXPECT_EQ(chatlog::lock_state(*state)->kept.seen.size(), 50u);
  // Each of the 200 calls counts once, also when the folder was no longer listed, and the loop's
  // own steps add nothing.
  EXPECT_EQ(watch->watched().lock()->changes, 200u);
}

}  // namespace
}  // namespace tessary::sync::chatlog_watch
