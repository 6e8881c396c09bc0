#pragma once
// Byte-for-byte copies of every new content of an account's saved-data file,
// kept before the content is parsed, so that a player can go back to what the
// addon wrote before something went wrong.
//
// Layout under the root ("backups" in the data folder):
//   <folder's last name>-<8 hex digits of its path key's SHA-256>/<account>/
//       TessaryKeepmark-<YYYYMMDDTHHMMSSZ>[-<n>].lua
// Later versions read these names, so names, sort keys and pruning are fixed:
// each account folder keeps its 10 newest copies and the newest copy of each
// of the last 14 UTC days, and all copies together stay within the budget,
// the oldest going first. Age is read from the names alone, never from file
// times. Nothing else in the tree is ever touched, except by delete_all.
//
// One lock serialises every operation on the folder's contents; it is taken
// alone and never reported broken.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/io_error.h"
#include "platform/disk.h"
#include "sync/state/accounts.h"

namespace tessary::sync::backups {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::backups";
inline constexpr std::string_view kFolderName = "backups";
inline constexpr std::string_view kPrefix = "TessaryKeepmark-";
inline constexpr std::string_view kSuffix = ".lua";
// All copies together, after a copy is made.
inline constexpr std::uint64_t kBudget = 209'715'200;
inline constexpr std::size_t kKeptNewest = 10;
// The newest copy of each day from this many days before today on is kept.
inline constexpr int kKeptDaysBack = 13;

using WallTime = std::chrono::system_clock::time_point;

class Backups {
 public:
  explicit Backups(std::filesystem::path root, std::uint64_t budget = kBudget)
      : root_(std::move(root)), budget_(budget) {}
  Backups(const Backups&) = delete;
  Backups& operator=(const Backups&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::uint64_t budget() const { return budget_; }
  std::mutex& lock() { return lock_; }

 private:
  std::filesystem::path root_;
  std::uint64_t budget_;
  std::mutex lock_;
};

namespace outcome {
// The copy was written at this path.
struct Written {
  std::filesystem::path path;
  bool operator==(const Written&) const = default;
};
// The newest copy already holds these bytes.
struct Unchanged {
  bool operator==(const Unchanged&) const = default;
};
// The content alone is larger than the budget: copying it would wipe every
// other copy and then itself.
struct TooLarge {
  bool operator==(const TooLarge&) const = default;
};
// The write failed; nothing was pruned.
struct Failed {
  IoError error;
};
}  // namespace outcome

using KeepOutcome = std::variant<outcome::Written, outcome::Unchanged, outcome::TooLarge, outcome::Failed>;

// "it is larger than the 200 MiB that all backups may take", the cause a
// refused copy is reported with.
std::string too_large_text(std::uint64_t budget);

// Copies `bytes` into the account folder of `file` (folder and account are
// used), then prunes every account folder by count and day and all of them
// together by size. The copy just written is never deleted by its own call.
KeepOutcome keep(Backups& backups, platform::disk::Disk& disk, const game::AccountFile& file,
                 std::span<const std::uint8_t> bytes, WallTime now);

// Removes the root with everything in it; success when it does not exist.
IoStatus delete_all(Backups& backups, platform::disk::Disk& disk);

// The account folder of a saved file. Touches no file.
std::filesystem::path folder_of(const Backups& backups, const game::AccountFile& file);

// The names of the copies in one folder, oldest first; empty when the folder
// cannot be listed.
std::vector<std::string> list(platform::disk::Disk& disk, const std::filesystem::path& folder);

// Every account folder under the root, by name at each level.
std::vector<std::filesystem::path> folders(platform::disk::Disk& disk, const std::filesystem::path& root);

// "YYYYMMDDTHHMMSSZ" in UTC; a time before 1970 gives 1970's first second.
std::string stamp(WallTime time);

struct SortKey {
  std::string stamp;
  std::uint64_t copy = 1;
  bool operator==(const SortKey&) const = default;
};

SortKey sort_key(std::string_view name);

// Whether the entry's name is one of a copy's.
bool is_copy_name(std::string_view name);

// A copy in the size pass.
struct Record {
  std::string name;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// Oldest first: stamp, copy number, then the path component by component.
bool sorts_before(const Record& a, const Record& b);
void sort(std::vector<Record>& records);

}  // namespace tessary::sync::backups
