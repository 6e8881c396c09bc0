#pragma once
// The folder search: the folders found on this PC, kept current without the
// player's help. A background thread "rescan" looks at the chosen Sempral
// folders every few seconds, searches the whole PC again once a day, when the
// first choice asks for it or when a chosen folder vanished, and drops found
// folders that are gone. Found folders that are neither chosen nor seen are
// offered to the player; there are offers only once both lists exist, that
// is, after the first choice.
//
// The search state is shared by the thread and the game commands. Its lock is
// held only to copy or replace a field, never across a disk access, a settings
// read or write, or a search; the settings lock and this one are never held
// together. The lock has no name and is never found broken: a holder that
// throws releases it.
//
// This module also owns the rules that turn candidate paths into World of
// Warcraft folders and list a folder's Sempral folders.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/io_error.h"
#include "game/folders.h"
#include "game/search.h"
#include "platform/disk.h"

namespace tessary::game::rescan {

inline constexpr std::string_view kLogTarget = "tessary_lib::game::rescan";
inline constexpr std::string_view kThreadName = "rescan";
inline constexpr std::string_view kThreadFatal = "the search's thread starts";

// The thread's longest wait between two rounds.
inline constexpr std::chrono::milliseconds kRoundPause{5'000};
// A full search is due this long after the previous one.
inline constexpr std::chrono::seconds kFullSearchEvery{86'400};

using Instant = std::chrono::steady_clock::time_point;
using Clock = std::function<Instant()>;

// What a World of Warcraft folder's Sempral folders are read against.
struct SempralContext {
  platform::disk::Disk& disk;
  const std::filesystem::path& wow_folder;
  std::string_view build_table;  // the folder's ".build.info", already read
};

// The Sempral folders among a World of Warcraft folder's entries (as the Disk
// lists them), in listing order: folders (not links) with a flavour folder's
// name that read as Sempral folders.
std::vector<SempralFolder> sempral_folders_in(const std::vector<platform::disk::DirEntry>& entries,
                                              const SempralContext& context);

// The candidates that are World of Warcraft folders, read, in the candidates' order.
std::vector<WowFolder> read_wow_folders(platform::disk::Disk& disk,
                                        const std::vector<std::filesystem::path>& candidates);

// Copies of the folders, in order, from which one of the programs runs.
std::vector<std::filesystem::path> folders_with_running_wow(
    const std::vector<std::filesystem::path>& folders, const std::vector<std::filesystem::path>& programs);

// ---- The shared state ---------------------------------------------------------

class SearchState {
 public:
  // The fields the lock guards.
  struct Shared {
    // The World of Warcraft folders of the last search; none before any.
    std::optional<std::vector<WowFolder>> found;
    // When the thread made its last full search; none before the first.
    std::optional<Instant> last_full_search;
    // The folder key of each chosen Sempral folder -> whether it existed at the previous round.
    std::unordered_map<std::string, bool> existence;
    // Set by wake(), cleared by the next full search.
    bool search_asked = false;
    bool operator==(const Shared&) const = default;
  };

  // `bases` gives a search its bases from the known folders; the
  // application's is game::data_folders over this machine's systems.
  SearchState(std::filesystem::path config_path, std::shared_ptr<platform::disk::Disk> disk,
              BasesFunction bases);
  SearchState(const SearchState&) = delete;
  SearchState& operator=(const SearchState&) = delete;

  // "config.json" in the data folder.
  const std::filesystem::path& config_path() const { return config_path_; }
  platform::disk::Disk& disk() const { return *disk_; }
  DataFolders bases(const std::vector<std::filesystem::path>& known) const { return bases_(known); }

  // Runs `change` on the guarded fields under the lock, and nothing else:
  // keep it to copying and replacing.
  template <typename F>
  decltype(auto) locked(F&& change) {
    std::lock_guard hold(lock_);
    return std::forward<F>(change)(shared_);
  }

  // A copy of the guarded fields.
  Shared snapshot() const;

 private:
  const std::filesystem::path config_path_;
  const std::shared_ptr<platform::disk::Disk> disk_;
  const BasesFunction bases_;

  mutable std::mutex lock_;
  Shared shared_;
};

// The application's bases: game::data_folders over the Wine prefixes found
// on this machine.
BasesFunction machine_bases();

// ---- The wake channel -------------------------------------------------------

namespace detail {
struct WakeQueue;
}

// The sending end. When the last one goes, the channel is closed and the
// thread's loop ends.
class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<detail::WakeQueue> queue);
  ~WakeSender();
  WakeSender(WakeSender&& other) noexcept;
  WakeSender& operator=(WakeSender&&) = delete;
  WakeSender(const WakeSender&) = delete;
  WakeSender& operator=(const WakeSender&) = delete;

  // One empty message; never blocks, never fails.
  void send();

 private:
  std::shared_ptr<detail::WakeQueue> queue_;
};

class WakeReceiver {
 public:
  enum class Wait { Message, TimedOut, Closed };

