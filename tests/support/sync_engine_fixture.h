/*
 * Wires a SyncEngine and its SyncLoop to fakes for the folders, the member and the sleeps, so that
 * a test runs passes by hand on its own thread. A test changes the tree's fields or files, calls
 * pass(), then looks at notified, the recorded pauses or the engine. Both clocks are read through
 * lambdas that capture the tree, so a changed field counts the next time it is asked for.
 */
#pragma once
// A sync engine over a temporary game tree, with the clock, the member and
// the chosen folders in the test's hands and sleeps that never wait.
//
//   test::SyncTree tree;                       // <tmp>/World of Warcraft/_retail_ chosen
//   tree.write_saved("ACC", saved_file(saved_db()));
//   tree.pass();                               // one pass of the thread, at tree.now
//   tree.now += 2s; tree.pass();               // the file is read
//   EXPECT_EQ(tree.notified, 1);

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/work.h"
#include "support/temp_dir.h"
#include "sync/state/engine.h"

namespace tessary::test {

// The lock lets a test swap the folders while another thread asks for them. The answer is a copy,
// so a later set() does not alter a list already handed out.
class FixedFolders final : public sync::ChosenFolders {
 public:
  explicit FixedFolders(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}
  std::vector<std::filesystem::path> sempral_folders() override {
    std::lock_guard hold(lock_);
    return folders_;
  }
  void set(std::vector<std::filesystem::path> folders) {
    std::lock_guard hold(lock_);
    folders_ = std::move(folders);
  }

 private:
  std::mutex lock_;
  std::vector<std::filesystem::path> folders_;
};

// Answers an empty optional until set() is called, so a fresh tree has no member.
class FakeProbe final : public auth::SignInProbe {
 public:
  std::optional<std::string> current_uid() override {
    std::lock_guard hold(lock_);
    return uid_;
  }
  void set(std::optional<std::string> uid) {
    std::lock_guard hold(lock_);
    uid_ = std::move(uid);
  }

 private:
  std::mutex lock_;
  std::optional<std::string> uid_;
};

// Never waits; remembers every pause and may run a step at each.
class RecordingSleeper final : public sync::Sleeper {
 public:
  void sleep(std::chrono::milliseconds pause) override {
    pauses.push_back(pause);
    // The pause is recorded before the step runs, so the first step gets 1.
    if (on_sleep) on_sleep(pauses.size());
  }
  std::vector<std::chrono::milliseconds> pauses;
  std::function<void(std::size_t count)> on_sleep;
};

// Members are built in the order they are declared below, not in the order of the initializer
// list. The engine takes dir, disk, folders and probe, and the loop takes the engine, sleeper and
// gate, so those two have to stay last.
struct SyncTree {
  explicit SyncTree(
      std::shared_ptr<platform::disk::Disk> with = std::make_shared<platform::disk::SystemDisk>(),
      std::uint64_t backup_budget = sync::backups::kBudget)
      : disk(std::move(with)),
        engine(std::make_shared<sync::SyncEngine>(sync::EngineParts{
            .disk = disk,
            .folders = folders,
            .probe = probe,
            .data_folder = dir / "data",
            .wall_clock = [this] { return wall; },
            .backup_budget = backup_budget,
        })),
        loop(
            engine, [this] { ++notified; }, sleeper, [this] { return now; }, gate) {}

  std::filesystem::path saved_path(const std::string& account,
                                   const std::filesystem::path& folder = std::filesystem::path()) const {
    return (folder.empty() ? retail : folder) / "WTF" / "Account" / account / "SavedVariables" /
           "TessaryKeepmark.lua";
  }
  sync::SavedFile saved(const std::string& account) const { return {retail, account, saved_path(account)}; }
  // Writes the file and moves its time on, as the game does.
  void write_saved(const std::string& account, std::string_view bytes) {
    write_file(saved_path(account), bytes);
    touch(saved_path(account));
  }
  void touch(const std::filesystem::path& path) {
    // Counts up, so each touch is set one second further ahead of the clock (+1 s, then +2 s) and
    // two quick writes still get different times.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++touches));
  }
  void character(const std::string& account, const std::string& name) const {
    write_file(retail / "WTF" / "Account" / account / "Realm" / name / "tts-cache-character.txt", "");
  }

  std::chrono::seconds pass() { return loop.pass(); }

  TempDir dir;
  std::filesystem::path retail = dir / "World of Warcraft" / "_retail_";
  std::shared_ptr<platform::disk::Disk> disk;
  std::shared_ptr<FixedFolders> folders = std::make_shared<FixedFolders>(std::vector{retail});
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  // Moves apart from wall: a test that needs both clocks to advance has to move both.
  sync::Instant now = sync::Instant{} + std::chrono::hours(1);
  sync::backups::WallTime wall =
      std::chrono::sys_days{std::chrono::year{2025} / 3 / 15} + std::chrono::hours(10);
  platform::work::WorkGate gate;
  RecordingSleeper sleeper;
  int notified = 0;
  int touches = 0;
  std::shared_ptr<sync::SyncEngine> engine;
  sync::SyncLoop loop;
};

}  // namespace tessary::test
