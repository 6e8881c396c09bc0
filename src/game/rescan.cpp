#include "game/rescan.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/path_key.h"
#include "game/running.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::game::rescan {

namespace fs = std::filesystem;
using platform::disk::Disk;

std::vector<SempralFolder> sempral_folders_in(const std::vector<platform::disk::DirEntry>& entries,
                                              const SempralContext& context) {
  std::vector<SempralFolder> folders;
  for (const auto& entry : entries) {
    if (!entry.is_dir || !is_flavor_folder_name(entry.name)) continue;
    if (auto folder = read_sempral_folder(context.wow_folder, context.build_table, context.disk, entry)) {
      folders.push_back(std::move(*folder));
    }
  }
  return folders;
}

std::vector<WowFolder> read_wow_folders(Disk& disk, const std::vector<fs::path>& candidates) {
  std::vector<WowFolder> folders;
  for (const fs::path& candidate : candidates) {
    if (auto folder = read_wow_folder(disk, candidate)) folders.push_back(std::move(*folder));
  }
  return folders;
}

std::vector<fs::path> folders_with_running_wow(const std::vector<fs::path>& folders,
                                               const std::vector<fs::path>& programs) {
  std::vector<fs::path> running;
  std::copy_if(folders.begin(), folders.end(), std::back_inserter(running),
               [&programs](const fs::path& folder) { return addon::wow_runs_in(programs, folder); });
  return running;
}

// ---- The shared state ---------------------------------------------------------

SearchState::SearchState(fs::path config_path, std::shared_ptr<Disk> disk, BasesFunction bases)
    : config_path_(std::move(config_path)), disk_(std::move(disk)), bases_(std::move(bases)) {}

SearchState::Shared SearchState::snapshot() const {
  std::lock_guard hold(lock_);
  return shared_;
}

BasesFunction machine_bases() {
  return [](const std::vector<fs::path>& known) { return data_folders(known); };
}

// ---- The wake channel -------------------------------------------------------

namespace detail {

struct WakeQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::size_t messages = 0;  // guarded by lock
  std::size_t senders = 0;   // guarded by lock
};

}  // namespace detail

WakeSender::WakeSender(std::shared_ptr<detail::WakeQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard hold(queue_->lock);
  ++queue_->senders;
}

WakeSender::WakeSender(WakeSender&& other) noexcept : queue_(std::move(other.queue_)) {}

WakeSender::~WakeSender() {
  if (!queue_) return;
  {
    std::lock_guard hold(queue_->lock);
    --queue_->senders;
  }
  queue_->arrived.notify_all();
}

void WakeSender::send() {
  if (!queue_) return;
  {
    std::lock_guard hold(queue_->lock);
    ++queue_->messages;
  }
  queue_->arrived.notify_all();
}

WakeReceiver::Wait WakeReceiver::wait_for(std::chrono::milliseconds pause) {
  std::unique_lock hold(queue_->lock);
  queue_->arrived.wait_for(hold, pause, [this] { return queue_->messages > 0 || queue_->senders == 0; });
  if (queue_->messages > 0) {
    --queue_->messages;
    return Wait::Message;
  }
  return queue_->senders == 0 ? Wait::Closed : Wait::TimedOut;
}

WakeChannel wake_channel() {
  auto queue = std::make_shared<detail::WakeQueue>();
  return WakeChannel{WakeSender(queue), WakeReceiver(queue)};
}

SearchHandle::SearchHandle(std::shared_ptr<SearchState> state, WakeSender sender)
    : state_(std::move(state)), sender_(std::move(sender)) {}

// ---- The search's operations ---------------------------------------------------

namespace {

using Keys = std::unordered_set<std::string>;

void add_keys(Keys& keys, const std::optional<std::vector<fs::path>>& folders) {
  if (!folders) return;
  for (const fs::path& folder : *folders) keys.insert(folder_key(folder));
}

// The folder keys of the chosen and the seen folders.
Keys known_keys(const settings::Settings& settings) {
  Keys keys;
  add_keys(keys, settings.sempral_folders);
  add_keys(keys, settings.seen_sempral_folders);
  return keys;
}

// The paths of every Sempral folder in the found list, in found order.
std::vector<fs::path> found_sempral_paths(SearchState& state) {
  return state.locked([](SearchState::Shared& shared) {
    std::vector<fs::path> paths;
    if (!shared.found) return paths;
    for (const WowFolder& wow : *shared.found) {
      for (const SempralFolder& folder : wow.sempral_folders) paths.push_back(folder.path);
    }
    return paths;
  });
}

// Whether `now` lies a full day or more after `last`; an instant before `last`
// counts as no time passed.
bool day_passed(Instant last, Instant now) {
  return now > last && now - last >= std::chrono::duration_cast<Instant::duration>(kFullSearchEvery);
}

// What a round decides under the lock.
struct Decision {
  bool existence_changed = false;
  bool chosen_vanished = false;
  bool found_changed = false;
  bool full_search_due = false;
};

Decision decide(SearchState::Shared& shared, std::unordered_map<std::string, bool> existence,
                const Keys& vanished_offers, Instant now) {
  Decision decision;
  // A folder chosen since the previous round is in only one of the maps and
  // counts as no change.
  for (const auto& [key, exists] : existence) {
    auto before = shared.existence.find(key);
    if (before == shared.existence.end() || before->second == exists) continue;
    decision.existence_changed = true;
    if (before->second && !exists) decision.chosen_vanished = true;
  }
  shared.existence = std::move(existence);

  if (shared.found && !vanished_offers.empty()) {
    for (WowFolder& wow : *shared.found) {
      const std::size_t before = wow.sempral_folders.size();
      std::erase_if(wow.sempral_folders, [&vanished_offers](const SempralFolder& folder) {
        return vanished_offers.contains(folder_key(folder.path));
      });
      if (wow.sempral_folders.size() != before) decision.found_changed = true;
    }
  }

  decision.full_search_due =
      shared.search_asked || !shared.last_full_search || day_passed(*shared.last_full_search, now);
  return decision;
}

}  // namespace