  explicit WakeReceiver(std::shared_ptr<detail::WakeQueue> queue) : queue_(std::move(queue)) {}

  // Takes one message, waiting for one at most `pause`. Closed only when no
  // message is left and no sender remains.
  Wait wait_for(std::chrono::milliseconds pause);

 private:
  std::shared_ptr<detail::WakeQueue> queue_;
};

struct WakeChannel {
  WakeSender sender;
  WakeReceiver receiver;
};

// An unbounded channel of empty messages.
WakeChannel wake_channel();

// What set-up registers for the game commands: the search state and the
// sending end of the thread's wake channel, which has a lock of its own.
class SearchHandle {
 public:
  static constexpr std::string_view kParameter = "handle";

  SearchHandle(std::shared_ptr<SearchState> state, WakeSender sender);

  SearchState& state() const { return *state_; }

 private:
  friend void wake(SearchHandle& handle);

  const std::shared_ptr<SearchState> state_;
  std::mutex sender_lock_;
  WakeSender sender_;  // guarded by sender_lock_
};

// ---- The search's operations ---------------------------------------------------

// What a round changed.
struct Changes {
  bool found = false;      // the found list (every full search counts as a change)
  bool existence = false;  // a chosen folder that was there is gone, or one that was gone is back
  bool operator==(const Changes&) const = default;
};

// One round at the monotonic instant `now`. Does nothing before the first
// choice. Otherwise: keeps the seen folders when an older settings file has
// none; notes which chosen folders exist; drops from the found list the
// offered folders that are gone from disk; and searches the whole PC again
// when asked, when none was made yet, a day after the last one, or when a
// chosen folder that existed at the previous round is gone.
Changes rescan(SearchState& state, Instant now);

// The found Sempral folders whose folder key is neither chosen nor seen, in
// found order; none before the first choice. Never fails.
std::vector<SempralFolder> offers(SearchState& state);

// Keeps the player's choice of Sempral folders, in the order given. The first
// choice marks every found folder as seen, ticked or not, so none of them is
// offered later. Answers whether this was the first choice.
IoResult<bool> choose_folders(SearchState& state, const std::vector<std::filesystem::path>& chosen);

// Replaces the found list with a copy of `folders`; the full search's time
// and whether one is asked for stay as they are.
void remember_found(SearchState& state, const std::vector<WowFolder>& folders);

// Asks the thread for a full search now.
void wake(SearchHandle& handle);

// ---- The thread -----------------------------------------------------------------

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
  Clock now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds pause = kRoundPause;
};

// The thread's body: a round at once, then one after each message or pause,
// until the channel has no sender left.
void thread_loop(std::shared_ptr<SearchState> state, WakeReceiver wakes, Neighbours neighbours,
                 LoopTiming timing = {});

// Starts the detached thread "rescan" over the state and answers the handle
// whose wake reaches it; the thread ends once the handle is gone. A thread
// that cannot start is fatal: "the search's thread starts".
std::shared_ptr<SearchHandle> start_thread(std::shared_ptr<SearchState> state, Neighbours neighbours,
                                           LoopTiming timing = {});

}  // namespace tessary::game::rescan
