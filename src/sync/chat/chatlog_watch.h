#pragma once
// The chat log's background side. Every 2 seconds, on the thread "chatlog"
// and inside the work gate, one step: for the member signed in, read the new
// lines of the chat log of each chosen Sempral folder that needs reading,
// pick up the sim requests the addon saved, queue every request found, and
// recompute the trim offers the Status page shows. A log is read once after
// start-up and after every change of member, on every step while a game runs
// from its folder, and once more after the game stopped; at all other times
// it is left alone. A log still as it was at its last reading is not read
// again, and when every log is so, the running programs are not looked at
// either; the settings file is parsed and a log's name matched in its folder
// again only once their stamps moved: an idle step, game or no game, costs a
// few metadata calls per folder.
//
// Lock order: "the chat log's watch" is held only for the step's short
// bookkeeping and by the offer commands, never while a file is read or
// written, while "the chat log's state" is taken or while a request is queued.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"
#include "platform/lock.h"
#include "platform/processes.h"
#include "platform/wine.h"
#include "platform/work.h"
#include "settings/settings.h"
#include "sync/chat/chatlog.h"
#include "sync/chat/requests.h"
#include "sync/saved/saved.h"
#include "sync/state/engine.h"
#include "sync/state/installs.h"

namespace tessary::sync::chatlog_watch {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::chatlog_watch";
inline constexpr const char* kLockName = "the chat log's watch";
inline constexpr const char* kThreadName = "chatlog";
inline constexpr std::string_view kThreadFatal = "the chat log's thread starts";
inline constexpr std::string_view kChangedEvent = "chat-log-changed";
inline constexpr std::chrono::milliseconds kPeriod{2'000};

// Where and whether the game runs.
class RunningGames {
 public:
  // Both answers from one look at the running programs.
  struct Look {
    std::vector<std::filesystem::path> running;  // of the folders asked about
    bool any = false;
  };

  virtual ~RunningGames() = default;
  // Of the folders, those from which a game runs now.
  virtual std::vector<std::filesystem::path> running_wow_folders(
      const std::vector<std::filesystem::path>& folders) = 0;
  virtual bool is_wow_running() = 0;
  // Both, from one list of the programs where the implementation can.
  virtual Look look(const std::vector<std::filesystem::path>& folders) {
    return Look{running_wow_folders(folders), is_wow_running()};
  }
};

// A trim offer as the screens get it.
struct ChatLogOffer {
  std::filesystem::path folder;  // as chosen in the settings
  std::uint64_t megabytes = 0;   // whole MiB, rounded down
  bool operator==(const ChatLogOffer&) const = default;
};

struct WatchParts {
  std::shared_ptr<chatlog::ChatLogState> state;
  std::shared_ptr<requests::RequestsQueue> queue;
  // The sync side: the member signed in, the chosen folders, the synced
  // installs, the settings file and the Disk.
  std::shared_ptr<SyncEngine> sync;
  std::shared_ptr<RunningGames> games;
  // Whether a program other than this one holds the file open: one the
  // process list does not know as a game may still write the log.
  std::function<IoResult<bool>(const std::filesystem::path&)> held_open =
      platform::processes::held_open_elsewhere;
  // Whole Unix seconds, 0 before 1970.
  std::function<std::int64_t()> unix_now = [] {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(requests::system_unix_now(), INT64_MAX));
  };
};

// What the steps made of what rarely changes, with what it was made from,
// so that a step makes it again only once that moved.
struct StepKept {
  // The settings file and the logs' names as the last steps found them.
  settings::LoadCache settings;
  platform::wine::JoinedPaths log_paths;
  // The synced installs and the names of their characters (sorted, each
  // once), made for `member` from the settings' read number `settings_read`
  // and from `reads` (each read's saved data held, so that a later read
  // never lands at the same address).
  struct Read {
    std::string key;
    std::string digest;
    SavedDataPtr merged;
    SavedDataPtr saved;
    SavedFile file;
  };
  std::optional<std::string> member;
  std::uint64_t settings_read = 0;
  std::vector<Read> reads;
  std::vector<SyncedInstall> installs;
  std::vector<std::string> names;
};

// The watch's own bookkeeping, behind "the chat log's watch".
struct Watched {
  std::vector<ChatLogOffer> offers;
  std::optional<std::string> member;  // as the previous step saw it
  std::set<std::string> read_once;    // folder keys read since the member last changed
  std::set<std::string> ran_last;     // folder keys a game ran from at the last step that read
  std::uint64_t changes = 0;          // offers forgotten by the commands
  // Each log as it was when it was last read in this run, by folder key: a
  // log still the same holds nothing new.
  std::map<std::string, platform::disk::FileStamp> read_at;
  StepKept kept;  // taken out for the length of a step
};

class ChatLogWatch {
 public:
  // The name under which the commands receive it.
  static constexpr std::string_view kParameter = "watch";

