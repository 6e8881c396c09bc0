#pragma once
// The uploads' state: one object per process, shared by the thread
// "uploads", the commands sync_now and sync_uploads, the claims, the network
// watch, the addon thread and the folder search. Everything that changes sits
// behind the lock "the uploads' state", with the condition variable `wake`,
// on which the uploads thread sleeps between passes. Askers wait for the pass
// that answers their ticket without a thread: when_round_ends leaves a waiter
// that the pass's end answers.
//
// Nobody holds the lock while calling the service, while a round or the
// inbox step runs, while waiting for the work gate, or while reading or
// writing state.json: the tray's Sync now takes it on the window's thread.
// The sync state's lock is released before this one is taken; with this one
// held only the inbox's own lock may be taken.
//
// state.json is written outside the lock, under its own lock "state.json's
// write", which is taken first when both are held. Every change of the kept
// map raises `kept_version`; a write carries the version its text was made
// from and is skipped when the file already holds that one or a newer one, so
// an older state never replaces a newer one.
//
//   auto uploads = std::make_shared<UploadsState>(UploadsParts{...});
//   std::uint64_t ticket = request_round(*uploads);
//   when_round_ends(*uploads, ticket, [](RoundVerdict verdict) { ... });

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

#include "auth/frame.h"
#include "platform/clock.h"
#include "platform/disk.h"
#include "platform/lock.h"
#include "platform/ticket_waiters.h"
#include "sync/state/engine.h"
#include "sync/state/jitter.h"
#include "sync/state/round.h"
#include "sync/state/round_units.h"
#include "sync/state/state_file.h"
#include "sync/upload/inbox_port.h"
#include "sync/upload/notice.h"

namespace tessary::sync::upload {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::upload";
inline constexpr const char* kStateLock = "the uploads' state";
inline constexpr const char* kWriteLock = "state.json's write";
inline constexpr const char* kThreadName = "uploads";
inline constexpr const char* kThreadFatal = "the uploads' thread starts";

// The longest sync_now waits for its round.
inline constexpr std::chrono::seconds kSyncNowWait{300};

using MonotonicClock = std::function<Instant()>;
// One install's upload round; the real one unless a test scripts it.
using RoundRunner =
    std::function<round::RoundOutcome(auth::ApiCall&, const std::string&, const round::RoundContext&,
                                      state::InstallState, round::UploadLimits&, round::Keep&)>;

struct BackOff {
  Instant since{};  // the streak's first failure
  Instant until{};  // the next try
  std::uint32_t failures = 0;
  bool operator==(const BackOff&) const = default;
};

// Why a round asked for did not go through: the service could not be
// reached (or answered 5xx, or asked to wait), or its answer could not be
// read.
enum class RoundFailure { unreachable, unreadable };

// What became of the pass that answered a ticket.
struct RoundVerdict {
  std::optional<RoundFailure> failure{};  // none: done
  bool operator==(const RoundVerdict&) const = default;
};

// The failure's name as it travels: "unreachable", "unreadable".
std::string_view round_failure_name(RoundFailure failure);

// What changes, guarded by "the uploads' state".
struct UploadsFields {
  std::optional<state::UploadState> kept;  // state.json, read on first use
  std::optional<std::string> member;       // whom the fields below belong to
  std::optional<BackOff> back_off;
  std::optional<Instant> hour_wait;                   // the service refused the member
  std::map<std::string, std::string> settled;         // install id → signature
  std::set<std::string> waiting_ids;                  // left for the retry
  std::map<std::string, SyncNotice> install_notices;  // by install id
  std::map<std::string, std::uint32_t> bad_answers;   // unreadable uploads, by install id
  std::set<std::string> copied_ids;                   // copied from another PC
  std::map<std::string, round::UploadLimits> limits;  // by install id
  std::uint64_t asked_ticket = 0;
  std::uint64_t done_ticket = 0;
  RoundVerdict last_verdict{};  // of the pass that raised done_ticket last
  platform::TicketWaiters<RoundVerdict> round_waiters;
  std::uint64_t kept_version = 0;  // raised by every change of `kept`
  std::set<std::string> claimed;   // character GUIDs claimed during the running round
  bool newer_needed = false;       // never cleared while the process runs
  bool round_asked = false;
  bool inbox_refresh = false;
  // Since when every write of state.json has failed (a full disk, a
  // read-only data folder), and the last one's error; none once one succeeds.
  std::optional<Instant> not_kept_since{};
  std::string not_kept_cause{};
};

// Guarded by "state.json's write".
struct KeptWrites {
  std::uint64_t written_version = 0;  // the version state.json holds
  bool retry_failure_logged = false;
};

// A text of state.json and the version of the kept map it was made from.
struct KeptText {
  std::uint64_t version = 0;
  std::string text;
};

struct UploadsParts {
  std::filesystem::path data_folder;  // holds state.json
  std::shared_ptr<SyncEngine> sync;   // also lends the sign-in probe and config.json's path
  std::shared_ptr<auth::ApiCall> api;
  std::shared_ptr<platform::disk::Disk> disk;
  std::string version;  // the program's
  // The OS as the client record names it; client_os_text() when empty.
  std::string os{};
  RandomByte random_byte = system_random_byte;
  MonotonicClock clock = [] { return platform::clock::now(); };
  RoundRunner round = round::run;
};

class UploadsState {
 public:
  explicit UploadsState(UploadsParts parts);
  UploadsState(const UploadsState&) = delete;
  UploadsState& operator=(const UploadsState&) = delete;

