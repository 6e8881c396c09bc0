/*
 * Turns the uploads' fields, the kept install states and the inbox's notices into one Report,
 * which the screens' view and the tray's summary are taken from. A report is gathered under a
 * single hold of the uploads' lock, so its notices, times and flags belong to one moment. The pass
 * takes one before and one after its rounds, over installs it has already read, and report_changed
 * tells whether they differ. report_task instead reads the installs itself and adds whether the
 * view can be relied on yet.
 */
#include "sync/upload/report.h"

#include <algorithm>

namespace tessary::sync::upload {

namespace {

using Kind = SyncNotice::Kind;

// The notices one install raises, stored one first.
void install_notices(const UploadsFields& fields, const SyncedInstall& install,
                     const state::InstallState& kept_state, std::vector<SyncNotice>& out) {
  // The pass also stores a notice of this kind, so returning here keeps it from showing twice and
  // hides the install's other notices.
  if (kept_state.another_member) {
    out.push_back(SyncNotice::about_install(Kind::AnotherMember, install.account, install.install_id));
    return;
  }
  if (auto stored = fields.install_notices.find(install.install_id); stored != fields.install_notices.end())
    out.push_back(stored->second);
  if (!kept_state.too_large.empty() || !kept_state.too_large_records.empty())
    out.push_back(SyncNotice::about_install(Kind::TooLarge, install.account, install.install_id));
  // Records and snapshots are counted together: 3 pending and 2 pending snapshots give one notice
  // with count 5.
  const std::uint64_t waiting = kept_state.pending.size() + kept_state.pending_snapshots.size();
  if (waiting > 0) {
    SyncNotice notice = SyncNotice::about_install(Kind::Waiting, install.account, install.install_id);
    notice.count = waiting;
    out.push_back(std::move(notice));
  }
}

}  // namespace

Report report(UploadsState& state, Instant now) {
  // Before the uploads' lock: the sync state is never taken inside it.
  return report(state, now, synced_installs(state.sync()));
}

Report report(UploadsState& state, Instant now, const std::vector<SyncedInstall>& installs) {
  Report out;
  // Held to the end, since uid below refers into the fields. The inbox's lock is the only one that
  // may be taken meanwhile.
  Fields fields = state.fields().lock();
  // With no member followed the report stays empty, general notices included.
  if (!fields->member) return out;
  const std::string& uid = *fields->member;
  std::vector<SyncNotice>& notices = out.view.notices;

  if (fields->newer_needed) notices.push_back(SyncNotice::general(Kind::UpdateRequired));
  if (fields->hour_wait) notices.push_back(SyncNotice::general(Kind::Forbidden));
  // Measured from the streak's first failure, not the latest: with a first failure at 0 s, nothing
  // shows at 599 s and the notice appears at 600 s, however many tries came between.
  if (fields->back_off && now - fields->back_off->since >= kUnreachableAfter)
    notices.push_back(SyncNotice::general(Kind::Unreachable));
  // Uploads that cannot be kept are sent again after every start: the
  // player must hear of it as of an unreachable service, and what to do.
  if (fields->not_kept_since && now - *fields->not_kept_since >= kUnreachableAfter) {
    SyncNotice notice = SyncNotice::general(Kind::NotKept);
    notice.cause = fields->not_kept_cause;
    notices.push_back(std::move(notice));
  }

  for (const SyncedInstall& install : installs) {
    const state::InstallState kept_state = install_state(state, *fields, uid, install.install_id);
    if (kept_state.last_upload_at) {
      // A time before 1970 cannot come from the service's clock; it reads as 0.
      const auto seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(*kept_state.last_upload_at, 0));
      out.view.last_uploads[install.install_id] = seconds;
      out.any_upload = true;
      out.latest_upload = std::max(out.latest_upload, seconds);
    }
    install_notices(*fields, install, kept_state, notices);
    if (fields->waiting_ids.contains(install.install_id)) ++out.waiting_count;
  }
  if (InboxPort* inbox = state.inbox()) {
    std::vector<SyncNotice> inbox_notices = inbox->notices(uid);
    notices.insert(notices.end(), inbox_notices.begin(), inbox_notices.end());
  }

  // Only synced installs were counted above, so a back-off that holds none of them, such as one
  // from the inbox step alone, doesn't read as offline.
  out.offline = fields->back_off.has_value() && out.waiting_count > 0;
  // Both flags are worked out after the inbox's notices are appended, so those count too.
  out.attention =
      std::any_of(notices.begin(), notices.end(), [](const SyncNotice& n) { return needs_you(n.kind); });
  out.data_addon_trouble = std::any_of(notices.begin(), notices.end(),
                                       [](const SyncNotice& n) { return data_addon_trouble(n.kind); });
  return out;
}

bool report_changed(const Report& before, const Report& after) {
  if (before.view != after.view) return true;
  if (before.attention != after.attention || before.data_addon_trouble != after.data_addon_trouble ||
      before.offline != after.offline || before.any_upload != after.any_upload)
    return true;
  // The waiting count reaches the tray only while offline, so a change from 2 to 3 otherwise
  // counts for nothing.
  if (after.offline && before.waiting_count != after.waiting_count) return true;
  return after.any_upload && before.latest_upload != after.latest_upload;
}

tray::TraySummary tray_summary(const Report& report) {
  tray::TraySummary summary;
  if (report.any_upload) summary.last_upload = report.latest_upload;
  if (report.offline) summary.offline_waiting = report.waiting_count;
  summary.attention = report.attention;
  summary.keep_enabled = report.data_addon_trouble;
  return summary;
}

UploadsView report_task(UploadsState& state) {
  const std::optional<std::string> uid = state.sync().sign_in_probe().current_uid();
  // The sync state's lock is released at the end of this statement, before report takes the
  // uploads' lock.
  const bool read_once = state.sync().state().lock()->first_reads_done;
  UploadsView view = report(state, state.now()).view;
  // After a sign-in the view isn't ready until a pass has followed the new member. Signed out,
  // both sides are empty and match.
  view.ready = read_once && state.fields().lock()->member == uid;
  return view;
}

}  // namespace tessary::sync::upload
