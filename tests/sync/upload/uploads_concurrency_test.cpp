// The uploads thread's step beside the commands and wake-ups that reach the
// uploads' state from other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/uploads_fixture.h"
#include "sync/upload/characters.h"
#include "sync/upload/pass.h"
#include "sync/upload/report.h"
#include "sync/upload/thread.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;

TEST(UploadsConcurrencyTest, PassesReportsRetriesRoundsAndRefreshesSideBySide) {
  test::UploadsFixture up(true);
  up.synced({{"i1", test::kRetail, "ONE", {"Ann"}}, {"i2", test::kRetail, "TWO"}});
  std::atomic<int> rounds = 0;
  auto uploads = std::make_shared<UploadsState>(UploadsParts{
      .data_folder = up.tree.dir / "data",
      .sync = up.tree.engine,
      .api = up.api,
      .disk = up.tree.disk,
      .version = "0.9.0",
      .os = "Linux 6.1.0",
      .random_byte = [] { return std::uint8_t{0}; },
      .round = [&](auth::ApiCall&, const std::string&, const round::RoundContext&, state::InstallState kept,
                   round::UploadLimits& limits, round::Keep& keep) -> round::RoundOutcome {
        limits.max_records = 100;
        kept.pending["r" + std::to_string(rounds)] = rounds;
        keep.keep(kept);
        if (++rounds % 3 == 0) return round::outcome::TryLater{};
        return round::outcome::Done{};
      },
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
  stop = true;
  loop.join();
  EXPECT_GT(rounds.load(), 0);
  EXPECT_GT(summaries.load(), 0);
  EXPECT_EQ(uploads->fields().lock()->done_ticket, 50u);
}

}  // namespace
}  // namespace tessary::sync::upload
