/*
 * Decides which release of the addon the chosen channel offers, then brings each known game folder
 * in line with it. A round reads the release index, falls back on the release remembered from an
 * earlier round when that fails, and walks the folders one by one: read the installed version,
 * decide, install if called for, record the notice. Requests, notices, release tags and the
 * downloaded archive live in the watcher's state, reached through its lock. The lock is let go
 * while a release is downloaded and installed, so record looks again at whether the request still
 * stands.
 */
#include "addon/check.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "addon/extract.h"
#include "addon/install.h"
#include "addon/toc.h"
#include "core/path_key.h"
#include "game/running.h"
#include "platform/log.h"
#include "settings/settings.h"

namespace tessary::addon {

namespace fs = std::filesystem;

// The order of the tests sets their rank. A version holding '@' is left alone even on request, and
// a request outranks both the kept list and the wish to be asked. With "1.4" installed and "1.5"
// on the channel, a kept folder gets Offer if ask is set and InstallNow if not; a folder not kept
// gets LeaveAlone.
Decision update_decision(const std::optional<std::string>& installed, std::string_view channel_version,
                         bool kept, bool requested, bool ask) {
  if (!installed) return requested ? Decision::InstallNow : Decision::LeaveAlone;
  if (*installed == channel_version || installed->find('@') != std::string::npos) return Decision::LeaveAlone;
  if (requested) return Decision::InstallNow;
  if (!kept) return Decision::LeaveAlone;
  return ask ? Decision::Offer : Decision::InstallNow;
}

// Turns a failure into the notice the player sees and logs the cause. A failed take-over answers
// TakeOverFailed whatever the kind, and record relies on that to keep the request queued.
Notice outcome(FailureKind kind, std::string_view error, const std::optional<std::string>& installed_now,
               bool taking_over) {
  switch (kind) {
    case FailureKind::ChecksumMismatch:
      log::warn(kLogTarget, "the addon's download did not match its checksum");
      return taking_over ? Notice::of(NoticeKind::TakeOverFailed, installed_now)
                         : Notice::of(NoticeKind::ChecksumFailed);
    case FailureKind::Failed:
      if (taking_over) {
        log::warn(kLogTarget, "another tool's addon could not be taken over: {}", error);
        return Notice::of(NoticeKind::TakeOverFailed, installed_now);
      }
      // With no version readable after the failure there is nothing to name as still installed, so
      // this counts as a failed install rather than a failed update.
      if (!installed_now) {
        log::warn(kLogTarget, "the addon could not be installed: {}", error);
        return Notice::of(NoticeKind::InstallFailed);
      }
      log::warn(kLogTarget, "the addon could not be updated: {}", error);
      return Notice::of(NoticeKind::UpdateFailed, installed_now);
    case FailureKind::FailedNotPutBack:
      if (taking_over) {
        log::warn(kLogTarget, "another tool's addon could not be taken over, nor put back as it was: {}",
                  error);
        return Notice::of(NoticeKind::TakeOverFailed);
      }
      log::warn(kLogTarget, "the addon could not be updated, nor put back as it was: {}", error);
      return Notice::of(NoticeKind::NotPutBack);
  }
  // Each case above returns, so only a kind without a case gets here.
  return Notice::of(NoticeKind::InstallFailed);
}

// Relies on the order of the index: the first match wins. For 2.0 (prerelease) followed by 1.9,
// Stable answers 1.9 and another channel 2.0. When every release is a prerelease, Stable also
// falls through to the first one.
Result<std::string, std::string> channel_release(const Index& index, Channel channel) {
  if (index.releases.empty()) return fail(std::string("the mirror lists no release"));
  if (channel == Channel::Stable) {
    auto stable = std::find_if(index.releases.begin(), index.releases.end(),
                               [](const Release& release) { return !release.prerelease; });
    if (stable != index.releases.end()) return stable->tag;
  }
  return index.releases.front().tag;
}

namespace {

using Programs = std::vector<fs::path>;

struct Failure {
  FailureKind kind;
  std::string error;
};

// One folder as Step 5 found it.
struct Folder {
  fs::path path;
  // The key under which requests, notices, remembered holders and misreads are all looked up.
  std::string key;
  std::optional<std::string> installed;  // as read before the install
  bool requested = false;
  bool asked = false;
  bool taking_over = false;
};

// Lives for one round; channel_ is set before any folder is checked and stays the same for all of
// them.
class Check {
 public:
  explicit Check(AddonWatcher& watcher) : watcher_(watcher), disk_(watcher.disk()) {}

