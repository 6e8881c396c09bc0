#include "sync/chat/chatlog_watch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "core/path_key.h"
#include "core/utf8.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::sync::chatlog_watch {

namespace fs = std::filesystem;
using sim_kind::SimRequest;

ChatLogWatch::ChatLogWatch(WatchParts parts) : parts_(std::move(parts)) {}

std::vector<std::string> character_names(std::span<const SyncedInstall> installs) {
  std::vector<std::string> names;
  for (const SyncedInstall& install : installs) {
    if (!install.merged) continue;
    for (const auto& [key, character] : install.merged->characters) {
      const shape::ShapeObject* record = character.record.if_object();
      const shape::ShapeValue* name = record == nullptr ? nullptr : record->find("name");
      if (name != nullptr && name->if_text() != nullptr) names.push_back(*name->if_text());
    }
  }
  return names;
}

std::vector<chatlog::OfferCandidate> collect_offers(const std::vector<fs::path>& folders,
                                                    platform::disk::Disk& disk,
                                                    const std::map<std::string, std::uint64_t>& not_now) {
  std::vector<chatlog::OfferCandidate> candidates;
  for (const fs::path& folder : folders) {
    if (auto offer = chatlog::trim_offer(folder, disk, not_now)) candidates.push_back(std::move(*offer));
  }
  return candidates;
}

std::vector<chatlog::OfferCandidate> collect_offers(
    const std::vector<fs::path>& folders, const std::vector<std::optional<platform::disk::FileStamp>>& logs,
    const std::map<std::string, std::uint64_t>& not_now) {
  std::vector<chatlog::OfferCandidate> candidates;
  for (std::size_t n = 0; n < folders.size(); ++n) {
    const std::optional<std::uint64_t> size = logs[n] ? std::optional(logs[n]->facts.size) : std::nullopt;
    if (auto offer = chatlog::trim_offer(folders[n], size, not_now)) candidates.push_back(std::move(*offer));
  }
  return candidates;
}

namespace {

using Stamps = std::vector<std::optional<platform::disk::FileStamp>>;

// What the step carries from its start to its end: the watch's reading
// marks, taken out of the watch, and the one look at the running programs,
// made when something first needs it.
struct StepMarks {
  std::set<std::string> read_once;
  std::set<std::string> ran_last;
  std::map<std::string, platform::disk::FileStamp> read_at;
  StepKept kept;
  std::optional<RunningGames::Look> games;
};

const RunningGames::Look& look_once(ChatLogWatch& watch, const std::vector<fs::path>& folders,
                                    StepMarks& marks) {
  if (!marks.games) marks.games = watch.parts().games->look(folders);
  return *marks.games;
}

// The requests of the logs that need reading, in folder order. A log still
// as it was at its last reading holds nothing new, whether or not a game
// runs from its folder: when every log already read is so (or missing), the
// running programs are not looked at, and `ran_last` stays as it is.
std::vector<SimRequest> read_logs(ChatLogWatch& watch, const std::vector<fs::path>& folders,
                                  const Stamps& logs, const std::string& member,
                                  std::span<const std::string> names, std::int64_t now, StepMarks& marks) {
  const WatchParts& parts = watch.parts();
  std::vector<std::string> keys;
  for (const fs::path& folder : folders) keys.push_back(game::path_key(folder));
  auto unchanged = [&](std::size_t n) {
    if (!logs[n]) return true;
    auto last = marks.read_at.find(keys[n]);
    return last != marks.read_at.end() && last->second == *logs[n];
  };
  // Which folders a game runs from matters only to a log that may be read:
  // one not read yet (which also makes `ran_last` right for the step after
  // the game stops) or one changed since.
  bool look = false;
  for (std::size_t n = 0; n < folders.size(); ++n)
    look = look || (logs[n] && !(marks.read_once.contains(keys[n]) && unchanged(n)));
  std::set<std::string> running;
  if (look) {
    for (const fs::path& folder : look_once(watch, folders, marks).running)
      running.insert(game::path_key(folder));
  }
  std::vector<SimRequest> found;
  for (std::size_t n = 0; n < folders.size(); ++n) {
    const std::string& key = keys[n];
    if (marks.read_once.contains(key) &&
        ((!running.contains(key) && !marks.ran_last.contains(key)) || unchanged(n)))
      continue;
    auto heard = chatlog::read_new_lines(*parts.state, folders[n], member, names, now);
    std::move(heard.begin(), heard.end(), std::back_inserter(found));
    marks.read_once.insert(key);
    if (logs[n])
      marks.read_at.insert_or_assign(key, *logs[n]);
    else
      marks.read_at.erase(key);
  }
  if (look) marks.ran_last = std::move(running);
  return found;
}

bool same_reads(const std::map<std::string, SavedRead>& reads, const std::vector<StepKept::Read>& kept) {
  if (reads.size() != kept.size()) return false;
  auto was = kept.begin();
  for (const auto& [key, read] : reads) {
    if (was->key != key || was->digest != read.digest || was->merged != read.merged ||
        was->saved != read.saved || !(was->file == read.file))
      return false;
    ++was;
  }
  return true;
}

// The synced installs and their characters' names, made again only when the
// member, the settings or a read moved since the last step made them.
void take_synced(SyncEngine& sync, const std::string& member, const settings::Settings& loaded,
                 StepKept& kept) {
  {
    auto state = sync.state().lock();
    if (kept.member == member && kept.settings_read == kept.settings.reads() &&
        same_reads(state->reads, kept.reads))
      return;
    // Noted before the installs are made: a read replaced meanwhile only
    // makes the next step make them again.
    kept.reads.clear();
    for (const auto& [key, read] : state->reads)
      kept.reads.push_back({key, read.digest, read.merged, read.saved, read.file});
  }
  kept.member = member;
  kept.settings_read = kept.settings.reads();
  kept.installs = synced_snapshot(sync, member, loaded).installs;
  kept.names = character_names(kept.installs);
  std::stable_sort(kept.names.begin(), kept.names.end());
  kept.names.erase(std::unique(kept.names.begin(), kept.names.end()), kept.names.end());
}

void queue_requests(ChatLogWatch& watch, const std::string& member, const std::vector<fs::path>& folders,
                    const Stamps& logs, const settings::Settings& loaded, StepMarks& marks) {
  const WatchParts& parts = watch.parts();
  take_synced(*parts.sync, member, loaded, marks.kept);
  const std::vector<SyncedInstall>& installs = marks.kept.installs;
  const std::vector<std::string>& names = marks.kept.names;
  const std::int64_t now = std::max<std::int64_t>(parts.unix_now(), 0);

  std::vector<SimRequest> found;
  if (!names.empty()) found = read_logs(watch, folders, logs, member, names, now, marks);
  std::vector<chatlog::SavedLook> reads;
  for (const SyncedInstall& install : installs) reads.push_back({install.merged.get(), install.digest});
  auto saved = chatlog::take_saved_requests(*parts.state, reads, now);
  std::move(saved.begin(), saved.end(), std::back_inserter(found));
  for (const SimRequest& request : found) requests::enqueue(*parts.queue, member, request);
}

std::vector<ChatLogOffer> compute_offers(ChatLogWatch& watch, const std::vector<fs::path>& folders,
                                         const Stamps& logs,
                                         const std::map<std::string, std::uint64_t>& not_now,
                                         StepMarks& marks) {
  const auto candidates = collect_offers(folders, logs, not_now);
  std::vector<ChatLogOffer> offers;
  // While a game runs its log cannot be trimmed, so nothing is offered.
  if (candidates.empty() || look_once(watch, folders, marks).any) return offers;
  for (const auto& candidate : candidates) offers.push_back({candidate.folder, candidate.size >> 20});
  return offers;
}

}  // namespace

