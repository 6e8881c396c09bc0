#pragma once
// A folder search over a test folder: a World of Warcraft folder, a
// "config.json" beside it, and a search whose bases are the settings' known
// folders alone (no Wine prefixes), counting its full searches.
//
//   test::SearchFixture search;
//   search.write_settings({{"wowFolders", {search.wow}}, {"sempralFolders", {search.retail()}}});
//   game::rescan::rescan(*search.state, search.t0);

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/rescan.h"
#include "platform/disk.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace tessary::test {

// A Disk that, before each operation, asks whether the search state's lock
// is free; a lock held across a disk access (and so across a settings read or
// write) shows as a violation. The question is asked from another thread, so
// a held lock is never taken twice by one thread.
class LockProbeDisk final : public platform::disk::Disk {
 public:
  explicit LockProbeDisk(std::shared_ptr<platform::disk::Disk> inner) : inner_(std::move(inner)) {}

  // Held weakly: the state holds this Disk.
  void watch(const std::shared_ptr<game::rescan::SearchState>& state) {
    std::lock_guard hold(lock_);
    state_ = state;
  }
  int violations() const { return violations_.load(); }
  int probes() const { return probes_.load(); }

  IoResult<platform::disk::Bytes> read(const std::filesystem::path& path) override {
    probe();
    return inner_->read(path);
  }
  IoResult<platform::disk::Bytes> read_range(const std::filesystem::path& path, std::uint64_t offset,
                                             std::uint64_t most) override {
    probe();
    return inner_->read_range(path, offset, most);
  }
  IoResult<platform::disk::FileFacts> metadata(const std::filesystem::path& path) override {
    probe();
    return inner_->metadata(path);
  }
  IoStatus write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) override {
    probe();
    return inner_->write(path, bytes);
  }
  bool exists(const std::filesystem::path& path) override {
    probe();
    return inner_->exists(path);
  }
  IoStatus create_dir_all(const std::filesystem::path& path) override {
    probe();
    return inner_->create_dir_all(path);
  }
  IoResult<std::vector<platform::disk::DirEntry>> read_dir(const std::filesystem::path& path) override {
    probe();
    return inner_->read_dir(path);
  }
  IoStatus remove_file(const std::filesystem::path& path) override {
    probe();
    return inner_->remove_file(path);
  }
  IoStatus remove_dir_all(const std::filesystem::path& path) override {
    probe();
    return inner_->remove_dir_all(path);
  }
  IoResult<platform::disk::FileIdentity> identity(const std::filesystem::path& path) override {
    probe();
    return inner_->identity(path);
  }
  IoResult<platform::disk::FileIdentity> target_identity(const std::filesystem::path& path) override {
    probe();
    return inner_->target_identity(path);
  }
  IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    probe();
    return inner_->rename(from, to);
  }
  IoStatus exchange(const std::filesystem::path& a, const std::filesystem::path& b) override {
    probe();
    return inner_->exchange(a, b);
  }
  IoStatus sync_dir(const std::filesystem::path& path) override {
    probe();
    return inner_->sync_dir(path);
  }

 private:
  void probe() {
    std::shared_ptr<game::rescan::SearchState> state;
    {
      std::lock_guard hold(lock_);
      state = state_.lock();
    }
    if (!state) return;
    ++probes_;
    auto taken = std::make_shared<std::promise<void>>();
    std::future<void> free = taken->get_future();
    std::thread([state, taken] {
      state->locked([](game::rescan::SearchState::Shared&) {});
      taken->set_value();
    }).detach();
    if (free.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++violations_;
  }

  std::shared_ptr<platform::disk::Disk> inner_;
  std::mutex lock_;
  std::weak_ptr<game::rescan::SearchState> state_;  // guarded by lock_
  std::atomic<int> violations_{0};
  std::atomic<int> probes_{0};
};

class SearchFixture {
 public:
  explicit SearchFixture(std::shared_ptr<platform::disk::Disk> disk = nullptr)
      : disk(disk ? std::move(disk) : std::make_shared<platform::disk::SystemDisk>()) {
    make_typical_wow_folder(wow);
    state = std::make_shared<game::rescan::SearchState>(
        config, this->disk, [searches = searches](const std::vector<std::filesystem::path>& known) {
          ++*searches;
          return game::DataFolders{known, {}};
        });
  }

  std::filesystem::path retail() const { return wow / "_retail_"; }
  std::filesystem::path classic() const { return wow / "_classic_"; }

  // "config.json" with exactly these keys; paths as their text.
  void write_settings(const nlohmann::json& keys) const { write_file(config, keys.dump(2)); }

  // The paths of the found Sempral folders, in found order.
  std::vector<std::filesystem::path> found_paths() const {
    std::vector<std::filesystem::path> paths;
    auto found = state->snapshot().found;
    if (!found) return paths;
    for (const game::WowFolder& folder : *found) {
      for (const game::SempralFolder& sempral : folder.sempral_folders) paths.push_back(sempral.path);
    }
    return paths;
  }

  int full_searches() const { return searches->load(); }

  TempDir dir;
  const std::filesystem::path wow = dir / "World of Warcraft";
  const std::filesystem::path config = dir / "config.json";
  const game::rescan::Instant t0 = game::rescan::Instant{} + std::chrono::hours(1000);
  std::shared_ptr<platform::disk::Disk> disk;
  std::shared_ptr<std::atomic<int>> searches = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<game::rescan::SearchState> state;
};

}  // namespace tessary::test
