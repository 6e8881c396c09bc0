#pragma once
// "state.json": what the service has acknowledged of each install's saved
// data, kept across restarts. The uploads load it once, hold it under their
// own lock, and save the whole of it after every change; nothing here locks.
//
// The file is one object keyed by member uid, each holding an object keyed by
// install id whose values are InstallState. Keys are written in byte order,
// pretty with a two-space indent, and read strictly: a value of the wrong
// type, a field named twice within one install or anchor, or an anchor
// without its seq or id makes the whole file unreadable. Unknown fields are
// passed over; a uid or install id named twice keeps its last value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.h"
#include "core/result.h"
#include "platform/disk.h"
#include "sync/state/standing.h"

namespace tessary::sync::state {

inline constexpr std::string_view kLogTarget = "tessary_lib::sync::state";
inline constexpr std::string_view kFileName = "state.json";

// The record the service acknowledged last; records at or below its seq are
// not sent again. Read from {"seq", "id"} or from the array [seq, id].
struct Anchor {
  std::int64_t seq = 0;
  std::string id;
  bool operator==(const Anchor&) const = default;
};

// Snapshot key or record id to capturedAt or seq.
using Numbers = std::map<std::string, std::int64_t>;

struct InstallState {
  std::optional<Anchor> anchor;
  std::optional<std::filesystem::path> path;  // the saved file at the last accepted upload
  Numbers sent;
  Numbers refused;
  Numbers pending;
  Numbers accepted;
  Numbers pending_snapshots;
  std::optional<std::int64_t> last_upload_at;  // Unix seconds
  std::optional<std::string> rejected_sent;    // digest whose left-out units were last sent
  bool another_member = false;
  Numbers too_large;
  Numbers too_large_records;
  // Keyed by whatever text the service sends for a character (its GUID).
  std::map<std::string, Standing> characters;
  bool operator==(const InstallState&) const = default;
};

// Makes `kept` equal to `from`. Entries both hold keep their nodes and texts,
// so a keep after each batch costs the entries that changed, not a copy of
// every accepted record so far.
void assign(InstallState& kept, const InstallState& from);

using Installs = std::map<std::string, InstallState>;  // by install id
using UploadState = std::map<std::string, Installs>;   // by member uid

// The file's text; every path is written as its text, so nothing can fail it.
std::string serialize(const UploadState& state);
// The file's content, or the reader's message with its line and column
// where it has one.
Result<UploadState, std::string> parse(std::string_view bytes);

// The whole map. A missing file answers it empty; an unreadable one answers
// it empty after a warning; one that does not parse is first kept beside
// itself as "state.json.bad-<unix seconds>" so the next save cannot lose it.
UploadState load(const std::filesystem::path& path, platform::disk::Disk& disk);
// Writes the whole file through the disk's crash-safe write.
IoStatus save(const std::filesystem::path& path, platform::disk::Disk& disk, const UploadState& state);

}  // namespace tessary::sync::state
