/*
 * Runs the sync loop: each pass lists the saved files when that is due, asks for their metadata,
 * reads those that are due and calls the notifier if something changed. The engine's state is
 * shared with other threads, so its lock is held for short spans and file access is done between
 * them. A file whose metadata changed is marked pending, and the loop uses its settling pause
 * while such files remain. Requested looks are tracked by three rising numbers, asked, taken and
 * done, and a waiter is told once the files pending for its look have settled.
 */
#include "sync/state/engine.h"

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/path_key.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using platform::disk::FileFacts;

// Part seconds are dropped, so 9.9 seconds do not yet satisfy an interval of 10. A time that did
// not advance gives zero rather than a negative span.
std::chrono::seconds whole_seconds(Instant from, Instant to) {
  if (to <= from) return std::chrono::seconds::zero();
  return std::chrono::floor<std::chrono::seconds>(to - from);
}

// Order counts: the same folders in another order are a change and bring on a new scan. Lists of
// different lengths are unequal.
bool same_folders(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const fs::path& x, const fs::path& y) { return x.compare(y) == 0; });
}

bool any_pending(const SyncState& state) {
  return std::any_of(state.watched.begin(), state.watched.end(),
                     [](const auto& entry) { return entry.second.pending.has_value(); });
}

// Absence is claimed only after a metadata pass has run and nothing is pending, as a file still
// waiting may turn out to hold data. An unusable file also counts as something being there.
bool computed_no_addon_data(const SyncState& state) {
  return state.last_stat.has_value() && !any_pending(state) && state.reads.empty() &&
         state.unreadable.empty();
}

std::vector<std::string> character_keys(const SavedDataPtr& data) {
  std::vector<std::string> keys;
  for (const auto& entry : data->characters) keys.push_back(entry.first);
  return keys;
}

// Drops every entry of the state whose key is not among `kept`; answers
// whether a read went.
bool forget_all_but(SyncState& state, const std::unordered_set<std::string>& kept) {
  std::erase_if(state.watched, [&](const auto& entry) { return !kept.contains(entry.first); });
  std::erase_if(state.unreadable, [&](const auto& entry) { return !kept.contains(entry.first); });
  return std::erase_if(state.reads, [&](const auto& entry) { return !kept.contains(entry.first); }) > 0;
}

// Re-reads the characters of every read account; answers whether the merged
// data of one now keeps another set of characters.
bool refresh_accounts(SyncEngine& engine, const std::vector<SavedFile>& files) {
  bool changed = false;
  for (const SavedFile& file : files) {
    game::AccountCharacters characters = game::read_accounts(engine.disk(), file);
    auto state = engine.state().lock();
    auto found = state->reads.find(game::path_key(file.file));
    // A read can have no entry any more, and an unchanged set of characters needs no new merge.
    if (found == state->reads.end() || found->second.characters == characters) continue;
    SavedRead& read = found->second;
    // The merge starts from the full saved data, not from the last merged result, so a character
    // whose marker file comes back appears again.
    SavedDataPtr merged = game::merge_accounts(read.saved, characters);
    // The set of folders can change without any effect here, for instance when a new character has
    // no saved record yet; that alone is not reported.
    if (character_keys(merged) != character_keys(read.merged)) changed = true;
    read.merged = std::move(merged);
    read.characters = std::move(characters);
  }
  return changed;
}

}  // namespace

void ThreadSleeper::sleep(std::chrono::milliseconds pause) { platform::clock::sleep_for(pause); }

// The other members are derived from parts_ and not from the argument, which has been moved from
// by then, so parts_ has to be declared ahead of them.
SyncEngine::SyncEngine(EngineParts parts)
    : parts_(std::move(parts)),
      settings_path_(settings::path_in(parts_.data_folder)),
      backups_(parts_.data_folder / backups::kFolderName, parts_.backup_budget) {}

