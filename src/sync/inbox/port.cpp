/*
 * Stands between the uploads and the inbox: calls go on to free functions of the inbox namespace,
 * and `pass` and `notices` also translate between the two sides' types. A pass works out its
 * target folders afresh from the input, runs over them and turns the result into an upload
 * outcome. All calls work on the one shared inbox.
 */
#include "sync/inbox/port.h"

namespace tessary::sync::inbox {

upload::InboxOutcome InboxPortOver::pass(const upload::InboxPassInput& input) {
  // Holds the api and the installs by address, so it must not outlive `input`.
  const PassInput mine{input.now,   input.uid,  &input.api, &input.installs, std::string(input.version),
                       input.asked, input.retry};
  const InboxOutcome outcome =
      pass_over(*inbox_, target_folders(input.view.folders, input.synced, input.installs, input.view), mine);
  switch (outcome.kind) {
    case InboxOutcome::Kind::NotAccepted:
      return upload::inbox_outcome::NotAccepted{};
    case InboxOutcome::Kind::BackOff:
      return upload::inbox_outcome::BackOff{outcome.wait};
    case InboxOutcome::Kind::Done:
      break;
  }
  return upload::inbox_outcome::Done{};
}

void InboxPortOver::refresh_folders(Instant now) {
  // Without the inbox:: prefix the name would find this class's own method, which hides the free
  // function; the same holds for the three methods below.
  inbox::refresh_folders(*inbox_, engine_->chosen_folders(), now);
}

void InboxPortOver::mark_stale() { inbox::mark_stale(*inbox_); }

void InboxPortOver::reset() { inbox::reset(*inbox_); }

std::vector<SyncNotice> InboxPortOver::notices(const std::string& uid) {
  std::vector<SyncNotice> list;
  for (const InboxNotice& notice : inbox::notices(*inbox_, uid)) {
    switch (notice.kind) {
      case InboxNotice::Kind::Invalid: {
        // Tied to no single folder, so it is a general notice and carries `previous` instead.
        SyncNotice invalid = SyncNotice::general(SyncNotice::Kind::InboxInvalid);
        invalid.previous = notice.previous;
        list.push_back(std::move(invalid));
        break;
      }
      case InboxNotice::Kind::Held:
        list.push_back(SyncNotice::about_folder(SyncNotice::Kind::InboxHeld, notice.folder, notice.path));
        break;
      case InboxNotice::Kind::ReadOnly:
        list.push_back(SyncNotice::about_folder(SyncNotice::Kind::InboxReadOnly, notice.folder, notice.path));
        break;
      case InboxNotice::Kind::NoAccess:
        list.push_back(SyncNotice::about_folder(SyncNotice::Kind::InboxNoAccess, notice.folder, notice.path));
        break;
      case InboxNotice::Kind::NotInstalled:
        list.push_back(
            SyncNotice::about_folder(SyncNotice::Kind::InboxNotInstalled, notice.folder, notice.path));
        break;
    }
  }
  return list;
}

}  // namespace tessary::sync::inbox
