#pragma once
// The sync engine: an up-to-date picture of the addon's saved data on this
// PC. The thread "sync" finds every account's saved-data file in the chosen
// Sempral folders, watches each file's time and size, reads it once a change
// has settled, keeps a backup of new content and keeps what the file holds,
// restricted to the account's own characters. Everything it knows sits in
// SyncState behind the lock "the sync state"; the thread is its only writer,
// and it never holds the lock around a listing, a metadata call, a read or a
// parse, so a readers' section is never blocked by a slow or hung folder.
//
// One pass (SyncLoop::pass), inside the work gate: the scan (every 300 s or
// when the chosen folders change), the stat pass (every 5 s, or every pass
// while a change settles), the read step (read.h); then, outside the gate, the
// change notifier when what the screens show changed or the signed-in member
// did. The next pass follows 1 s later while a change settles, else 5 s.
//
// Sync now asks for a look (request_look): the thread's rest ends at once, the
// next pass scans and stats whatever the time since the last, and the look
// ends once every file that stat pass found changed has been read (after its
// settle, as always), found unusable, or gone. A press then uploads what the
// game has just saved, not what the last scan happened to see.
//
// File times are the Disk's FileFacts, only ever compared for equality.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/frame.h"
#include "platform/disk.h"
#include "platform/lock.h"
#include "platform/sha256.h"
#include "platform/ticket_waiters.h"
#include "platform/work.h"
#include "sync/saved/saved.h"
#include "sync/state/accounts.h"
#include "sync/state/backups.h"

namespace tessary::settings {
struct Settings;
}

namespace tessary::sync {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync";
inline constexpr const char* kStateLock = "the sync state";
inline constexpr const char* kThreadName = "sync";
inline constexpr const char* kThreadFatal = "the sync thread starts";

inline constexpr std::chrono::seconds kScanEvery{300};
inline constexpr std::chrono::seconds kStatEvery{5};
inline constexpr std::chrono::seconds kSettle{2};
inline constexpr std::chrono::seconds kPauseSettling{1};
inline constexpr std::chrono::seconds kPauseIdle{5};

using SavedFile = game::AccountFile;
using Instant = std::chrono::steady_clock::time_point;
using SavedDataPtr = std::shared_ptr<const saved::SavedData>;

// The chosen Sempral folders, read afresh from the settings at each call;
// empty while none is chosen or the settings cannot be read.
class ChosenFolders {
 public:
  virtual ~ChosenFolders() = default;
  virtual std::vector<std::filesystem::path> sempral_folders() = 0;
  // For a caller that has just loaded the settings file at `file` for its own
  // use: a source that would read that same file answers from `loaded`, so a
  // step that polls every few seconds opens it once. Any other source answers
  // as sempral_folders().
  virtual std::vector<std::filesystem::path> sempral_folders_from(const std::filesystem::path& file,
                                                                  const settings::Settings& loaded) {
    (void)file;
    (void)loaded;
    return sempral_folders();
  }
};

// The waits between reads of a file, and between passes.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds pause) = 0;
};

// Sleeps the calling thread.
class ThreadSleeper final : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds pause) override;
};

// Why a saved file cannot be used, in the terms of what the player can do.
enum class Unusable {
  newer_schema,  // saved by a newer addon: update Tessary
  no_access,     // the file cannot be opened for want of permission
  cannot_read,   // opening or reading it fails otherwise
  broken,        // damaged, or never the same two reads in a row
  too_large,     // past what a read may take
};

struct WatchedFile {
  // The last metadata seen; none when unseen or when it failed last time.
  std::optional<platform::disk::FileFacts> seen;
  // When the latest change was seen; none when nothing waits to be read.
  std::optional<Instant> pending;
  // Of the content the last read returned.
  std::optional<platform::Sha256Digest> digest;
  // The backup of that content failed, so the next read copies it even when
  // its bytes have not changed.
  bool backup_owed = false;
  // The last failure to open or read the file that was logged, so that one
  // cause is logged once however often the game writes the file.
  std::string failure_logged{};
  // Why the content under `digest` could not be used; none when it was read,
  // or not saved by the addon yet. A file read again with the same content
  // stands as that content did, whatever failed to read it in between.
  std::optional<Unusable> content_unusable{};
};

// The name as it travels: "newerSchema", "noAccess", ...
std::string_view unusable_name(Unusable why);

struct UnusableFile {
  SavedFile file;
  Unusable why = Unusable::broken;
  bool operator==(const UnusableFile&) const = default;
};

struct SavedRead {
  SavedFile file;
  std::string digest;   // SHA-256, 64 lower-case hexadecimal digits
  SavedDataPtr merged;  // restricted to the account's characters
  SavedDataPtr saved;   // as the file holds it
  game::AccountCharacters characters;
};

