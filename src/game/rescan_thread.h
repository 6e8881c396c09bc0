#pragma once
// The folder search's thread "rescan": a round at once, then one every few
// seconds or when woken, each telling the neighbours that set-up hands it of
// what changed.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "game/rescan.h"
#include "game/search_state.h"
#include "platform/clock.h"
#include "platform/wake.h"

namespace tessary::game::rescan {

inline constexpr std::string_view kThreadName = "rescan";
inline constexpr std::string_view kThreadFatal = "the search's thread starts";

// The thread's longest wait between two rounds.
inline constexpr std::chrono::milliseconds kRoundPause{5'000};

using Clock = std::function<Instant()>;

// The addon manager's part of a round in which chosen folders came or went:
// whether a chosen folder needs the player now.
class AddonFolders {
 public:
  virtual ~AddonFolders() = default;
  virtual bool follow_folders() = 0;
};

// The uploads' part of such a round: the guild's data is written into the
// game folders again at once.
class InboxRefresh {
 public:
  virtual ~InboxRefresh() = default;
  virtual void refresh_inbox() = 0;
};

// Whom a round tells of its changes. Empty members are left out: set-up
// fills each as its subsystem runs.
struct Neighbours {
  // To every window; the events carry nothing the screens read.
  std::function<void(std::string_view event)> emit;
  // The addon manager's answer goes to the tray's attention mark.
  std::shared_ptr<AddonFolders> addon;
  std::function<void(bool attention)> set_addon_attention;
  // None until the uploads run.
  std::shared_ptr<InboxRefresh> inbox;
};

// One turn of the thread: a round, then, when the chosen folders came or
// went, the addon's answer to the tray, "addon-changed" and the inbox's
// refresh; then "game-changed" when the found list changed.
Changes run_round(SearchState& state, Instant now, const Neighbours& neighbours);

struct LoopTiming {
  Clock now = [] { return platform::clock::now(); };
  std::chrono::milliseconds pause = kRoundPause;
};

// The thread's body: a round at once, then one after each message or pause,
// until the channel has no sender left.
void thread_loop(std::shared_ptr<SearchState> state, platform::WakeReceiver wakes, Neighbours neighbours,
                 LoopTiming timing = {});

// Starts the detached thread "rescan" over the state and answers the handle
// whose wake reaches it; the thread ends once the handle is gone. A thread
// that cannot start is fatal: "the search's thread starts".
std::shared_ptr<SearchHandle> start_thread(std::shared_ptr<SearchState> state, Neighbours neighbours,
                                           LoopTiming timing = {});

}  // namespace tessary::game::rescan