bool step(ChatLogWatch& watch) {
  const WatchParts& parts = watch.parts();
  SyncEngine& sync = *parts.sync;
  const std::optional<std::string> member = sync.sign_in_probe().current_uid();

  StepMarks marks;
  std::uint64_t changes = 0;
  {
    auto watched = watch.watched().lock();
    if (watched->member != member) {
      watched->member = member;
      watched->read_once.clear();
    }
    marks.read_once = std::exchange(watched->read_once, {});
    marks.ran_last = std::exchange(watched->ran_last, {});
    marks.read_at = std::exchange(watched->read_at, {});
    marks.kept = std::exchange(watched->kept, {});
    changes = watched->changes;
  }

  // One look at the settings file serves the whole step: the folders, the
  // member's answers and the declined offers; the step runs every 2 s for the
  // life of the program. The look comes after `changes` was noted: a "Not
  // now" or trim writes the file before it bumps the counter, so one this
  // look missed makes the step drop its list.
  const settings::Settings& loaded = marks.kept.settings.load(sync.disk(), sync.settings_path());
  const std::vector<fs::path> folders =
      sync.chosen_folders().sempral_folders_from(sync.settings_path(), loaded);
  // One look at each log serves the reading and the offers.
  Stamps logs;
  for (const fs::path& folder : folders) {
    auto stamp = sync.disk().stamp(marks.kept.log_paths.join(sync.disk(), folder, chatlog::kLogRelative));
    logs.push_back(stamp ? std::optional(*stamp) : std::nullopt);
  }

  if (member) queue_requests(watch, *member, folders, logs, loaded, marks);
  std::vector<ChatLogOffer> fresh = compute_offers(watch, folders, logs, loaded.chat_log_not_now, marks);

  auto watched = watch.watched().lock();
  watched->read_once = std::move(marks.read_once);
  watched->ran_last = std::move(marks.ran_last);
  watched->read_at = std::move(marks.read_at);
  watched->kept = std::move(marks.kept);
  // A command forgot an offer meanwhile: this list may hold it still.
  if (watched->changes != changes) return false;
  const bool changed = watched->offers != fresh;
  watched->offers = std::move(fresh);
  return changed;
}

