#pragma once
// What the uploads tell the player, made afresh from the uploads' state each
// time: the notices and last upload times the screens show, and the summary
// the tray shows. Reading it never writes anything (state.json is read on
// first use).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dispatch/tray.h"
#include "sync/state/installs.h"
#include "sync/upload/notice.h"
#include "sync/upload/state.h"

namespace tessary::sync::upload {

// Notices of the uploads as a whole, of each install, then the inbox's.
struct Report {
  UploadsView view{};
  bool any_upload = false;
  std::uint64_t latest_upload = 0;  // 0 when none
  bool offline = false;             // a back-off while synced installs wait
  std::uint32_t waiting_count = 0;
  bool attention = false;
  bool data_addon_trouble = false;
  bool operator==(const Report&) const = default;
};

// Unreachable is raised once the streak is this old, and the notice that
// the uploads' state cannot be kept once its writes have failed this long.
inline constexpr std::chrono::seconds kUnreachableAfter{600};

Report report(UploadsState& state, Instant now);
// Over synced installs the caller has already read, so that one pass can
// report twice, and the tray once more, from one look at them.
Report report(UploadsState& state, Instant now, const std::vector<SyncedInstall>& installs);
// Whether two reports differ in what the screens or the tray show.
bool report_changed(const Report& before, const Report& after);
// The tray's part.
tray::TraySummary tray_summary(const Report& report);
// The screens' part, at the state's current instant, saying whether it is
// ready: the uploads follow the member signed in now and the sync thread has
// read the saved files once.
UploadsView report_task(UploadsState& state);

}  // namespace tessary::sync::upload
