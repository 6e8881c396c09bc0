#pragma once
// The guild's data on its way into the game. At the end of every upload pass
// the inbox works out which game folders should hold the data addon, fetches
// the guild's data when its rule says so, keeps the last good answer in memory
// and in "inbox-cache.json", and has the data addon written into the folders
// that need it. Per folder it keeps what went wrong last time, which the
// uploads' report shows as notices.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/frame.h"
#include "platform/disk.h"
#include "platform/lock.h"
#include "sync/inbox/checks.h"
#include "sync/inbox/inbox_file.h"
#include "sync/state/installs.h"
#include "sync/state/state_file.h"
#include "sync/upload/state.h"

namespace tessary::sync::inbox {

using Instant = std::chrono::steady_clock::time_point;
using inbox_file::Ack;

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::inbox";
inline constexpr std::string_view kStateLock = "the inbox's state";
inline constexpr std::string_view kCacheName = "inbox-cache.json";
inline constexpr std::string_view kInboxPath = "/v1/sync/addon/inbox";

// How a folder's write went wrong.
enum class InboxTrouble { Held, ReadOnly, NoAccess, NotInstalled };
std::string_view trouble_name(InboxTrouble trouble);

// What the inbox asks of the game on this PC; the core implements it.
class GameProbe {
 public:
  virtual ~GameProbe() = default;
  // The interface line the data addon's table of contents begins with; none
  // when the main addon is not installed in the folder.
  virtual std::optional<std::string> interface_line(const std::filesystem::path& folder) = 0;
  // Whether a game program runs from the folder.
  virtual bool wow_running_in(const std::filesystem::path& folder) = 0;
  // Whether a game program runs from any of the folders, asked in their
  // order. A probe that lists the running programs answers every folder from
  // one list: the uploads ask this at every pass while the guild's data
  // waits for a game.
  virtual bool wow_running_in_any(const std::vector<std::filesystem::path>& folders);
};

// Whole seconds since 1970 by the system clock; 0 before it.
using UnixClock = std::function<std::uint64_t()>;

struct FolderNotice {
  std::string folder;  // the folder's name
  std::string path;    // the folder's path as text
  InboxTrouble kind = InboxTrouble::Held;
  bool operator==(const FolderNotice&) const = default;
};

struct InboxState {
  std::optional<std::string> member;
  // Shared, never changed: a writer takes it under the lock and renders from
  // it after, without a copy of data that may run to tens of megabytes.
  std::shared_ptr<const InboxData> data;
  std::optional<Instant> fetched_at;
  // Keyed by the folder's path key.
  std::map<std::string, std::vector<Ack>> written_acks;
  // Whether each folder in written_acks was shared when it was written.
  std::map<std::string, bool> written_shared;
  std::map<std::string, FolderNotice> notices;
  std::map<std::string, Instant> retry_at;
  bool cache_loaded = false;
  bool folders_changed = false;
  // Present while the last fetched data failed its checks; true when the game
  // still holds earlier data.
  std::optional<bool> invalid;
};

struct InboxParts {
  std::filesystem::path cache_path;  // "inbox-cache.json" in the data folder
  std::shared_ptr<platform::disk::Disk> disk;
  std::shared_ptr<GameProbe> probe;
  UnixClock unix_now = upload::unix_now;
};

class Inbox {
 public:
  explicit Inbox(InboxParts parts) : parts_(std::move(parts)) {}
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  const std::filesystem::path& cache_path() const { return parts_.cache_path; }
  platform::disk::Disk& disk() { return *parts_.disk; }
  GameProbe& probe() { return *parts_.probe; }
  std::uint64_t unix_now() const { return parts_.unix_now(); }
  platform::NamedLock<InboxState>& state() { return state_; }

 private:
  InboxParts parts_;
  platform::NamedLock<InboxState> state_{std::string(kStateLock)};
};

// A game folder that should hold the data addon, made afresh on every pass.
struct TargetFolder {
  std::filesystem::path folder;
  std::string key;
  std::string name;
  std::vector<Ack> acks;  // ordered by install id
  // The folder also holds saved data that is not the player's.
  bool shared = false;
};

std::vector<TargetFolder> target_folders(const std::vector<std::filesystem::path>& chosen,
                                         const std::vector<SyncedInstall>& synced,
                                         const state::Installs& states, const InstallsView& view);

// Whether the pass writes the folder now.
bool should_write(const InboxState& state, const TargetFolder& folder, Instant now, bool asked);

// Whether the pass fetches now; `to_write` is the list the write rule made.
// Asks the probe whether a game runs only when the time since the last fetch
// makes that count.
bool should_fetch(const InboxState& state, const std::vector<TargetFolder>& targets, std::size_t to_write,
                  Instant now, bool asked, bool retry, GameProbe& probe);

struct InboxOutcome {
  enum class Kind { Done, NotAccepted, BackOff };
  Kind kind = Kind::Done;
  std::optional<std::chrono::seconds> wait;  // BackOff only: the wait the service named
  bool operator==(const InboxOutcome&) const = default;
};

struct PassInput {
  Instant now;
  std::string uid;
  auth::ApiCall* api = nullptr;
  const state::Installs* states = nullptr;  // this member's, by install id
  std::string version;                      // the application's
  bool asked = false;
  bool retry = false;
};

// One pass over the target folders, which the upload pass makes from its own
// look at the installs and the settings.
InboxOutcome pass_over(Inbox& inbox, const std::vector<TargetFolder>& targets, const PassInput& input);

// After the folders changed: folders whose notice said the addon was not
// installed and that now have it are written by the next pass.
void refresh_folders(Inbox& inbox, ChosenFolders& chosen, Instant now);
// The chosen folders or the addon's installs changed.
void mark_stale(Inbox& inbox);
// Fresh, belonging to nobody.
void reset(Inbox& inbox);

// The inbox's notices for the uploads' report.
struct InboxNotice {
  enum class Kind { Invalid, Held, ReadOnly, NoAccess, NotInstalled };
  Kind kind = Kind::Invalid;
  bool previous = false;  // Invalid only
  std::string folder;     // the others only
  std::string path;
  bool operator==(const InboxNotice&) const = default;
};
std::vector<InboxNotice> notices(Inbox& inbox, std::string_view uid);

// The data as "inbox-cache.json" keeps it: one compact object, "uid" first.
std::string cache_text(std::string_view uid, const InboxData& data);

}  // namespace tessary::sync::inbox
