#pragma once
// The game's chat log, read for sim codes, and the bookkeeping that makes a
// sim request neither lost nor sent twice across readings and restarts.
//
// Each Sempral folder's log ("Logs\WoWChatLog.txt", found in any letter case
// as Wine finds it) is read only from where the last reading stopped, in
// chunks of at most 1 MiB through one reused buffer, and only whole lines are
// consumed. A chunk is searched for the codes' common stem first and only the
// lines around its hits are looked at, so the many plain chat lines cost one
// pass of a byte search. What was read, per folder, and which request ids are
// finished ("seen") survive restarts in "chatlog.json" in the data folder.
//
// A request id is pending from the moment it is taken (from the log or from
// the addon's saved data) until the requests' queue lets it go, and then seen
// for 30 days; the decoder is told both, so reading old lines again never
// takes a request twice. A chat-log request still pending at exit keeps a
// "held" offset for its member in the file, from which that member's next
// reading goes back for it.
//
// Lock order: "the chat log's state" is taken alone; nothing under it takes
// another lock of the chat log's subsystem. A reading holds it from opening
// the log to its end, and a trim from its first look at the log to the shift
// of the offsets, its replacement included; no toolkit thread takes it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/disk.h"
#include "platform/lock.h"
#include "sync/chat/link.h"
#include "sync/chat/sim_kind.h"
#include "sync/saved/saved.h"

namespace tessary::sync::chatlog {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::chatlog";
inline constexpr const char* kLockName = "the chat log's state";
inline constexpr std::string_view kFileName = "chatlog.json";
// The log, relative to its Sempral folder, as the game names it.
inline constexpr std::string_view kLogRelative = "Logs\\WoWChatLog.txt";

// Reading goes in chunks of this size at most.
inline constexpr std::size_t kChunk = 1'048'576;
// A log this application has never read is read from this far before its end.
inline constexpr std::uint64_t kFirstReadTail = 65'536;
// A request asked this long ago is passed over by every reading, as the
// queue would only let it expire.
inline constexpr std::int64_t kPassOverAge = 86'400;
// Parts of a message not completed within this time are let go.
inline constexpr std::int64_t kHeldMessageLife = 1'800;
// A finished request id is remembered this long.
inline constexpr std::int64_t kSeenLife = 2'592'000;

// One log's entry of "chatlog.json".
struct FileKept {
  std::string path;  // the log's host path as text
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // whole Unix seconds
  std::uint64_t offset = 0;   // the next reading starts here, always at a line start
  // Per member, where that member's unfinished requests are to be read again.
  std::map<std::string, std::uint64_t> held;
  // Which file "offset" is in: a log replaced under the same name is read
  // from its start. Absent in files of earlier versions, which then go by
  // the size alone.
  std::optional<std::uint64_t> device;
  std::optional<std::uint64_t> inode;
  bool operator==(const FileKept&) const = default;
};

// What "chatlog.json" holds. Maps are in byte order of their keys.
struct Kept {
  std::map<std::string, FileKept> files;      // by folder key
  std::map<std::string, std::uint64_t> seen;  // request id -> Unix seconds noted
  bool operator==(const Kept&) const = default;
};

// The file's bytes: two-space indent, "files" then "seen", each entry's keys
// in the order above, "held" left out when empty, "device" and "inode" when
// unknown, no final line break.
std::string serialize(const Kept& kept);
// The strict reading: "path", "size", "modified" and "offset" are required
// in every entry; unknown keys are passed over.
Result<Kept, std::string> parse(std::string_view bytes);

// Where in a log a chat-log request was heard.
struct HeardAt {
  std::string folder;  // folder key
  std::string member;
  std::uint64_t offset = 0;  // the first line of its message
  bool operator==(const HeardAt&) const = default;
};

// A request taken and not yet finished; a saved one, or one whose log was
// replaced, has no place.
struct PendingRequest {
  std::optional<HeardAt> heard_at;
  bool operator==(const PendingRequest&) const = default;
};

struct State {
  Kept kept;
  bool loaded = false;
  std::map<std::string, std::uint64_t> positions;  // folder key -> offset read to in this run
  std::map<std::string, link::HeldMessages> held_messages;
  std::map<std::string, PendingRequest> pending;  // by request id
  // The file's held offsets that their member has not read again yet.
  std::map<std::string, std::map<std::string, std::uint64_t>> held_offsets;
  // The one chunk buffer, kept between readings.
  std::vector<std::uint8_t> buffer;
  // What this run last wrote to "chatlog.json" (empty before the first
  // write), so that a save of the same text is not written again; the same
  // without the places read to, and when it was written.
  std::string written;
  std::optional<Kept> written_without_places;
  std::int64_t written_at = 0;
  // The saved-data reads the last look at the saved requests went through,
  // each as its digest and characters: every record of one of them is
  // pending, seen or of no use, so the same read is not parsed again.
  std::set<std::string> saved_looked;
  // Saved records turned into values, in this run (the step's cost).
  std::uint64_t saved_parses = 0;
};

class ChatLogState;

// The lock "the chat log's state" held, with "chatlog.json" read.
class StateGuard {
 public:
  explicit StateGuard(ChatLogState& state);
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  State& operator*() { return *inner_; }
  State* operator->() { return &*inner_; }

