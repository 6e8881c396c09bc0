/*
 * Keeps the found list in step with the disk, one round at a time, and answers which of its
 * folders to offer. A round loads the settings and probes the disk without the state's lock, then
 * decide compares the results with the shared fields under it; a full search, when due, again runs
 * unlocked and stores its list at the end. Offers are worked out on demand from the settings and
 * the found list, so a new choice counts without another round.
 */
#include "game/rescan.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/path_key.h"
#include "game/wow_folders.h"
#include "platform/log.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::game::rescan {

namespace fs = std::filesystem;
using platform::disk::Disk;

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
  // Exactly 86'400 seconds after `last` is already due; 86'399 is not.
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
    // Say the old map holds A as true and B as false, and now A is false and B true: A sets both
    // flags, B only existence_changed.
    auto before = shared.existence.find(key);
    if (before == shared.existence.end() || before->second == exists) continue;
    decision.existence_changed = true;
    if (before->second && !exists) decision.chosen_vanished = true;
  }
  // The whole map is replaced, so a folder that stays gone reads false next time and causes one
  // full search, not one each round. Folders no longer chosen drop out.
  shared.existence = std::move(existence);

  if (shared.found && !vanished_offers.empty()) {
    for (WowFolder& wow : *shared.found) {
      const std::size_t before = wow.sempral_folders.size();
      // Entries are matched by key, not position: the lock was free while the disk was probed, so
      // the list may have been replaced since.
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
  // An ask made before the first choice is not lost: search_asked stays set until a round gets
  // past this line and searches.
  if (!loaded.sempral_folders) return {};

  if (!loaded.seen_sempral_folders) {
    // This round goes on with the settings as loaded; the next one tries
    // again if the write failed.
    auto kept = settings::keep_seen_sempral_folders(disk, state.config_path());
    if (!kept) log::warn(kLogTarget, "the Sempral folders seen could not be kept: {}", kept.error().message);
  }

  std::unordered_map<std::string, bool> existence;
  // Two chosen paths with the same key share one entry, and the later one's answer stands.
  for (const fs::path& folder : *loaded.sempral_folders) existence[folder_key(folder)] = disk.exists(folder);

  const Keys known = known_keys(loaded);
  Keys vanished_offers;
  for (const fs::path& path : found_sempral_paths(state)) {
    std::string key = folder_key(path);
    // Known folders stay listed here even when gone; a chosen one that vanishes leads to a full
    // search instead, which rebuilds the list.
    if (!known.contains(key) && !disk.exists(path)) vanished_offers.insert(std::move(key));
  }

  const Decision decision = state.locked([&](SearchState::Shared& shared) {
    return decide(shared, std::move(existence), vanished_offers, now);
  });

  Changes changes{decision.found_changed, decision.existence_changed};
  if (decision.full_search_due || decision.chosen_vanished) {
    const std::vector<fs::path> candidates = find_wow_folders(disk, state.bases(loaded.wow_folders));
    std::vector<WowFolder> found = read_wow_folders(disk, candidates);
    // List, time and flag change under one lock, so no reader sees the new list with the old time.
    // The time is the round's `now`, not the moment the search ended.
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
  // Without the seen list, each found folder that is not chosen would look new, so nothing is
  // offered until it exists.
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
  // Copied before locking, so the lock is held for a move only.
  std::vector<WowFolder> copy = folders;
  state.locked([&copy](SearchState::Shared& shared) { shared.found = std::move(copy); });
}

void wake(SearchHandle& handle) {
  // The flag must be set before the message goes out. The other way round, the woken thread could
  // finish its round before seeing the flag, and the search would wait for a later round.
  handle.state().locked([](SearchState::Shared& shared) { shared.search_asked = true; });
  std::lock_guard hold(handle.sender_lock_);
  handle.sender_.send();
}

}  // namespace tessary::game::rescan
