#pragma once
// The read step of the sync pass: every saved file whose change has settled
// is read until two reads agree, content already seen is skipped, new content
// is backed up, read into saved data and kept, restricted to the account's
// characters. A file that cannot be used is flagged unreadable and its last
// good read stays.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/disk.h"
#include "platform/sha256.h"
#include "sync/saved/saved.h"
#include "sync/state/engine.h"

namespace tessary::sync {

// A saved file is read up to this size; a larger one is refused.
inline constexpr std::uint64_t kReadCap = 256ull << 20;
inline constexpr std::chrono::milliseconds kRereadPause{500};
inline constexpr int kRereads = 10;

struct StableRead {
  std::optional<platform::disk::Bytes> bytes;
  bool too_large = false;  // a read found more than kReadCap bytes
  // Without bytes: why the last read failed; none when every read succeeded
  // but no two agreed.
  std::optional<IoError> error{};
};

// Reads the file, then rereads it after each pause until two non-empty reads
// agree, at most 10 times.
StableRead read_stable(platform::disk::Disk& disk, const std::filesystem::path& path, Sleeper& sleeper,
                       std::uint64_t cap = kReadCap);

// Clears the file's pending change and, with a digest, stores it; answers
// whether the content is new. Called under the lock.
bool note_read(std::unordered_map<std::string, WatchedFile>& watched, const std::filesystem::path& path,
               const std::optional<platform::Sha256Digest>& digest);

// The keys whose change is at least 2 whole seconds old at now.
std::vector<std::string> due_keys(const std::unordered_map<std::string, WatchedFile>& watched, Instant now);
// The found files with those keys, in found order.
std::vector<SavedFile> due_files(const std::vector<SavedFile>& found, const std::vector<std::string>& keys);

// "1 character, 2 guild roster snapshots, 3 loot records": the units left
// out, counted by what they are, in byte order of the names.
std::string left_out_summary(const std::vector<saved::Breach>& left_out);

// The version as written when it is 1 to 32 ASCII letters, digits, "+", "-"
// and "."; else "of an unrecognised version".
std::string addon_version_label(std::string_view version);

// The log's text of a refusal.
std::string refusal_text(const saved::SavedRefusal& refusal);

// The last component of the Sempral folder, as text.
std::string folder_name(const std::filesystem::path& folder);

}  // namespace tessary::sync
