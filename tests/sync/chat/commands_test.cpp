/*
 * Sends the three chat log commands through a real Dispatcher and checks the reply text, the
 * change signal and what happened on disk. The offers are put straight into the watch and no step
 * is run, so the lists seen here change only through the tests and the commands. A call travels
 * from invoke_handler over the runtime to Replies, while a listener on kChangedEvent counts the
 * signals in changed. The last test holds the WorkGate to show which commands wait for it.
 */
#include "sync/chat/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/path_key.h"
#include "support/replies.h"
#include "support/running_games.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"

namespace tessary::sync::chatlog_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OfferCommandsTest : public ::testing::Test {
 protected:
  OfferCommandsTest() {
    tree.folders->set({folder(0), folder(1)});
    watch = std::make_shared<ChatLogWatch>(WatchParts{
        .state = std::make_shared<chatlog::ChatLogState>(tree.dir / "chatlog.json", tree.disk),
        .queue = std::make_shared<requests::RequestsQueue>(requests::QueueParts{}),
        .sync = tree.engine,
        .games = games,
        .unix_now = [] { return std::int64_t{1'800'000'000}; },
    });
    // The megabytes are made up and need not match the files: the list command is expected to give
    // back just what stands here.
    watch->watched().lock()->offers = {{folder(0), 100}, {folder(1), 1'234}};
    app.shared().put(watch);
    app.events().listen(std::string(kChangedEvent),
                        [this](auto, const std::string&, const nlohmann::json&) { ++changed; });
    dispatch::commands::Registry commands;
    add_commands(commands);
    calls.emplace(std::move(commands), app, runtime, gate);
    for (int n = 0; n < 2; ++n) {
      fs::create_directories(log(n).parent_path());
      std::ofstream(log(n)) << "12/14 19:35:11.123  [Guild] Mirelle: hello\n";
      fs::resize_file(log(n), 110'000'000);
    }
  }

  fs::path folder(int n) const { return tree.dir / ("wow" + std::to_string(n)) / "_retail_"; }
  fs::path log(int n) const { return folder(n) / "Logs" / "WoWChatLog.txt"; }
  void call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    ASSERT_TRUE(calls->invoke_handler(command, args, replies.next()));
  }
  // Waits until as many replies have come as answer_of was called, then takes the newest. A plain
  // call() is not counted, so mixing the two works only while the replies to those calls are held
  // back.
  std::string answer_of(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    call(command, std::move(args));
    EXPECT_TRUE(replies.wait_for(++answers));
    return replies.taken().back();
  }

  test::SyncTree tree;
  std::shared_ptr<test::FakeGames> games = std::make_shared<test::FakeGames>();
  std::shared_ptr<ChatLogWatch> watch;
  test::Replies replies;
  dispatch::app::App app;
  platform::work::WorkGate gate;
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 1, .blocking = 2}};
  std::optional<dispatch::commands::Dispatcher> calls;
  // Atomic because the listener may run on another thread than the test that reads it.
  std::atomic<int> changed{0};
  std::size_t answers = 0;
};

TEST_F(OfferCommandsTest, TheOffersAreTheWatchsListInOrderAndKeyOrder) {
  // The reply is compared as text, so the order of the keys counts too: folder stands before
  // megabytes.
  EXPECT_EQ(answer_of("sync_chat_log_offers"),
            nlohmann::json::array({
                                      {{"folder", folder(0).string()}, {"megabytes", 100}},
                                      {{"folder", folder(1).string()}, {"megabytes", 1'234}},
                                  })
                .dump());
  watch->watched().lock()->offers.clear();
  EXPECT_EQ(answer_of("sync_chat_log_offers"), "[]");
  // Reading the list sends no signal, whether it is full or empty.
  EXPECT_EQ(changed, 0);
}

TEST_F(OfferCommandsTest, AnAnswerTakenIsNullAndThenTheSignal) {
  EXPECT_EQ(answer_of("sync_chat_log_not_now", {{"folder", folder(1)}}), "null");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(answer_of("sync_trim_chat_log", {{"folder", folder(0)}}), "null");
  EXPECT_EQ(changed, 2);
  EXPECT_LE(fs::file_size(log(0)), chatlog::kTrimKeep);
  EXPECT_EQ(answer_of("sync_chat_log_offers"), "[]");
  // The answer is kept under the folder's path key with the log's size in bytes at that time,
  // 110'000'000, and not with the 1'234 megabytes of the offer.
  EXPECT_EQ(nlohmann::json::parse(test::read_file(tree.engine->settings_path()))["chatLogNotNow"],
            (nlohmann::json{{game::path_key(folder(1)), 110'000'000}}));
}

TEST_F(OfferCommandsTest, AFailureIsItsTextAndNoSignal) {
  games->any = true;
  EXPECT_EQ(answer_of("sync_trim_chat_log", {{"folder", folder(0)}}), "failure: WoW is running");
  // A game still counts as running here, yet trimming names the folder as the reason, so the
  // folder is checked before the game.
  for (const std::string command : {"sync_trim_chat_log", "sync_chat_log_not_now"}) {
    EXPECT_EQ(answer_of(command, {{"folder", tree.dir / "elsewhere"}}),
              "failure: that folder is not a chosen game folder");
  }
  fs::remove(log(1));
  // With the log gone the rest of the message is left open; rfind from position 0 tests only how
  // the reply begins.
  EXPECT_EQ(answer_of("sync_chat_log_not_now", {{"folder", folder(1)}}).rfind("failure: ", 0), 0u);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(fs::file_size(log(0)), 110'000'000u);
  EXPECT_EQ(offers(*watch).size(), 2u);
}

TEST_F(OfferCommandsTest, BothAnswersWaitWhileSelfUpdateHoldsTheGate) {
  std::optional<platform::work::HoldGuard> hold = gate.try_hold();
  ASSERT_TRUE(hold);
  call("sync_trim_chat_log", {{"folder", folder(0)}});
  call("sync_chat_log_not_now", {{"folder", folder(1)}});
  // Two calls are pending, so the first reply to arrive must be this list. Longer than 2
  // characters means more than the empty "[]".
  EXPECT_EQ(answer_of("sync_chat_log_offers").size() > 2, true) << "the list does not wait";
  EXPECT_FALSE(replies.wait_for(3, 200ms));
  EXPECT_EQ(fs::file_size(log(0)), 110'000'000u);
  EXPECT_EQ(changed, 0);
  hold.reset();
  ASSERT_TRUE(replies.wait_for(3));
  const std::vector<std::string> taken = replies.taken();
  // Replies stay in the list after being taken: index 0 is the offers from above, and the two held
  // answers follow in either order.
  EXPECT_EQ(taken[1], "null");
  EXPECT_EQ(taken[2], "null");
  EXPECT_EQ(changed, 2);
  EXPECT_LE(fs::file_size(log(0)), chatlog::kTrimKeep);
}

}  // namespace
}  // namespace tessary::sync::chatlog_watch
