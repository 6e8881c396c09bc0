/*
 * Sets up the addon manager's shared context and runs its rounds. A quick round drops restart
 * notices that the running programs have outdated; a full one hands over to full_check. Listing
 * programs, saving the channel and the full check happen before the lock is taken, and generation
 * tells a round that the channel changed while it worked.
 */
#include "addon/state.h"

#include <algorithm>
#include <utility>

#include "addon/check.h"
#include "addon/extract.h"
#include "core/path_key.h"
#include "game/running.h"
#include "platform/log.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::addon {

namespace fs = std::filesystem;

AddonWatcher::AddonWatcher(Parts parts)
    : config_path_(settings::path_in(parts.data_folder)),
      staging_root_(install::staging_root(parts.data_folder)),
      tool_places_(std::move(parts.tool_places)),
      disk_(std::move(parts.disk)),
      downloads_(std::move(parts.downloads)),
      folder_settings_(std::move(parts.folder_settings)),
      process_list_(std::move(parts.process_list)),
      state_(std::string(kStateLockName)) {}

std::shared_ptr<AddonWatcher> new_watcher(AddonWatcher::Parts parts) {
  return std::make_shared<AddonWatcher>(std::move(parts));
}

bool settle_restart_notice(AddonState& state, const std::string& key, bool running) {
  auto found = state.notices.find(key);
  if (found == state.notices.end()) return false;
  const Notice& notice = found->second;
  // An Updated notice recorded with the game running goes once it has stopped, and one recorded
  // without it goes once it starts. Installed goes as soon as the game is not running; other kinds
  // stay.
  const bool gone = (notice.kind == NoticeKind::Updated && notice.wow_running != running) ||
                    (notice.kind == NoticeKind::Installed && !running);
  if (gone) state.notices.erase(found);
  return gone;
}

bool has_pending_notice(AddonWatcher& watcher) {
  auto state = watcher.lock();
  return std::any_of(state->notices.begin(), state->notices.end(), [](const auto& entry) {
    return entry.second.kind == NoticeKind::Updated || entry.second.kind == NoticeKind::Installed;
  });
}

bool note_running_games(AddonWatcher& watcher) {
  if (!has_pending_notice(watcher)) return false;
  auto programs = watcher.running_programs();
  if (!programs) {
    log::warn(kLogTarget, "the running programs could not be listed: {}", programs.error().message);
    return false;
  }
  const std::vector<fs::path> folders = watcher.sempral_folders();
  bool removed = false;
  // Locked only after the slow listing. Each notice is looked up afresh under this lock, so one
  // replaced meanwhile is judged as it now stands.
  auto state = watcher.lock();
  for (const fs::path& folder : folders) {
    // Unlike ||, |= still evaluates the call after a first success, so every folder is settled.
    removed |= settle_restart_notice(*state, game::path_key(folder), wow_runs_in(*programs, folder));
  }
  return removed;
}

bool follow_folders(AddonWatcher& watcher) {
  auto state = watcher.lock();
  for (const fs::path& folder : watcher.sempral_folders()) {
    if (!watcher.disk().exists(folder)) return true;
    auto notice = state->notices.find(game::path_key(folder));
    if (notice != state->notices.end() && notice->second.kind == NoticeKind::InstallFailed) return true;
  }
  return false;
}

IoStatus choose_channel(AddonWatcher& watcher, Channel channel) {
  // Saved first: if that fails, the state and its offers remain untouched.
  if (auto kept = settings::keep_addon_channel(watcher.disk(), watcher.config_path(), channel); !kept) {
    return fail(std::move(kept.error()));
  }
  auto state = watcher.lock();
  state->channel_release.reset();
  for (auto it = state->notices.begin(); it != state->notices.end();) {
    if (it->second.kind == NoticeKind::Offered) {
      // The key is copied before the erase destroys the entry it belongs to.
      state->checking.insert(it->first);
      it = state->notices.erase(it);
    } else {
      ++it;
    }
  }
  ++state->generation;
  return ok_unit;
}

bool round(AddonWatcher& watcher, bool quick) {
  if (quick) return note_running_games(watcher);
  // The temporary guard is released at the end of this statement, so full_check starts unlocked.
  // If it reads 4 here and choose_channel raises it to 5 meanwhile, the checking marks survive
  // this round.
  const std::uint64_t generation = watcher.lock()->generation;
  full_check(watcher);
  auto state = watcher.lock();
  // A channel chosen meanwhile leaves its folders for the round it woke.
  if (state->generation == generation) state->checking.clear();
  return true;
}

}  // namespace tessary::addon