bool find_saved_files(SyncEngine& engine, Instant now, bool asked) {
  const std::vector<fs::path> folders = engine.chosen_folders().sempral_folders();
  {
    auto state = engine.state().lock();
    const bool due = asked || !state->last_scan || whole_seconds(*state->last_scan, now) >= kScanEvery ||
                     !same_folders(folders, state->folders);
    if (!due) return false;
  }
  // Listing and asking for metadata happen without the lock: a hung folder
  // must never hold up the state's readers. The thread is the state's only
  // writer, so nothing changes it meanwhile.
  std::vector<SavedFile> listed = game::saved_variables_path(engine.disk(), folders);
  std::unordered_set<std::string> kept;
  for (const SavedFile& file : listed) {
    // A deleted file's account folder is still listed; without this its read
    // would outlive it for good.
    const auto facts = engine.disk().metadata(file.file);
    // Only a definite NotFound drops a file. Any other error, such as a refused access, keeps its
    // last read and its flags.
    if (facts || facts.error().kind != IoErrorKind::NotFound) kept.insert(game::path_key(file.file));
  }
  bool removed = false;
  std::vector<SavedFile> read_files;
  {
    auto state = engine.state().lock();
    removed = forget_all_but(*state, kept);
    // The whole listing is stored, including files that do not exist yet, so watch_files notices
    // when one appears.
    state->found = std::move(listed);
    state->folders = folders;
    state->last_scan = now;
    // Clearing this makes watch_files ask for metadata in the same pass instead of waiting out its
    // interval.
    state->last_stat.reset();
    for (const auto& entry : state->reads) read_files.push_back(entry.second.file);
  }
  // This has to follow the update above, since it compares the remaining reads with the listing
  // just stored.
  keep_synced_paths(engine);
  const bool merged_changed = refresh_accounts(engine, read_files);
  // A read that went changes the installs the screens show.
  return merged_changed || removed;
}

void watch_files(SyncEngine& engine, Instant now, bool asked) {
  std::vector<SavedFile> found;
  {
    auto state = engine.state().lock();
    // While a file is pending the interval is ignored and each pass asks again, so that further
    // changes to it are noticed.
    if (!asked && !any_pending(*state) && state->last_stat &&
        whole_seconds(*state->last_stat, now) < kStatEvery)
      return;
    found = state->found;
  }
  std::vector<std::optional<FileFacts>> facts;
  facts.reserve(found.size());
  for (const SavedFile& file : found) {
    auto answer = engine.disk().metadata(file.file);
    // Every error becomes an empty value here, whatever its kind, and is treated below as the file
    // being gone.
    facts.push_back(answer ? std::optional<FileFacts>(*answer) : std::nullopt);
  }
  auto state = engine.state().lock();
  for (std::size_t i = 0; i < found.size(); ++i) {
    WatchedFile& watched = state->watched[game::path_key(found[i].file)];
    if (facts[i]) {
      // A file seen for the first time differs from the empty value and so becomes pending too.
      // Each further change moves the pending time to now, which starts the wait over for a file
      // still being written.
      if (watched.seen != facts[i]) {
        watched.seen = facts[i];
        watched.pending = now;
      }
    } else if (watched.seen) {
      // Forgetting the facts as well as the pending mark means that a file which returns is read
      // again, even with the same metadata as before.
      watched.seen.reset();
      watched.pending.reset();
    }
  }
  state->last_stat = now;
}

std::string_view unusable_name(Unusable why) {
  switch (why) {
    case Unusable::newer_schema:
      return "newerSchema";
    case Unusable::no_access:
      return "noAccess";
    case Unusable::cannot_read:
      return "cannotRead";
    case Unusable::broken:
      return "broken";
    case Unusable::too_large:
      return "tooLarge";
  }
  // Reached only by a value that matches no case.
  return "broken";
}

// A new reason replaces the earlier one, and no reason clears the flag. The caller must already
// hold the state's lock; set_path_flag is the form that takes it.
void flag_file(SyncState& state, const SavedFile& file, std::optional<Unusable> why) {
  if (why) {
    state.unreadable.insert_or_assign(game::path_key(file.file), UnusableFile{file, *why});
  } else {
    state.unreadable.erase(game::path_key(file.file));
  }
}