  explicit ChatLogWatch(WatchParts parts);
  ChatLogWatch(const ChatLogWatch&) = delete;
  ChatLogWatch& operator=(const ChatLogWatch&) = delete;

  const WatchParts& parts() const { return parts_; }
  platform::NamedLock<Watched>& watched() { return watched_; }

 private:
  WatchParts parts_;
  platform::NamedLock<Watched> watched_{kLockName};
};

// The player's character names in the installs' saved data as last read
// (their own characters), in install order; characters without a text
// "name" are passed over.
std::vector<std::string> character_names(std::span<const SyncedInstall> installs);

// The candidate offers of the folders, in their order, each with the log's
// size in bytes.
std::vector<chatlog::OfferCandidate> collect_offers(const std::vector<std::filesystem::path>& folders,
                                                    platform::disk::Disk& disk,
                                                    const std::map<std::string, std::uint64_t>& not_now);
// The same from the logs' stamps as the step took them (none: no log), one
// per folder.
std::vector<chatlog::OfferCandidate> collect_offers(
    const std::vector<std::filesystem::path>& folders,
    const std::vector<std::optional<platform::disk::FileStamp>>& logs,
    const std::map<std::string, std::uint64_t>& not_now);

// One round; answers whether the offers changed.
bool step(ChatLogWatch& watch);

// A copy of the offers, in order.
std::vector<ChatLogOffer> offers(ChatLogWatch& watch);

// Removes from the list every offer of the folder (same folder key).
void remove_offer(std::vector<ChatLogOffer>& offers, const std::filesystem::path& folder);
// An offer answered by the player: gone at once, and a step already under
// way does not bring it back.
void forget_offer(ChatLogWatch& watch, const std::filesystem::path& folder);

// ---- The player's answers to an offer --------------------------------------------

inline constexpr std::string_view kWowRunning = "WoW is running";
inline constexpr std::string_view kHeldOpen = "the chat log is open in another program";
// The folder argument decides which file is rewritten and which setting is
// written, so only a folder the player chose is taken.
inline constexpr std::string_view kNotChosen = "that folder is not a chosen game folder";

// The chosen Sempral folder with the same folder key, as chosen; none when
// no chosen folder has it.
std::optional<std::filesystem::path> chosen_folder(ChatLogWatch& watch, const std::filesystem::path& folder);

// "Trim it": refused while any game runs; cuts the log (chatlog::trim, which
// asks again just before replacing it, then also whether another program
// holds the log open), takes back an earlier "Not now" and forgets the
// offer. A failed cut is logged and answered as its text.
Status<std::string> trim(ChatLogWatch& watch, const std::filesystem::path& folder);

// "Not now": keeps the log's size for the folder, so the offer comes back
// only once the log has grown by kOfferAbove more, and forgets the offer.
Status<std::string> not_now(ChatLogWatch& watch, const std::filesystem::path& folder);

// Tells the screens of a change; a failure is the emitter's to drop.
using Emit = std::function<void(std::string_view event)>;

// Steps inside the work gate, each followed by "chat-log-changed" when the
// offers changed and a pause of `period`, until stopped (never, outside tests).
void thread_loop(ChatLogWatch& watch, const Emit& emit, platform::work::WorkGate& gate,
                 std::chrono::milliseconds period = kPeriod, std::stop_token stop = {});

// Starts the thread "chatlog", then the requests' thread "requests", both
// never joined; a thread that cannot start is fatal.
void start_threads(std::shared_ptr<ChatLogWatch> watch, Emit emit, requests::ThreadParts requests);

}  // namespace tessary::sync::chatlog_watch