  void run() {
    if (!read_releases()) offline_step();
    // Copied out, so the lock is not held through the folder walk. After a failed read this may
    // still be the release found by an earlier round.
    std::optional<std::string> channel = watcher_.lock()->channel_release;
    if (!channel) {
      note_running_games(watcher_);
      return;
    }
    channel_ = std::move(*channel);
    // A failed listing counts as no programs running, and the round goes on.
    const Programs programs = list_programs().value_or(Programs{});
    for (const fs::path& folder : watcher_.sempral_folders()) check_folder(folder, programs);
  }

 private:
  // Answers false without touching the state, so the tags and channel release of an earlier round
  // stay usable.
  bool read_releases() {
    auto index = fetch_index(watcher_.downloads());
    Result<std::string, std::string> picked =
        index ? channel_release(*index, settings::load(disk_, watcher_.config_path()).addon_channel)
              : Result<std::string, std::string>(fail(index.error()));
    if (!picked) {
      log::warn(kLogTarget, "the addon's releases could not be read: {}", picked.error());
      return false;
    }
    // Taken only after the fetch; tags and channel release change under one lock, so no reader
    // sees one without the other.
    auto state = watcher_.lock();
    state->release_tags.clear();
    for (const Release& release : index->releases) state->release_tags.push_back(release.tag);
    state->channel_release = std::move(*picked);
    return true;
  }

  // Every waiting request is answered, so that no player waits on a check
  // that cannot run; take-overs stay queued for the next one.
  void offline_step() {
    auto state = watcher_.lock();
    for (auto it = state->install_requests.begin(); it != state->install_requests.end();) {
      // Key and folder are copied because the erase below destroys the entry they come from.
      const std::string key = it->first;
      const fs::path folder = it->second.folder;
      const bool taking_over = state->remembered_holders.contains(key);
      it = taking_over ? std::next(it) : state->install_requests.erase(it);
      state->notices[key] =
          outcome(FailureKind::Failed, "offline", installed_version(disk_, folder), taking_over);
      // If an earlier round's release is still known, the folder walk follows; this keeps it from
      // trying the folder again and replacing the notice just written.
      handled_.insert(key);
    }
  }

  std::optional<Programs> list_programs() {
    auto programs = watcher_.running_programs();
    if (!programs) {
      log::warn(kLogTarget, "the running programs could not be listed: {}", programs.error().message);
      return std::nullopt;
    }
    return std::move(*programs);
  }