 private:
  platform::NamedLock<State>::Guard inner_;
};

class ChatLogState {
 public:
  using Guard = StateGuard;
  // The name under which the commands receive it.
  static constexpr std::string_view kParameter = "chat_log";

  // Touches no file: "chatlog.json" is read on the first lock.
  ChatLogState(std::filesystem::path file, std::shared_ptr<platform::disk::Disk> disk);
  ChatLogState(const ChatLogState&) = delete;
  ChatLogState& operator=(const ChatLogState&) = delete;

  const std::filesystem::path& file() const { return file_; }
  platform::disk::Disk& disk() { return *disk_; }

 private:
  friend class StateGuard;

  std::filesystem::path file_;
  std::shared_ptr<platform::disk::Disk> disk_;
  platform::NamedLock<State> state_{kLockName};
};

// Takes the lock, reading "chatlog.json" first when this run has not. A file
// that is missing starts empty silently; one that cannot be read or parsed
// starts empty too, and one that does not parse is first kept beside it as
// "chatlog.json.bad-<unix seconds>" with a warning, since the first save
// replaces it.
ChatLogState::Guard lock_state(ChatLogState& state);

// The host path of the folder's chat log, in whatever letter case it exists.
std::filesystem::path log_path(platform::disk::Disk& disk, const std::filesystem::path& folder);

// The file time as whole Unix seconds, 0 before 1970.
std::int64_t unix_seconds(platform::disk::FileTime time);

// Reads what is new in the folder's chat log for the member and answers the
// sim requests found, in line order. `names` are the player's own
// characters, sorted and without duplicates; `now` is in Unix seconds.
std::vector<sim_kind::SimRequest> read_new_lines(ChatLogState& state, const std::filesystem::path& folder,
                                                 std::string_view member, std::span<const std::string> names,
                                                 std::int64_t now);

// A change of the places read to alone (offsets, sizes, times) is written at
// most this often: while a game runs nearly every reading moves one, and a
// place that lags costs only a re-read, which the seen ids make harmless.
inline constexpr std::int64_t kPlacesEvery = 60;

enum class SaveWhen {
  Changed,  // at once when what matters changed, places alone every kPlacesEvery
  Now,      // whatever changed (a trim's shift, Quit)
};

// Writes "chatlog.json" from the state (with its lock held) when it changed,
// as `when` says; a failure is logged and work goes on with the state in
// memory.
void save(ChatLogState& state, ChatLogState::Guard& guard, std::int64_t now,
          SaveWhen when = SaveWhen::Changed);

// Writes what a save held back (at Quit).
void flush(ChatLogState& state, std::int64_t now);
// flush on a thread of its own, waiting at most `wait` for it; answers
// whether it ended in time. For Quit, on the toolkit's thread, which must not
// take the lock: a trim holds it across its rename's retries for seconds,
// and writes the places itself when it ends. A flush left waiting writes
// when the lock comes free, if the process still runs.
bool flush_within(std::shared_ptr<ChatLogState> state, std::int64_t now, std::chrono::milliseconds wait);

// The id is finished: no longer pending, seen since `now`.
void note_seen(ChatLogState::Guard& guard, std::string_view request_id, std::int64_t now);
// note_seen and save under the lock.
void mark_seen(ChatLogState& state, std::string_view request_id, std::int64_t now);
// What the requests' queue calls with each request that leaves it:
// mark_seen at the system clock's Unix seconds.
std::function<void(const std::string&)> mark_seen_callback(std::shared_ptr<ChatLogState> state);

// A saved-data read as the watch hands it over, with the digest of the file
// it was read from (empty when unknown).
struct SavedLook {
  const saved::SavedData* data = nullptr;
  std::string_view digest;
};

// The addon's saved sim requests that are new, checked and decoded; those
// that cannot be used, or were asked a day or more ago, are logged and noted
// seen. `reads` in the sync state's order; within a read, record order. A
// read of the same digest and characters as at the last call is passed
// over, since it can hold nothing new.
std::vector<sim_kind::SimRequest> take_saved_requests(ChatLogState& state, std::span<const SavedLook> reads,
                                                      std::int64_t now);
// The same without digests: every read is looked through.
std::vector<sim_kind::SimRequest> take_saved_requests(ChatLogState& state,
                                                      std::span<const saved::SavedData* const> reads,
                                                      std::int64_t now);

// ---- Trim offers ---------------------------------------------------------------

// A log above this size is offered for trimming, and after "Not now" again
// once it has grown by as much.
inline constexpr std::uint64_t kOfferAbove = 104'857'600;

// A folder whose log qualifies, with the log's size in bytes.
struct OfferCandidate {
  std::filesystem::path folder;
  std::uint64_t size = 0;
  bool operator==(const OfferCandidate&) const = default;
};

// The folder's offer, none when its log has no metadata or does not qualify.
// `not_now` holds, by folder key, the size at which the player said "Not now".
std::optional<OfferCandidate> trim_offer(const std::filesystem::path& folder, platform::disk::Disk& disk,
                                         const std::map<std::string, std::uint64_t>& not_now);
// The same from the log's size as already looked up (none: no log).
std::optional<OfferCandidate> trim_offer(const std::filesystem::path& folder,
                                         std::optional<std::uint64_t> size,
                                         const std::map<std::string, std::uint64_t>& not_now);

// ---- Trimming ------------------------------------------------------------------

// A trim keeps at most this much of the log's end.
inline constexpr std::uint64_t kTrimKeep = 5'242'880;
// The answer when the log was written to between its reading and its
// replacement, which would have lost those lines.
inline constexpr std::string_view kChangedWhileTrimmed = "the chat log changed while it was trimmed";

// Cuts the folder's log to the whole lines within its last kTrimKeep bytes
// (none when they hold no line end), then moves every kept offset of the
// folder down by the bytes removed, so each still points at its line, or at
// 0 when its line went, and saves "chatlog.json" at `now`. A log of kTrimKeep
// bytes or less is left alone. Only the tail is read, however large the log.
//
// The game appends to the file it opened; the new log replaces the name, so
// lines written to the old file after the tail was read would be lost. So
// just before the replacement `still_closed` is asked (an error ends the trim
// with it) and the log must still be the file, of the size and time, it was
// read at, else the trim ends with kChangedWhileTrimmed. A failure leaves the
// log and every offset as they were. The whole trim holds the lock, and the
// kept entry takes the new file's identity.
IoStatus trim(ChatLogState& state, const std::filesystem::path& folder, std::int64_t now,
              const platform::disk::BeforeReplace& still_closed = {});

}  // namespace tessary::sync::chatlog