  // Placed once by set-up, before the uploads thread starts; never changed
  // afterwards.
  void set_inbox(std::shared_ptr<InboxPort> inbox) { inbox_ = std::move(inbox); }
  InboxPort* inbox() const { return inbox_.get(); }

  const std::filesystem::path& state_path() const { return state_path_; }
  const std::string& version() const { return parts_.version; }
  const std::string& os() const { return os_; }
  SyncEngine& sync() const { return *parts_.sync; }
  auth::ApiCall& api() const { return *parts_.api; }
  platform::disk::Disk& disk() const { return *parts_.disk; }
  const RandomByte& random_byte() const { return parts_.random_byte; }
  Instant now() const { return parts_.clock(); }
  const RoundRunner& round_runner() const { return parts_.round; }

  platform::NamedLock<UploadsFields>& fields() { return fields_; }
  platform::NamedLock<KeptWrites>& writes() { return writes_; }
  std::condition_variable& wake() { return wake_; }

 private:
  UploadsParts parts_;
  std::filesystem::path state_path_;
  std::string os_;
  std::shared_ptr<InboxPort> inbox_;
  platform::NamedLock<UploadsFields> fields_{kStateLock};
  platform::NamedLock<KeptWrites> writes_{kWriteLock};
  std::condition_variable wake_;
};

using Fields = platform::NamedLock<UploadsFields>::Guard;

// The current Unix time in whole seconds; 0 before 1970.
std::uint64_t unix_now();

// "Linux " and the kernel's release; "Linux" alone when there is none.
std::string client_os_text(const std::optional<std::string>& release);

// Asks for a round now and answers its ticket.
std::uint64_t request_round(UploadsState& state);
// Calls `answer` with the verdict of the pass that answers the ticket: at
// once when one already has, else from the uploads thread when it ends.
// Answers the waiter's id for forget_round_waiter (0 when answered at once).
std::uint64_t when_round_ends(UploadsState& state, std::uint64_t ticket,
                              std::function<void(RoundVerdict)> answer);
// Withdraws a waiter whose wait ran out.
void forget_round_waiter(UploadsState& state, std::uint64_t id);
// The pass's last step: the tickets up to `ticket` are answered with the
// verdict, their waiters told outside the lock.
void end_round(UploadsState& state, std::uint64_t ticket, const RoundVerdict& verdict);
// Ends a back-off's wait at once, keeping its streak; wakes the thread.
void retry_now(UploadsState& state);
// Has the data addon written again at once; nothing without an inbox.
void refresh_inbox(UploadsState& state);
// Ends a back-off whose time has come, and forgets the installs it held.
void clear_expired_wait(UploadsState& state, Instant now);

// Reads state.json into the fields unless it already is, without holding the
// lock across the read (a missing or unreadable file reads as empty).
void load_kept(UploadsState& state);
// The kept map; read from state.json under the lock only when nothing has
// loaded it yet.
state::UploadState& kept(UploadsState& state, UploadsFields& fields);
// The kept state of that install for that member, or a fresh one.
state::InstallState install_state(UploadsState& state, UploadsFields& fields, const std::string& uid,
                                  const std::string& install_id);
// After a change of the kept map, under the lock: raises its version and
// answers the text to write once the lock is released.
KeptText kept_changed(UploadsState& state, UploadsFields& fields);
// Writes state.json, unless it already holds this version or a newer one.
// The caller warns of a failure; the next pass writes what stays in memory.
IoStatus write_kept(UploadsState& state, const KeptText& kept);
// Writes the kept map again when state.json holds an older version (a write
// that failed); its failure is logged once until a write goes through.
void write_kept_if_behind(UploadsState& state);
// Keeps a new state of the install (a character claimed during the round and
// still answered "held" is kept "waiting") and writes state.json.
void keep_install_state(UploadsState& state, const std::string& uid, const std::string& install_id,
                        const state::InstallState& install);

}  // namespace tessary::sync::upload