  void check_folder(const fs::path& path, const Programs& programs) {
    Folder folder{.path = path, .key = game::path_key(path), .installed = std::nullopt};
    if (handled_.contains(folder.key)) return;
    if (!disk_.exists(path)) {
      // An install asked for a folder that has gone can never run: it ends,
      // so that the folder shows as gone rather than installing for ever.
      auto state = watcher_.lock();
      state->install_requests.erase(folder.key);
      state->remembered_holders.erase(folder.key);
      return;
    }
    const settings::Settings settings = settings::load(disk_, watcher_.config_path());
    folder.installed = installed_version(disk_, path);
    std::optional<std::string> installed = folder.installed;
    {
      auto state = watcher_.lock();
      settle_restart_notice(*state, folder.key, wow_runs_in(programs, path));
      // Only the local copy is translated. folder.installed keeps what was really read, which
      // older() later looks up among the tags.
      installed = as_installed(*state, folder.key, installed);
      // The folder is up to date, so a standing offer or failure no longer holds; notices that
      // report a success stay.
      if (installed == channel_) {
        auto notice = state->notices.find(folder.key);
        if (notice != state->notices.end() && notice->second.kind != NoticeKind::Updated &&
            notice->second.kind != NoticeKind::Installed)
          state->notices.erase(notice);
      }
      if (auto request = state->install_requests.find(folder.key); request != state->install_requests.end()) {
        folder.requested = true;
        folder.asked = request->second.asked;
      }
      folder.taking_over = state->remembered_holders.contains(folder.key);
    }
    const bool kept =
        std::any_of(settings.addon_folders.begin(), settings.addon_folders.end(),
                    [&](const fs::path& kept_folder) { return same_folder(kept_folder, path); });
    switch (
        update_decision(installed, channel_, kept, folder.requested, settings.ask_before_updating_addon)) {
      case Decision::LeaveAlone: {
        auto state = watcher_.lock();
        // Nothing will be installed, so a request left here would keep the folder waiting. An
        // offer that no longer applies, for instance because the folder is no longer kept, goes
        // with it.
        state->install_requests.erase(folder.key);
        state->remembered_holders.erase(folder.key);
        auto notice = state->notices.find(folder.key);
        if (notice != state->notices.end() && notice->second.kind == NoticeKind::Offered)
          state->notices.erase(notice);
        return;
      }
      case Decision::Offer:
        record(folder, Notice::of(NoticeKind::Offered, channel_));
        return;
      case Decision::InstallNow:
        record(folder, install_now(folder));
        return;
    }
  }

  // What stands for the channel's tag in a folder whose release reads as
  // another version once installed; forgotten once the channel moves on.
  std::optional<std::string> as_installed(AddonState& state, const std::string& key,
                                          const std::optional<std::string>& installed) const {
    // Say tag 1.5 reads as 1.4 once installed. A folder reading 1.4 then answers 1.5 and is left
    // alone, while one reading 1.3 answers 1.3 and can be updated. When the channel moves to 1.6
    // the entry is dropped. The caller must hold the lock.
    auto misread = state.misread.find(key);
    if (misread == state.misread.end()) return installed;
    if (misread->second.tag != channel_) {
      state.misread.erase(misread);
      return installed;
    }
    return installed == misread->second.read ? std::optional(channel_) : installed;
  }

  std::optional<Notice> install_now(const Folder& folder) {
    // Fetched before staging or the folder is touched, so a failed download changes neither.
    Result<Bytes, Failure> archive = take_archive();
    if (!archive) return failed(folder, archive.error());
    std::optional<Failure> failure;
    // Emptied first, so that leftovers of an earlier extraction do not mix with this release.
    IoStatus extracted = install::empty_staging(disk_, watcher_.staging_root());
    if (extracted)
      extracted = install::extract_release(disk_, *archive, install::staging_folder(watcher_.staging_root()));
    if (!extracted) {
      failure = Failure{FailureKind::Failed, extracted.error().message};
    } else {
      const install::InstallAnswer answer =
          install::install(disk_, folder.path, watcher_.staging_root(), channel_);
      if (answer.outcome != install::Outcome::Installed) {
        failure = Failure{
            answer.outcome == install::Outcome::Kept ? FailureKind::FailedNotPutBack : FailureKind::Failed,
            answer.error ? answer.error->message : std::string()};
      }
    }
    // Runs after success and failure alike. Its own failure is only logged, since the outcome of
    // the install is already settled.
    if (IoStatus emptied = install::empty_staging(disk_, watcher_.staging_root()); !emptied) {
      log::warn(kLogTarget, "the addon's extracted release could not be emptied: {}",
                emptied.error().message);
    }
    if (failure) return failed(folder, *failure);
    log::info(kLogTarget, "Tessary Keepmark {} is installed in a Sempral folder", channel_);
    note_misread(folder);
    // Listed anew, because the game may have started or closed since the round began.
    auto programs = watcher_.running_programs();
    const bool running = programs && wow_runs_in(*programs, folder.path);
    if (folder.asked) {
      if (running) return Notice::of(NoticeKind::Installed, channel_);
      // No notice at all: record then clears whatever notice the folder had.
      return std::nullopt;
    }
    Notice updated = Notice::of(NoticeKind::Updated, channel_);
    updated.older = older(folder.installed);
    updated.wow_running = running;
    return updated;
  }