struct SyncState {
  std::vector<SavedFile> found;                // of the last scan, in scan order
  std::vector<std::filesystem::path> folders;  // the last scan looked in
  std::optional<Instant> last_scan;
  std::optional<Instant> last_stat;                      // none again after every scan
  std::unordered_map<std::string, WatchedFile> watched;  // by path key
  std::map<std::string, SavedRead> reads;                // by path key
  std::map<std::string, UnusableFile> unreadable;        // by path key: whose last read failed, and why
  bool no_addon_data = false;
  // A pass has seen every found file and read each that changed, so the
  // reads stand for what lies on disk; set once, never cleared.
  bool first_reads_done = false;
  // Sync now's looks, numbered: the last asked, the last a pass took up and
  // the last ended. The files the running looks wait for, by path key.
  std::uint64_t look_asked = 0;
  std::uint64_t look_taken = 0;
  std::uint64_t look_done = 0;
  std::set<std::string> look_reads;
  platform::TicketWaiters<bool> look_waiters;
};

// Where the engine reads the wall clock (the backups' names).
using WallClock = std::function<backups::WallTime()>;

struct EngineParts {
  std::shared_ptr<platform::disk::Disk> disk;
  std::shared_ptr<ChosenFolders> folders;
  std::shared_ptr<auth::SignInProbe> probe;
  std::filesystem::path data_folder;
  WallClock wall_clock = [] { return std::chrono::system_clock::now(); };
  std::uint64_t backup_budget = backups::kBudget;
};

class SyncEngine {
 public:
  // "config.json" and "backups" in the data folder; an empty state. Touches
  // no file.
  explicit SyncEngine(EngineParts parts);
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  const std::filesystem::path& settings_path() const { return settings_path_; }
  backups::Backups& backups() { return backups_; }
  // Lent to the engine's holders: the chat-log watch reads the member and the
  // chosen folders through them.
  platform::disk::Disk& disk() { return *parts_.disk; }
  ChosenFolders& chosen_folders() { return *parts_.folders; }
  auth::SignInProbe& sign_in_probe() { return *parts_.probe; }
  backups::WallTime wall_now() const { return parts_.wall_clock(); }
  platform::NamedLock<SyncState>& state() { return state_; }
  // Ends the thread's rest between passes; waited on with the state's lock.
  std::condition_variable& woken() { return woken_; }

 private:
  EngineParts parts_;
  std::filesystem::path settings_path_;
  backups::Backups backups_;
  platform::NamedLock<SyncState> state_{kStateLock};
  std::condition_variable woken_;
};

// ---- The pass's steps -------------------------------------------------------

// The scan: answers whether the saved data the screens show changed. Asked
// (by a look), it runs whatever the time since the last.
bool find_saved_files(SyncEngine& engine, Instant now, bool asked = false);
// The stat pass; asked, the same.
void watch_files(SyncEngine& engine, Instant now, bool asked = false);
// The read step (read.cpp): answers whether a file was read and kept.
bool read_due_files(SyncEngine& engine, Instant now, Sleeper& sleeper);

// Flags the file as unreadable for `why`, or unflags it (none).
void set_path_flag(SyncEngine& engine, const SavedFile& file, std::optional<Unusable> why);
// The same with the lock held.
void flag_file(SyncState& state, const SavedFile& file, std::optional<Unusable> why);
// Records the saved files to sync in config.json's "syncedPaths".
void keep_synced_paths(SyncEngine& engine);
// The entries keep_synced_paths adds: for each install id read at exactly
// one path, that path, unless the path recorded for it is the same path or
// still names a found file.
game::PathByKey synced_path_updates(const std::map<std::string, SavedRead>& reads,
                                    const std::vector<SavedFile>& found, const game::PathByKey& synced);
bool no_addon_data(SyncEngine& engine);

// ---- Sync now's look -----------------------------------------------------------

using LookDone = std::function<void(bool)>;
// Asks for a look and wakes the thread; `done` is called once the look has
// ended, from the sync thread, with true. Answers the waiter's id for
// forget_look.
std::uint64_t request_look(SyncEngine& engine, LookDone done);
// Withdraws a waiter whose wait ran out.
void forget_look(SyncEngine& engine, std::uint64_t id);
// The thread's rest between passes: `pause`, or less when a look is asked.
void rest(SyncEngine& engine, std::chrono::milliseconds pause);

// ---- The thread ---------------------------------------------------------------

// Told after a pass that changed what the screens show; runs on the thread,
// outside the work gate.
using Notifier = std::function<void()>;
using MonotonicClock = std::function<Instant()>;

class SyncLoop {
 public:
  // Asks the sign-in probe for the member first.
  SyncLoop(std::shared_ptr<SyncEngine> engine, Notifier notifier, Sleeper& sleeper, MonotonicClock now,
           platform::work::WorkGate& gate);

  // One pass; answers the pause before the next.
  std::chrono::seconds pass();

 private:
  std::shared_ptr<SyncEngine> engine_;
  Notifier notifier_;
  Sleeper& sleeper_;
  MonotonicClock now_;
  platform::work::WorkGate& gate_;
  std::optional<std::string> uid_;
};

// Starts the detached thread "sync", which runs passes for the life of the
// process; failing to start it is fatal.
void start(std::shared_ptr<SyncEngine> engine, Notifier notifier);

// The body of the command that deletes every backup (inside the work gate,
// which the command's table enters): null, or the removal's error as text
// after the warning "the backups could not be deleted: ".
Status<std::string> delete_backups_task(SyncEngine& engine);

}  // namespace tessary::sync
