#pragma once
// The folder search's state, shared by its thread "rescan" and the game
// commands. Its lock is held only to copy or replace a field, never across a
// disk access, a settings read or write, or a search; the settings lock and
// this one are never held together. The lock has no name and is never found
// broken: a holder that throws releases it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/folders.h"
#include "game/search.h"
#include "platform/disk.h"
#include "platform/wake.h"

namespace tessary::game::rescan {

using Instant = std::chrono::steady_clock::time_point;

class SearchState {
 public:
  // The fields the lock guards.
  struct Shared {
    // The World of Warcraft folders of the last search; none before any.
    std::optional<std::vector<WowFolder>> found;
    // When the thread made its last full search; none before the first.
    std::optional<Instant> last_full_search;
    // The folder key of each chosen Sempral folder -> whether it existed at the previous round.
    std::unordered_map<std::string, bool> existence;
    // Set by wake(), cleared by the next full search.
    bool search_asked = false;
    bool operator==(const Shared&) const = default;
  };

  // `bases` gives a search its bases from the known folders; the
  // application's is game::data_folders over this machine's systems.
  SearchState(std::filesystem::path config_path, std::shared_ptr<platform::disk::Disk> disk,
              BasesFunction bases);
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // "config.json" in the data folder.
  const std::filesystem::path& config_path() const { return config_path_; }
  platform::disk::Disk& disk() const { return *disk_; }
  DataFolders bases(const std::vector<std::filesystem::path>& known) const { return bases_(known); }

  // Runs `change` on the guarded fields under the lock, and nothing else:
  // keep it to copying and replacing.
  template <typename F>
  decltype(auto) locked(F&& change) {
    std::lock_guard hold(lock_);
    return std::forward<F>(change)(shared_);
  }

  // A copy of the guarded fields.
  Shared snapshot() const;

 private:
  const std::filesystem::path config_path_;
  const std::shared_ptr<platform::disk::Disk> disk_;
  const BasesFunction bases_;

  mutable std::mutex lock_;
  Shared shared_;
};

// The application's bases: game::data_folders over the Wine prefixes found
// on this machine.
BasesFunction machine_bases();

// What set-up registers for the game commands: the search state and the
// sending end of the thread's wake channel, which has a lock of its own.
class SearchHandle {
 public:
  static constexpr std::string_view kParameter = "handle";

  SearchHandle(std::shared_ptr<SearchState> state, platform::WakeSender sender);

  SearchState& state() const { return *state_; }

 private:
  friend void wake(SearchHandle& handle);

  const std::shared_ptr<SearchState> state_;
  std::mutex sender_lock_;
  platform::WakeSender sender_;  // guarded by sender_lock_
};

}  // namespace tessary::game::rescan
