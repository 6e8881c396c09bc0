#include "sync/upload/pass.h"

#include <utility>
#include <variant>
#include <vector>

#include "platform/log.h"
#include "settings/settings.h"
#include "sync/state/round.h"
#include "sync/upload/backoff.h"
#include "sync/upload/backoff_step.h"
#include "sync/upload/characters.h"
#include "sync/upload/report.h"

namespace tessary::sync::upload {

namespace {

using Kind = SyncNotice::Kind;
namespace outcome = round::outcome;

// The round keeps every new state of its install through the uploads.
class KeepForInstall final : public round::Keep {
 public:
  KeepForInstall(UploadsState& state, std::string uid, std::string install_id)
      : state_(state), uid_(std::move(uid)), install_id_(std::move(install_id)) {}
  void keep(const state::InstallState& install) override {
    keep_install_state(state_, uid_, install_id_, install);
  }

 private:
  UploadsState& state_;
  std::string uid_;
  std::string install_id_;
};

// Step 3: a new member starts afresh, keeping what belongs to this PC.
bool follow_member(UploadsFields& fields, const std::optional<std::string>& uid) {
  if (fields.member == uid) return false;
  fields.member = uid;
  fields.back_off.reset();
  fields.hour_wait.reset();
  fields.settled.clear();
  fields.waiting_ids.clear();
  fields.bad_answers.clear();
  fields.limits.clear();
  fields.claimed.clear();
  fields.round_asked = false;
  fields.inbox_refresh = false;
  std::erase_if(fields.install_notices, [](const auto& entry) { return entry.second.kind != Kind::Copied; });
  return true;
}

struct Go {
  bool go = false;
  bool retry = false;
  bool renew = false;
};

// Step 7: whether uploads may run now.
Go may_run(UploadsFields& fields, Instant now, bool asked) {
  if (fields.newer_needed) return {};
  if (fields.hour_wait && now < *fields.hour_wait && !asked) return {};
  if (fields.back_off && now < fields.back_off->until && !asked) return {};
  Go go{.go = true,
        .retry = fields.back_off && now >= fields.back_off->until,
        .renew = fields.hour_wait.has_value()};
  fields.hour_wait.reset();
  return go;
}

void refuse_member(UploadsFields& fields, Instant now) {
  fields.hour_wait = backoff::end_of_wait(now, kHourWait);
  fields.back_off.reset();
}

enum class Next { next, stop };

// What a round's end says of the Sync now that asked for it; none for an end
// that is no failure, or that has a notice of its own at once.
std::optional<RoundFailure> failure_of(const round::RoundOutcome& result) {
  if (std::holds_alternative<outcome::TryLater>(result)) return RoundFailure::unreachable;
  if (std::holds_alternative<outcome::Failed>(result)) return RoundFailure::unreadable;
  return std::nullopt;
}

// The pass's reaction to one round's outcome, under the lock.
Next act_on(UploadsState& state, UploadsFields& fields, const round::RoundOutcome& result,
            const std::vector<SyncedInstall>& installs, const std::vector<std::string>& signatures,
            std::size_t index, Instant now) {
  const SyncedInstall& install = installs[index];
  const std::string& id = install.install_id;
  const std::string& sig = signatures[index];
  auto notice = [&](Kind kind) {
    fields.install_notices.insert_or_assign(id, SyncNotice::about_install(kind, install.account, id));
  };
  if (std::holds_alternative<outcome::Done>(result)) {
    fields.settled[id] = sig;
    fields.waiting_ids.erase(id);
    fields.bad_answers.erase(id);
    fields.install_notices.erase(id);
    fields.back_off.reset();
    return Next::next;
  }
  if (std::holds_alternative<outcome::AnotherMember>(result)) {
    log::info(kLogTarget, "{} is synced by another member, so it is skipped", install_label(install));
    fields.settled[id] = sig;
    notice(Kind::AnotherMember);
    return Next::next;
  }
  if (std::holds_alternative<outcome::Copied>(result)) {
    log::info(kLogTarget, "{} was copied from another PC, so it is not synced", install_label(install));
    fields.copied_ids.insert(id);
    notice(Kind::Copied);
    return Next::next;
  }
  if (std::holds_alternative<outcome::HeadersTooLarge>(result)) {
    fields.settled[id] = sig;
    notice(Kind::TooLarge);
    return Next::next;
  }
  if (std::holds_alternative<outcome::BadUpload>(result)) {
    fields.settled[id] = sig;
    std::uint32_t& count = fields.bad_answers[id];
    if (count < UINT32_MAX) ++count;
    if (count >= 3) notice(Kind::NotAccepted);
    return Next::next;
  }
  if (std::holds_alternative<outcome::NotAccepted>(result)) {
    log::info(kLogTarget, "the member is not accepted, so uploads wait an hour");
    refuse_member(fields, now);
    return Next::stop;
  }
  if (std::holds_alternative<outcome::UpdateRequired>(result)) {
    log::warn(kLogTarget, "the API needs a newer Tessary, so nothing more is uploaded");
    fields.newer_needed = true;
    return Next::stop;
  }
  if (std::holds_alternative<outcome::SignedOut>(result)) return Next::stop;
  if (const auto* failed = std::get_if<outcome::Failed>(&result);
      failed != nullptr && failed->from == outcome::Failed::From::data) {
    // This install's own data fails alike on every try until the game
    // writes it again: tried after a back-off, it would hold back every
    // install after it and the guild's data for good, and call the service
    // unreachable.
    fields.settled[id] = sig;
    return Next::next;
  }
  // What is left is try later or a failed answer. An answer the round could
  // not use goes again after the back-off like one that could not reach the
  // service: settled, it would wait for the game's next write, which may be
  // days away.
  const auto* later = std::get_if<outcome::TryLater>(&result);
  for (std::size_t i = index; i < installs.size(); ++i) {
    auto settled = fields.settled.find(installs[i].install_id);
    if (settled != fields.settled.end() && settled->second == signatures[i]) continue;
    fields.waiting_ids.insert(installs[i].install_id);
  }
  back_off(state, fields, later != nullptr ? later->wait : std::nullopt, now);
  return Next::stop;
}

// The settings as the pass read them, once, and the installs they sync.
struct Look {
  std::optional<settings::Settings> settings;  // none while nobody is signed in
  SyncedSnapshot synced;
};

// Nobody's answers sync nothing, so the settings are not read then.
Look look_for(SyncEngine& engine, const std::optional<std::string>& uid) {
  Look look{std::nullopt, SyncedSnapshot{uid, {}}};
  if (!uid) return look;
  look.settings = settings::load(engine.disk(), engine.settings_path());
  look.synced = synced_snapshot(engine, uid, *look.settings);
  return look;
}

// This PC's id: made once and from then on only read, so the pass's own look
// at the settings serves unless it is still to be made.
IoResult<std::string> device_id(UploadsState& state, const settings::Settings& loaded) {
  if (loaded.device_id) return *loaded.device_id;
  return settings::device_id(state.disk(), state.sync().settings_path());
}

// Steps 8 and 9: the rounds. Answers false when a round stopped the pass.
bool run_rounds(UploadsState& state, const std::string& uid, const Look& look, Instant now, bool asked,
                bool retry, RoundVerdict& verdict) {
  const std::vector<SyncedInstall>& installs = look.synced.installs;
  if (installs.empty()) return true;
  IoResult<std::string> device = device_id(state, *look.settings);
  if (!device) {
    log::warn(kLogTarget, "this PC's id could not be kept, so nothing is uploaded: {}",
              device.error().message);
    return true;
  }
  const round::ClientIdentity client{.version = state.version(), .device_id = *device, .os = state.os()};
  std::vector<std::string> signatures;
  signatures.reserve(installs.size());
  for (const SyncedInstall& install : installs) signatures.push_back(signature(install));

  for (std::size_t i = 0; i < installs.size(); ++i) {
    const SyncedInstall& install = installs[i];
    state::InstallState kept_state;
    round::UploadLimits limits;
    {
      Fields fields = state.fields().lock();
      if (fields->copied_ids.contains(install.install_id)) continue;
      auto settled = fields->settled.find(install.install_id);
      if (!asked && settled != fields->settled.end() && settled->second == signatures[i] &&
          !(retry && fields->waiting_ids.contains(install.install_id)))
        continue;
      fields->claimed.clear();
      kept_state = install_state(state, *fields, uid, install.install_id);
      if (auto found = fields->limits.find(install.install_id); found != fields->limits.end())
        limits = found->second;
    }
    const round::RoundContext context{.saved = install.merged,
                                      .digest = install.digest,
                                      .path = install.path.string(),
                                      .display_name = install_label(install),
                                      .client = client,
                                      .now = static_cast<std::int64_t>(unix_now())};
    KeepForInstall keep(state, uid, install.install_id);
    const round::RoundOutcome result =
        state.round_runner()(state.api(), uid, context, std::move(kept_state), limits, keep);
    Next next;
    {
      Fields fields = state.fields().lock();
      fields->limits[install.install_id] = limits;
      next = act_on(state, *fields, result, installs, signatures, i, now);
    }
    if (std::optional<RoundFailure> failure = failure_of(result)) verdict.failure = failure;
    if (next == Next::stop) {
      clear_expired_wait(state, now);
      return false;
    }
  }
  return true;
}

// Step 10: the inbox step.
void run_inbox(UploadsState& state, InboxPort& inbox, const std::string& uid, const Look& look, Instant now,
               bool asked, bool retry, RoundVerdict& verdict) {
  state::Installs installs;
  {
    Fields fields = state.fields().lock();
    const state::UploadState& all = kept(state, *fields);
    if (auto member = all.find(uid); member != all.end()) installs = member->second;
  }
  const InstallsView view = installs_view(state.sync(), uid, *look.settings);
  const InboxOutcome result = inbox.pass(InboxPassInput{.now = now,
                                                        .uid = uid,
                                                        .api = state.api(),
                                                        .sync = state.sync(),
                                                        .installs = installs,
                                                        .synced = look.synced.installs,
                                                        .view = view,
                                                        .version = state.version(),
                                                        .asked = asked,
                                                        .retry = retry});
  Fields fields = state.fields().lock();
  if (const auto* wait = std::get_if<inbox_outcome::BackOff>(&result)) {
    back_off(state, *fields, wait->wait, now);
    if (!verdict.failure) verdict.failure = RoundFailure::unreachable;
  } else if (std::holds_alternative<inbox_outcome::NotAccepted>(result)) {
    log::info(kLogTarget, "the member is not accepted, so the guild's data waits an hour");
    refuse_member(*fields, now);
  }
}

}  // namespace

std::string signature(const SyncedInstall& install) {
  std::string out = install.digest + " ";
  if (!install.merged) return out;
  bool first = true;
  for (const auto& [guid, owner] : install.merged->characters) {
    if (!first) out += ',';
    out += guid;
    first = false;
  }
  return out;
}

std::string install_label(const SyncedInstall& install) {
  return install.folder.filename().string() + " " + install.account;
}

bool pass(UploadsState& state, Instant now) { return run_pass(state, now).changed; }

PassResult run_pass(UploadsState& state, Instant now) {
  // A state whose write failed is written again first, even when the pass
  // has nothing to upload: a restart must find the anchor the service gave.
  write_kept_if_behind(state);

  // The ticket before anything is looked at: a round counts only for the
  // tickets asked before it started, and a press made while the pass reads
  // the installs and settings below is left to the next pass, which starts
  // at once because the press raised `round_asked` again.
  bool asked = false;
  std::uint64_t ticket = 0;
  {
    Fields fields = state.fields().lock();
    asked = std::exchange(fields->round_asked, false);
    ticket = fields->asked_ticket;
  }

  // One look at the settings file serves the whole pass: the synced installs,
  // this PC's id and the inbox's installs and folders. They come from the sync
  // thread's reads and the player's answers and choices in the settings,
  // neither of which a pass changes; what a round changes (kept states,
  // standings, notices) lives in the uploads' state, which the reports and the
  // lists read afresh under the lock. An idle pass runs every few seconds.
  Look look = look_for(state.sync(), state.sync().sign_in_probe().current_uid());
  const Report before = report(state, now, look.synced.installs);
  const std::vector<CharacterView> characters_before = characters(state, look.synced);

  const std::optional<std::string> uid = state.sync().sign_in_probe().current_uid();
  // Signed in or out since the look: the rounds go by this member's answers.
  if (uid != look.synced.uid) look = look_for(state.sync(), uid);
  PassResult result{.changed = false, .synced = {}};
  bool member_changed = false;
  {
    Fields fields = state.fields().lock();
    member_changed = follow_member(*fields, uid);
  }
  InboxPort* inbox = state.inbox();
  if (member_changed && inbox != nullptr) inbox->reset();
  if (uid && inbox != nullptr) inbox->refresh_folders(now);

  RoundVerdict verdict;
  if (uid) {
    Go go;
    {
      Fields fields = state.fields().lock();
      go = may_run(*fields, now, asked);
    }
    if (go.go) {
      if (go.renew) state.api().renew(*uid);
      if (run_rounds(state, *uid, look, now, asked, go.retry, verdict)) {
        if (inbox != nullptr) run_inbox(state, *inbox, *uid, look, now, asked, go.retry, verdict);
        clear_expired_wait(state, now);
      }
    }
  }

  const Report after = report(state, now, look.synced.installs);
  // A member followed anew makes the screens' view ready, even when it
  // shows nothing new.
  result.changed =
      member_changed || report_changed(before, after) || characters(state, look.synced) != characters_before;
  result.synced = std::move(look.synced);
  end_round(state, ticket, verdict);
  return result;
}

}  // namespace tessary::sync::upload
