#pragma once
// The uploads' state: one object per process, shared by the thread
// "uploads", the commands sync_now and sync_uploads, the claims, the network
// watch, the addon thread and the folder search. Everything that changes sits
// behind the lock "the uploads' state", with two condition variables: `wake`,
// on which the uploads thread sleeps between passes, and `round_ended`, on
// which askers wait for the pass that answers their ticket.
//
// Nobody holds the lock while calling the service, while a round or the
// inbox step runs, or while waiting for the work gate. The sync state's lock
// is released before this one is taken; with this one held only the inbox's
// own lock may be taken.
//
//   auto uploads = std::make_shared<UploadsState>(UploadsParts{...});
//   std::uint64_t ticket = request_round(*uploads);
//   bool ended = wait_for_round(*uploads, ticket, std::chrono::seconds(300));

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
  std::set<std::string> claimed;  // character GUIDs claimed during the running round
  bool newer_needed = false;      // never cleared while the process runs
  bool round_asked = false;
  bool inbox_refresh = false;
  // Since when every write of state.json has failed (a full disk, a
  // read-only data folder), and the last one's error; none once one succeeds.
  std::optional<Instant> not_kept_since{};
  std::string not_kept_cause{};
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
  std::condition_variable& wake() { return wake_; }
  std::condition_variable& round_ended() { return round_ended_; }

 private:
  UploadsParts parts_;
  std::filesystem::path state_path_;
  std::string os_;
  std::shared_ptr<InboxPort> inbox_;
  platform::NamedLock<UploadsFields> fields_{kStateLock};
  std::condition_variable wake_;
  std::condition_variable round_ended_;
};

using Fields = platform::NamedLock<UploadsFields>::Guard;

// The current Unix time in whole seconds; 0 before 1970.
std::uint64_t unix_now();

// "Linux " and the kernel's release; "Linux" alone when there is none.
std::string client_os_text(const std::optional<std::string>& release);

// Asks for a round now and answers its ticket.
std::uint64_t request_round(UploadsState& state);
// Whether the pass answering the ticket ended within the time-out.
bool wait_for_round(UploadsState& state, std::uint64_t ticket, std::chrono::nanoseconds timeout);
// Ends a back-off's wait at once, keeping its streak; wakes the thread.
void retry_now(UploadsState& state);
// Has the data addon written again at once; nothing without an inbox.
void refresh_inbox(UploadsState& state);
// Ends a back-off whose time has come, and forgets the installs it held.
void clear_expired_wait(UploadsState& state, Instant now);

// state.json, read once into the fields (a missing or unreadable file reads
// as empty).
state::UploadState& kept(UploadsState& state, UploadsFields& fields);
// The kept state of that install for that member, or a fresh one.
state::InstallState install_state(UploadsState& state, UploadsFields& fields, const std::string& uid,
                                  const std::string& install_id);
// Writes the whole of state.json; a failure is a warning, and the next save
// writes what stays in memory.
bool save_kept(UploadsState& state, UploadsFields& fields);
// Keeps a new state of the install (a character claimed during the round and
// still answered "held" is kept "waiting") and writes state.json.
void keep_install_state(UploadsState& state, const std::string& uid, const std::string& install_id,
                        const state::InstallState& install);

}  // namespace tessary::sync::upload
