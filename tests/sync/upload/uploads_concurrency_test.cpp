// The uploads thread's step beside the commands and wake-ups that reach the
// uploads' state from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/sync_now.h"
#include "support/replies.h"
#include "support/saved_fixtures.h"
#include "support/uploads_fixture.h"
#include "sync/upload/characters.h"
#include "sync/upload/handle.h"
#include "sync/upload/pass.h"
#include "sync/upload/report.h"
#include "sync/upload/thread.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;
using test::wait_for_round;

// The uploads over the fixture's sync engine, with a round of the test's own
// that may run on any thread (the fixture's scripted one may not).
std::shared_ptr<UploadsState> uploads_with(test::UploadsFixture& up, RoundRunner round) {
  // The round is handed in by each test and the rest comes from the fixture, so both tests drive
  // the same engine, API and disk. The random byte is a constant zero, which keeps whatever draws
  // on it the same from run to run.
  return std::make_shared<UploadsState>(UploadsParts{
      .data_folder = up.tree.dir / "data",
      .sync = up.tree.engine,
      .api = up.api,
      .disk = up.tree.disk,
      .version = "0.9.0",
      .os = "Linux 6.1.0",
      .random_byte = [] { return std::uint8_t{0}; },
      .round = std::move(round),
  });
}

// One thread steps the uploads while three others ask rounds, read the view and characters, and
// send retries and inbox refreshes. The outcome of a single round is not checked, as it depends on
// scheduling; the ticket count at the end is exact.
TEST(UploadsConcurrencyTest, PassesReportsRetriesRoundsAndRefreshesSideBySide) {
  test::UploadsFixture up(true);
  up.synced({{"i1", test::kRetail, "ONE", {"Ann"}}, {"i2", test::kRetail, "TWO"}});
  std::atomic<int> rounds = 0;
  auto uploads = uploads_with(
      up,
      [&](auth::ApiCall&, const std::string&, const round::RoundContext&, state::InstallState kept,
          round::UploadLimits& limits, round::Keep& keep) -> round::RoundOutcome {
        limits.max_records = 100;
        // The key takes the count before it is raised: the first round keeps "r0" = 0, the third
        // "r2" = 2. The state is the round's own copy, so the change goes back only through keep.
        kept.pending["r" + std::to_string(rounds)] = rounds;
        keep.keep(kept);
        // Rounds 3, 6, 9 and so on ask to be tried later, so the asking thread's waits also meet
        // rounds that did not finish well.
        if (++rounds % 3 == 0) return round::outcome::TryLater{};
        return round::outcome::Done{};
      });
  uploads->set_inbox(up.inbox);

  std::atomic<bool> stop = false;
  platform::work::WorkGate gate;
  std::atomic<int> summaries = 0;
  ThreadSide side{.set_upload_status = [&](const tray::TraySummary&, std::uint64_t) { ++summaries; },
                  .gate = &gate};
  std::thread loop([&] {
    while (!stop) {
      thread_step(*uploads, side);
      idle_wait(*uploads, 2ms);
    }
  });
  std::vector<std::thread> others;
  others.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      // Each ticket is waited for before the next is asked, so this thread has one request open at
      // a time and its fifty requests cannot merge.
      const std::uint64_t ticket = request_round(*uploads);
      EXPECT_TRUE(wait_for_round(*uploads, ticket, 30s));
    }
  });
  others.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      serialize_view(report_task(*uploads)).dump();
      characters(*uploads);
    }
  });
  others.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      retry_now(*uploads);
      refresh_inbox(*uploads);
      std::this_thread::yield();
    }
  });
  for (std::thread& other : others) other.join();
  // The loop stops only after the others have joined, since a ticket still waited for needs
  // another step to end it.
  stop = true;
  loop.join();
  EXPECT_GT(rounds.load(), 0);
  EXPECT_GT(summaries.load(), 0);
  // Fifty requests give fifty tickets; the retries and refreshes beside them add none.
  EXPECT_EQ(uploads->fields().lock()->done_ticket, 50u);
}

// Sync now's presses beside the sync thread and the uploads thread as the
// program runs them: the looks end on the sync thread, the rounds on the
// uploads thread, the waits on the runtime's task threads, and every press
// answers.
TEST(UploadsConcurrencyTest, SyncNowPressesBesideTheSyncAndUploadsThreadsAllAnswer) {
  test::UploadsFixture up;
  test::write_file(up.tree.engine->settings_path(),
                   R"({"uploadAnswers": {"m": {"q3V9xK2mP0aZr7Tb": true}}})");
  up.tree.write_saved("ONE", saved::saved_file(saved::saved_db()));
  std::atomic<int> rounds = 0;
  auto uploads = uploads_with(
      up,
      [&](auth::ApiCall&, const std::string&, const round::RoundContext&, state::InstallState kept,
          round::UploadLimits&, round::Keep& keep) -> round::RoundOutcome {
        kept.last_upload_at = ++rounds;
        keep.keep(kept);
        return round::outcome::Done{true};
      });

  std::atomic<bool> stop = false;
  std::thread sync_thread([&] {
    while (!stop) {
      up.tree.pass();
      // The tree's clock gains a second a pass while the thread rests about a millisecond, so time
      // in the test runs far ahead of real time.
      up.tree.now += 1s;
      rest(*up.tree.engine, 1ms);
    }
  });
  platform::work::WorkGate gate;
  // No status callback is given here, so the step also runs without one.
  const ThreadSide side{.gate = &gate};
  std::thread uploads_thread([&] {
    while (!stop) {
      thread_step(*uploads, side);
      idle_wait(*uploads, 2ms);
    }
  });
  dispatch::app::App app;
  app.shared().put(std::make_shared<SyncHandle>(up.tree.engine, uploads));
  platform::runtime::Runtime runtime{platform::runtime::Threads{.tasks = 2, .blocking = 2}};
  dispatch::commands::Registry commands;
  shell::add_sync_now_command(commands, runtime, 60s);
  dispatch::commands::Dispatcher calls(std::move(commands), app, runtime, gate);
  test::Replies replies;
  // Three threads press ten times each without waiting for a reply, so presses overlap and may
  // share a round. That makes thirty replies, but no fixed number of rounds.
  std::vector<std::thread> pressers;
  for (int t = 0; t < 3; ++t)
    pressers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(calls.invoke_handler("sync_now", nlohmann::json::object(), replies.next()));
        std::this_thread::sleep_for(1ms);
      }
    });
  for (std::thread& presser : pressers) presser.join();
  // Both loops must still run here, as the replies wait on their looks and rounds. The check is
  // not a fatal one: returning now would destroy joinable threads and end the process.
  EXPECT_TRUE(replies.wait_for(30, 60s));
  stop = true;
  sync_thread.join();
  uploads_thread.join();
  for (const std::string& answer : replies.taken()) EXPECT_EQ(answer, R"({"round":"done"})");
  EXPECT_GT(rounds.load(), 0);
  EXPECT_EQ(uploads->fields().lock()->round_waiters.size(), 0u);
}

}  // namespace
}  // namespace tessary::sync::upload
