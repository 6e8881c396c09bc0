#pragma once
// What the uploads need of the guild-data inbox, which sits above them: the
// pass runs its step, the folder rescan marks it stale, a member change
// resets it, and the report shows its notices. The uploads hold it as an
// optional part; while there is none every inbox step does nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/frame.h"
#include "sync/state/engine.h"
#include "sync/state/installs.h"
#include "sync/state/state_file.h"
#include "sync/upload/notice.h"

namespace tessary::sync::upload {

// How the inbox's step ended, for the upload pass.
namespace inbox_outcome {
struct Done {
  bool operator==(const Done&) const = default;
};
// The service refused the member (403): the guild's data waits an hour.
struct NotAccepted {
  bool operator==(const NotAccepted&) const = default;
};
// The uploads back off: for the wait the service named, else by the schedule.
struct BackOff {
  std::optional<std::chrono::seconds> wait{};
  bool operator==(const BackOff&) const = default;
};
}  // namespace inbox_outcome

using InboxOutcome = std::variant<inbox_outcome::Done, inbox_outcome::NotAccepted, inbox_outcome::BackOff>;

// What one inbox step is given by the upload pass.
struct InboxPassInput {
  Instant now{};
  std::string uid{};
  auth::ApiCall& api;
  SyncEngine& sync;
  const state::Installs& installs;  // the member's kept states, by install id
  // The pass's own look at the installs, from its one read of the settings:
  // the installs it synced and the view of all installs with the chosen
  // folders, both for this member.
  const std::vector<SyncedInstall>& synced;
  const InstallsView& view;
  std::string_view version{};
  bool asked = false;  // the pass was asked for ("Sync now", a claim)
  bool retry = false;  // a back-off's wait has just ended
};

class InboxPort {
 public:
  virtual ~InboxPort() = default;
  // One step: which folders get the data addon, whether to fetch, the fetch.
  // Runs on the uploads thread without the uploads' lock.
  virtual InboxOutcome pass(const InboxPassInput& input) = 0;
  // Picks up folders whose addon was installed since the last step, when the
  // folders were marked stale. Runs on the uploads thread without the
  // uploads' lock, before the uploads of a pass.
  virtual void refresh_folders(Instant now) = 0;
  // The chosen folders or the addon's installs changed. Any thread; it takes
  // only the inbox's own lock.
  virtual void mark_stale() = 0;
  // Starts afresh, belonging to nobody (the signed-in member changed).
  virtual void reset() = 0;
  // The inbox's notices for that member, in their order; empty for another.
  // Called with the uploads' lock held: it may take only the inbox's lock.
  virtual std::vector<SyncNotice> notices(const std::string& uid) = 0;
};

}  // namespace tessary::sync::upload
