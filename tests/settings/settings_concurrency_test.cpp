#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "settings/changes.h"
#include "settings/settings.h"
#include "settings/test_records.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"

namespace tessary::settings {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::ManualClock;
using test::TempDir;

// Two steps for different keys, started together. The first write to land is
// held back a while, so that a step which did not wait for the other would
// read the old file and write its change over the other's.
TEST(SettingsConcurrencyTest, TwoStepsOnDifferentKeysBothLand) {
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    const fs::path file = dir / "config.json";
    std::atomic<bool> held{false};
    FaultyFileSystem files([&](const FsCall& call) -> std::optional<int> {
      if (call.op == FsOp::Rename && call.to == file && !held.exchange(true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      return std::nullopt;
    });
    ManualClock clock;
    SystemDisk disk(files, clock);
    std::latch start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(keep_accounts_read(disk, file).ok());
    });
    std::thread b([&] {
      start.arrive_and_wait();
      EXPECT_TRUE(keep_upload_answer(disk, file, "member", "install", true).ok());
    });
    a.join();
    b.join();
    const Settings after = load(disk, file);
    EXPECT_TRUE(after.accounts_read) << "round " << round;
    EXPECT_EQ(after.upload_answers,
              (std::map<std::string, std::map<std::string, bool>>{{"member", {{"install", true}}}}))
        << "round " << round;
  }
}

TEST(SettingsConcurrencyTest, ManyStepsFromManyThreadsAllLand) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  SystemDisk disk;
  constexpr int kThreads = 4;
  constexpr int kEach = 10;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(keep_live_path(disk, file, id, "/saved/" + id).ok());
        // Readers take no lock and must always find a whole file.
        EXPECT_GE(load(disk, file).live_paths.size(), 1u);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(load(disk, file).live_paths.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Every thread has looked at the file (and found no id) before any of them
// goes on to make one.
TEST(SettingsConcurrencyTest, ThreadsAskingForTheDeviceIdAtOnceGetOneIdWrittenOnce) {
  constexpr int kThreads = 4;
  TempDir dir;
  const fs::path file = dir / "config.json";
  std::latch looked(kThreads);
  std::atomic<int> first_looks{0};
  FaultyFileSystem files([&](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Open && call.path == file && first_looks.fetch_add(1) < kThreads)
      looked.arrive_and_wait();
    return std::nullopt;
  });
  ManualClock clock;
  SystemDisk disk(files, clock);

  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto id = device_id(disk, file);
      ASSERT_TRUE(id.ok()) << id.error().message;
      ids[t] = *id;
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(load(disk, file).device_id, ids[0]);
  EXPECT_EQ(test_records::writes_of(files, file), 1u);
}

}  // namespace
}  // namespace tessary::settings