void set_path_flag(SyncEngine& engine, const SavedFile& file, std::optional<Unusable> why) {
  // The temporary lock lives until the end of the full expression, so it covers the whole call.
  flag_file(*engine.state().lock(), file, why);
}

game::PathByKey synced_path_updates(const std::map<std::string, SavedRead>& reads,
                                    const std::vector<SavedFile>& found, const game::PathByKey& synced) {
  game::PathsByKey grouped;
  // Two read files with the same install id end up in one group, and a group with several paths
  // yields no update: nothing here chooses between copies.
  for (const auto& entry : reads) grouped[entry.second.saved->install_id].push_back(entry.second.file.file);
  std::vector<fs::path> found_paths;
  found_paths.reserve(found.size());
  for (const SavedFile& file : found) found_paths.push_back(file.file);
  game::PathByKey updates;
  for (const auto& entry : grouped) {
    // If an install was synced from an old folder that is no longer listed and its one read file
    // now lies in a new folder, the new path is the update. While the old path is still listed,
    // the record stays.
    if (auto pair = game::detail::drop_recorded_same_path(synced, found_paths, entry)) {
      updates.insert(std::move(*pair));
    }
  }
  return updates;
}

void keep_synced_paths(SyncEngine& engine) {
  // Settings are loaded and written outside the state's lock, which is held only to work out the
  // updates.
  const settings::Settings loaded = settings::load(engine.disk(), engine.settings_path());
  game::PathByKey updates;
  {
    auto state = engine.state().lock();
    updates = synced_path_updates(state->reads, state->found, loaded.synced_paths);
  }
  if (updates.empty()) return;
  // A failure is only logged. The settings are loaded afresh at the next scan, which then arrives
  // at the same updates and tries again.
  if (auto kept = settings::keep_synced_paths(engine.disk(), engine.settings_path(), updates); !kept) {
    log::warn(kLogTarget, "the paths synced could not be kept: {}", kept.error().message);
  }
}

bool no_addon_data(SyncEngine& engine) { return engine.state().lock()->no_addon_data; }

std::uint64_t request_look(SyncEngine& engine, LookDone done) {
  std::uint64_t id = 0;
  {
    auto state = engine.state().lock();
    // The waiter is filed under the number of its own request, so a pass that took an earlier
    // number cannot end it. The id returned is what forget_look needs.
    id = state->look_waiters.add(++state->look_asked, std::move(done));
  }
  // Notifying after the lock is released lets the woken thread take it at once.
  engine.woken().notify_all();
  return id;
}

void forget_look(SyncEngine& engine, std::uint64_t id) { engine.state().lock()->look_waiters.forget(id); }

void rest(SyncEngine& engine, std::chrono::milliseconds pause) {
  auto state = engine.state().lock();
  // The condition also covers a look asked between the end of the pass and this wait, whose
  // notification found nobody waiting.
  platform::clock::wait_for(engine.woken(), state.native(), pause,
                            [&] { return state->look_asked > state->look_taken; });
}

namespace {

// Whether a look is asked that no pass has taken up yet; this pass takes it.
bool take_look(SyncEngine& engine) {
  auto state = engine.state().lock();
  if (state->look_asked <= state->look_taken) return false;
  // One pass answers all requests made so far: with 5 asked and 3 taken, both 4 and 5 are served
  // by it. A request arriving later is left for the next pass.
  state->look_taken = state->look_asked;
  return true;
}

// Whatever waits to be read after the look's stat pass is what the look waits
// for.
void note_look_reads(SyncState& state) {
  for (const auto& [key, watched] : state.watched)
    if (watched.pending) state.look_reads.insert(key);
}

// The looks whose files have all been read, found unusable or gone: their
// waiters, to be told once the lock is released.
std::vector<LookDone> end_looks(SyncState& state) {
  // A file that keeps changing stays pending and so holds the look open over several passes; one
  // that is no longer watched cannot hold it up.
  std::erase_if(state.look_reads, [&](const std::string& key) {
    auto watched = state.watched.find(key);
    return watched == state.watched.end() || !watched->second.pending;
  });
  // Nothing ends while a file is outstanding or when no look was taken since the last one ended.
  // The caller must hold the lock.
  if (!state.look_reads.empty() || state.look_done >= state.look_taken) return {};
  state.look_done = state.look_taken;
  return state.look_waiters.take_up_to(state.look_done);
}

}  // namespace

