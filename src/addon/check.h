#pragma once
// The full check: the work of one full round of the addon thread. It reads
// the releases list, picks the channel's release and goes through the chosen
// Sempral folders one by one, deciding for each whether to leave the addon
// alone, offer the update or install it now, and records what came of it as
// the folder's notice. Failed work that may succeed later stays queued.

#include <optional>
#include <string>
#include <string_view>

#include "addon/releases.h"
#include "addon/state.h"
#include "core/result.h"

namespace tessary::addon {

enum class Decision { LeaveAlone, InstallNow, Offer };

// Never installs into a folder without the addon unless asked, never replaces
// a version holding "@" (a developer's copy), and brings a kept folder to the
// channel's version, older or newer, unless the player asks before updating.
Decision update_decision(const std::optional<std::string>& installed, std::string_view channel_version,
                         bool kept, bool requested, bool ask);

enum class FailureKind {
  ChecksumMismatch,
  Failed,            // nothing changed, or the previous copy is back in place
  FailedNotPutBack,  // the previous copy could not be put back
};

// The notice a failed install leaves, given what the folder holds now; logs
// the matching warning.
Notice outcome(FailureKind kind, std::string_view error, const std::optional<std::string>& installed_now,
               bool taking_over);

// The release the channel follows: "beta" the first of the list, "stable" the
// first that is no prerelease (the first of all when every one is).
Result<std::string, std::string> channel_release(const Index& index, Channel channel);

// Runs the check. Every failure ends as a notice and a log line.
void full_check(AddonWatcher& watcher);

}  // namespace tessary::addon
