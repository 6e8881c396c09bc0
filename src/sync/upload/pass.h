#pragma once
// One upload pass, run by the uploads thread inside the work gate: follows
// the signed-in member, decides for each synced install whether its round
// runs now, runs the rounds one after another, acts on their outcomes, runs
// the inbox step, and answers whether anything the screens show changed. At
// its end, whatever it did, the tickets asked before it started are answered
// with what became of its rounds (RoundVerdict).

#include <optional>
#include <string>

#include "sync/state/installs.h"
#include "sync/upload/state.h"

namespace tessary::sync::upload {

// Hour the service's refusal of the member holds uploads and the guild's data.
inline constexpr std::chrono::seconds kHourWait{3600};

// The digest, a blank, then the saved characters' GUIDs in key order joined
// by ",".
std::string signature(const SyncedInstall& install);
// The Sempral folder's last component, a blank, the account: names the
// install in log lines.
std::string install_label(const SyncedInstall& install);

bool pass(UploadsState& state, Instant now);

// The pass's answer, with the synced installs it worked from, so that the
// tray's report after it need not read them again.
struct PassResult {
  bool changed = false;
  SyncedSnapshot synced;
};
PassResult run_pass(UploadsState& state, Instant now);

}  // namespace tessary::sync::upload