SyncLoop::SyncLoop(std::shared_ptr<SyncEngine> engine, Notifier notifier, Sleeper& sleeper,
                   MonotonicClock now, platform::work::WorkGate& gate)
    : engine_(std::move(engine)),
      notifier_(std::move(notifier)),
      sleeper_(sleeper),
      now_(std::move(now)),
      gate_(gate),
      uid_(engine_->sign_in_probe().current_uid()) {}

std::chrono::seconds SyncLoop::pass() {
  bool scanned = false;
  bool read = false;
  bool flag_changed = false;
  bool refusals_changed = false;
  // Declared outside the block so that the callbacks run after both the state's lock and the round
  // guard are released.
  std::vector<LookDone> looked;
  {
    platform::work::RoundGuard round = gate_.enter();
    const Instant now = now_();
    const bool look = take_look(*engine_);
    scanned = find_saved_files(*engine_, now, look);
    watch_files(*engine_, now, look);
    if (look) note_look_reads(*engine_->state().lock());
    // A copy, taken before reading, because reading can change the flags in place.
    const auto refusals_before = engine_->state().lock()->unreadable;
    read = read_due_files(*engine_, now, sleeper_);
    auto state = engine_->state().lock();
    looked = end_looks(*state);
    // A file refused after a good read keeps its read, so only this tells the
    // screens that it can no longer be used.
    refusals_changed = state->unreadable != refusals_before;
    const bool flag = computed_no_addon_data(*state);
    flag_changed = flag != state->no_addon_data;
    state->no_addon_data = flag;
    // Set once and never cleared here: the first time that metadata has been asked for and no file
    // is pending, even if no file was found.
    if (!state->first_reads_done && state->last_stat && !any_pending(*state)) {
      state->first_reads_done = true;
      flag_changed = true;  // the screens wait for it
    }
  }
  // A changed user is reported even when no file changed. The starting value comes from the
  // constructor, so the first pass does not count it as news.
  std::optional<std::string> uid = engine_->sign_in_probe().current_uid();
  if (scanned || read || flag_changed || refusals_changed || uid != uid_) {
    uid_ = std::move(uid);
    notifier_();
  }
  // Waiters are called after the notifier, so the screens have been told of new data before a look
  // is reported finished.
  for (LookDone& done : looked) done(true);
  return any_pending(*engine_->state().lock()) ? kPauseSettling : kPauseIdle;
}

void start(std::shared_ptr<SyncEngine> engine, Notifier notifier) {
  // The thread shares ownership of the engine and its loop has no exit, so the engine is never
  // released by it.
  platform::spawn_named(
      kThreadName,
      [engine = std::move(engine), notifier = std::move(notifier)] {
        ThreadSleeper sleeper;
        SyncLoop loop(
            engine, notifier, sleeper, [] { return platform::clock::now(); },
            platform::work::WorkGate::global());
        for (;;) rest(*engine, loop.pass());
      },
      kThreadFatal);
}

Status<std::string> delete_backups_task(SyncEngine& engine) {
  // This relies on the backups' own lock, taken inside delete_all, and leaves the engine's state
  // alone. The error goes both to the log and, as plain text, to the caller.
  if (IoStatus deleted = backups::delete_all(engine.backups(), engine.disk()); !deleted) {
    log::warn(kLogTarget, "the backups could not be deleted: {}", deleted.error().message);
    return fail(deleted.error().message);
  }
  return ok_unit;
}

}  // namespace tessary::sync