  // The verified archive of the channel's release: kept from an earlier
  // install, or downloaded and tested now and kept for the next.
  Result<Bytes, Failure> take_archive() {
    {
      auto state = watcher_.lock();
      if (state->downloaded_release && state->downloaded_release->tag == channel_)
        return state->downloaded_release->archive;
    }
    // The lock from the block above is released by now, so the download does not hold up other
    // users of the state.
    auto fetched = fetch_verified_archive(watcher_.downloads(), channel_);
    if (!fetched) {
      return fail(
          Failure{fetched.error().checksum_mismatch ? FailureKind::ChecksumMismatch : FailureKind::Failed,
                  fetched.error().error});
    }
    // Copied into the state before the move below empties it. One release is kept at a time, the
    // next replacing it.
    watcher_.lock()->downloaded_release = DownloadedRelease{channel_, *fetched};
    return std::move(*fetched);
  }

  // A release packaged with another version line than its tag would be
  // installed again at every round; it is noted once and then stands for
  // the tag.
  void note_misread(const Folder& folder) {
    const std::optional<std::string> read = installed_version(disk_, folder.path);
    if (!read || *read == channel_) return;
    const MisreadRelease misread{channel_, *read};
    auto state = watcher_.lock();
    // Creates an empty entry if there is none. An entry already equal returns early, which keeps
    // the warning from repeating.
    MisreadRelease& kept = state->misread[folder.key];
    if (kept == misread) return;
    kept = misread;
    log::warn(kLogTarget, "Tessary Keepmark {} reads as version {} once installed", channel_, *read);
  }

  // True when the channel's tag stands further down the list than the version replaced. With tags
  // 1.6, 1.5, 1.4, going from 1.6 to 1.5 gives positions 0 and 1, so true. A version missing from
  // the list answers false.
  bool older(const std::optional<std::string>& before) {
    if (!before) return false;
    auto state = watcher_.lock();
    const auto& tags = state->release_tags;
    auto was = std::find(tags.begin(), tags.end(), *before);
    auto now = std::find(tags.begin(), tags.end(), channel_);
    return was != tags.end() && now != tags.end() && now > was;
  }

  // Reads the version again, since a failed install may have left the folder other than it was
  // found.
  Notice failed(const Folder& folder, const Failure& failure) {
    return outcome(failure.kind, failure.error, installed_version(disk_, folder.path), folder.taking_over);
  }

  void record(const Folder& folder, const std::optional<Notice>& result) {
    auto state = watcher_.lock();
    // The player left the addon to the other tool meanwhile.
    if (folder.requested && !state->install_requests.contains(folder.key)) return;
    // These failures stay queued for the next round. After NotPutBack the folder may hold no
    // readable version, and update_decision then installs only on request.
    const bool retry =
        result && (result->kind == NoticeKind::ChecksumFailed || result->kind == NoticeKind::NotPutBack ||
                   result->kind == NoticeKind::TakeOverFailed);
    if (retry) {
      // An entry already there keeps its asked flag; a new one is marked as not asked for by the
      // player. Remembered holders are left in place, so a take-over is still one when tried
      // again.
      state->install_requests.try_emplace(folder.key, AddonRequest{folder.path, false});
    } else {
      state->install_requests.erase(folder.key);
      state->remembered_holders.erase(folder.key);
    }
    if (result) {
      state->notices[folder.key] = *result;
    } else {
      state->notices.erase(folder.key);
    }
  }

  AddonWatcher& watcher_;
  platform::disk::Disk& disk_;
  std::string channel_;
  std::set<std::string> handled_;
};

}  // namespace

void full_check(AddonWatcher& watcher) { Check(watcher).run(); }

}  // namespace tessary::addon