std::vector<ChatLogOffer> offers(ChatLogWatch& watch) { return watch.watched().lock()->offers; }

void remove_offer(std::vector<ChatLogOffer>& offers, const fs::path& folder) {
  const std::string key = game::path_key(folder);
  std::erase_if(offers, [&](const ChatLogOffer& offer) { return game::path_key(offer.folder) == key; });
}

void forget_offer(ChatLogWatch& watch, const fs::path& folder) {
  auto watched = watch.watched().lock();
  ++watched->changes;
  remove_offer(watched->offers, folder);
}

std::optional<fs::path> chosen_folder(ChatLogWatch& watch, const fs::path& folder) {
  const std::string key = game::path_key(folder);
  for (fs::path& chosen : watch.parts().sync->chosen_folders().sempral_folders()) {
    if (game::path_key(chosen) == key) return std::move(chosen);
  }
  return std::nullopt;
}

Status<std::string> trim(ChatLogWatch& watch, const fs::path& asked) {
  const std::optional<fs::path> folder = chosen_folder(watch, asked);
  if (!folder) return fail(std::string(kNotChosen));
  const WatchParts& parts = watch.parts();
  RunningGames& games = *parts.games;
  if (games.is_wow_running()) return fail(std::string(kWowRunning));

  const std::int64_t now = std::max<std::int64_t>(parts.unix_now(), 0);
  // A game started since the first look keeps writing to the file it opened,
  // and so does one the process list does not know as a game: on Linux the
  // rename succeeds under it, and its lines go into the deleted file.
  auto still_closed = [&games, &parts, &folder]() -> IoStatus {
    if (games.is_wow_running()) return fail(IoError{IoErrorKind::Busy, std::string(kWowRunning), {}});
    if (!parts.held_open) return ok_unit;
    platform::disk::Disk& disk = parts.sync->disk();
    IoResult<bool> held = parts.held_open(chatlog::log_path(disk, *folder));
    if (!held) return fail(std::move(held.error()));
    if (*held) return fail(IoError{IoErrorKind::Busy, std::string(kHeldOpen), {}});
    return ok_unit;
  };
  if (IoStatus cut = chatlog::trim(*parts.state, *folder, now, still_closed); !cut) {
    log::warn(kLogTarget, "the chat log in {} could not be trimmed: {}", utf8::decode_lossy(folder->native()),
              cut.error().message);
    return fail(std::move(cut.error().message));
  }

  SyncEngine& sync = *parts.sync;
  const std::string key = game::path_key(*folder);
  if (settings::load(sync.disk(), sync.settings_path()).chat_log_not_now.contains(key)) {
    if (auto kept = settings::keep_chat_log_trimmed(sync.disk(), sync.settings_path(), key); !kept)
      log::warn(kLogTarget, "config.json could not be written after a trim: {}", kept.error().message);
  }
  forget_offer(watch, *folder);
  return ok_unit;
}

Status<std::string> not_now(ChatLogWatch& watch, const fs::path& asked) {
  const std::optional<fs::path> folder = chosen_folder(watch, asked);
  if (!folder) return fail(std::string(kNotChosen));
  SyncEngine& sync = *watch.parts().sync;
  auto facts = sync.disk().metadata(chatlog::log_path(sync.disk(), *folder));
  if (!facts) return fail(std::move(facts.error().message));
  if (auto kept = settings::keep_chat_log_not_now(sync.disk(), sync.settings_path(), *folder, facts->size);
      !kept)
    return fail(std::move(kept.error().message));
  forget_offer(watch, *folder);
  return ok_unit;
}

void thread_loop(ChatLogWatch& watch, const Emit& emit, platform::work::WorkGate& gate,
                 std::chrono::milliseconds period, std::stop_token stop) {
  std::mutex pause;
  std::condition_variable_any woken;
  while (!stop.stop_requested()) {
    bool changed = false;
    {
      platform::work::RoundGuard round = gate.enter();
      changed = step(watch);
    }
    if (changed && emit) emit(kChangedEvent);
    // Measured from the end of the round: rounds never overlap.
    std::unique_lock lock(pause);
    platform::clock::wait_for(woken, lock, stop, period, [] { return false; });
  }
}

void start_threads(std::shared_ptr<ChatLogWatch> watch, Emit emit, requests::ThreadParts requests) {
  IoStatus started =
      platform::try_spawn_named(kThreadName, [watch = std::move(watch), emit = std::move(emit)] {
        thread_loop(*watch, emit, platform::work::WorkGate::global());
      });
  if (!started) platform::fatal(fmt::format("{}: {}", kThreadFatal, started.error().message));
  requests::start_thread(std::move(requests));
}

}  // namespace tessary::sync::chatlog_watch