Changes rescan(SearchState& state, Instant now) {
  Disk& disk = state.disk();
  const settings::Settings loaded = settings::load(disk, state.config_path());
  if (!loaded.sempral_folders) return {};

  if (!loaded.seen_sempral_folders) {
    // This round goes on with the settings as loaded; the next one tries
    // again if the write failed.
    auto kept = settings::keep_seen_sempral_folders(disk, state.config_path());
    if (!kept) log::warn(kLogTarget, "the Sempral folders seen could not be kept: {}", kept.error().message);
  }

  std::unordered_map<std::string, bool> existence;
  for (const fs::path& folder : *loaded.sempral_folders) existence[folder_key(folder)] = disk.exists(folder);

  const Keys known = known_keys(loaded);
  Keys vanished_offers;
  for (const fs::path& path : found_sempral_paths(state)) {
    std::string key = folder_key(path);
    if (!known.contains(key) && !disk.exists(path)) vanished_offers.insert(std::move(key));
  }

  const Decision decision = state.locked([&](SearchState::Shared& shared) {
    return decide(shared, std::move(existence), vanished_offers, now);
  });

  Changes changes{decision.found_changed, decision.existence_changed};
  if (decision.full_search_due || decision.chosen_vanished) {
    const std::vector<fs::path> candidates = find_wow_folders(disk, state.bases(loaded.wow_folders));
    std::vector<WowFolder> found = read_wow_folders(disk, candidates);
    state.locked([&](SearchState::Shared& shared) {
      shared.found = std::move(found);
      shared.last_full_search = now;
      shared.search_asked = false;
    });
    changes.found = true;
  }
  return changes;
}

std::vector<SempralFolder> offers(SearchState& state) {
  const settings::Settings loaded = settings::load(state.disk(), state.config_path());
  if (!loaded.sempral_folders || !loaded.seen_sempral_folders) return {};
  const Keys known = known_keys(loaded);
  return state.locked([&known](SearchState::Shared& shared) {
    std::vector<SempralFolder> offered;
    if (!shared.found) return offered;
    for (const WowFolder& wow : *shared.found) {
      for (const SempralFolder& folder : wow.sempral_folders) {
        if (folder_not_in_set(known, folder)) offered.push_back(folder);
      }
    }
    return offered;
  });
}

IoResult<bool> choose_folders(SearchState& state, const std::vector<fs::path>& chosen) {
  const std::vector<fs::path> found = found_sempral_paths(state);
  auto kept = settings::keep_chosen_folders(state.disk(), state.config_path(), found, chosen);
  if (!kept) return fail(std::move(kept.error()));
  return kept->first_choice;
}

void remember_found(SearchState& state, const std::vector<WowFolder>& folders) {
  std::vector<WowFolder> copy = folders;
  state.locked([&copy](SearchState::Shared& shared) { shared.found = std::move(copy); });
}

void wake(SearchHandle& handle) {
  handle.state().locked([](SearchState::Shared& shared) { shared.search_asked = true; });
  std::lock_guard hold(handle.sender_lock_);
  handle.sender_.send();
}

// ---- The thread -----------------------------------------------------------------

Changes run_round(SearchState& state, Instant now, const Neighbours& neighbours) {
  const Changes changes = rescan(state, now);
  if (changes.existence) {
    if (neighbours.addon && neighbours.set_addon_attention) {
      neighbours.set_addon_attention(neighbours.addon->follow_folders());
    }
    if (neighbours.emit) neighbours.emit("addon-changed");
    if (neighbours.inbox) neighbours.inbox->refresh_inbox();
  }
  if (changes.found && neighbours.emit) neighbours.emit("game-changed");
  return changes;
}

void thread_loop(std::shared_ptr<SearchState> state, WakeReceiver wakes, Neighbours neighbours,
                 LoopTiming timing) {
  while (true) {
    run_round(*state, timing.now(), neighbours);
    if (wakes.wait_for(timing.pause) == WakeReceiver::Wait::Closed) return;
  }
}

std::shared_ptr<SearchHandle> start_thread(std::shared_ptr<SearchState> state, Neighbours neighbours,
                                           LoopTiming timing) {
  WakeChannel channel = wake_channel();
  auto body = [state, wakes = std::move(channel.receiver), neighbours = std::move(neighbours),
               timing = std::move(timing)]() mutable {
    thread_loop(std::move(state), std::move(wakes), std::move(neighbours), std::move(timing));
  };
  if (auto started = platform::try_spawn_named(std::string(kThreadName), std::move(body)); !started) {
    platform::fatal(fmt::format("{}: {}", kThreadFatal, started.error().message));
  }
  return std::make_shared<SearchHandle>(std::move(state), std::move(channel.sender));
}

}  // namespace tessary::game::rescan
