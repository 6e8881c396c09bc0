/*
 * Sets up the state and the handle that the search's thread and its callers share, taking over the
 * pointers and the function they are given.
 */
#include "game/search_state.h"

#include <utility>

namespace tessary::game::rescan {

namespace fs = std::filesystem;
using platform::disk::Disk;

SearchState::SearchState(fs::path config_path, std::shared_ptr<Disk> disk, BasesFunction bases)
    : config_path_(std::move(config_path)), disk_(std::move(disk)), bases_(std::move(bases)) {}

// The copy is complete before `hold` releases the lock, so the fields belong together.
SearchState::Shared SearchState::snapshot() const {
  std::lock_guard hold(lock_);
  return shared_;
}

BasesFunction machine_bases() {
  return [](const std::vector<fs::path>& known) { return data_folders(known); };
}

SearchHandle::SearchHandle(std::shared_ptr<SearchState> state, platform::WakeSender sender)
    : state_(std::move(state)), sender_(std::move(sender)) {}

}  // namespace tessary::game::rescan
