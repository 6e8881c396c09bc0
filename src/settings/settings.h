#pragma once
// The user's choices and the few facts the application must remember across
// restarts: one record, `Settings`, in one file, "config.json", directly in the
// data folder.
//
// Nothing is cached. Every reader calls `load` whenever it needs a value and
// so sees a change made by another thread at its next call; every change is a
// read-change-write under the process-wide settings lock (`change` and the
// steps in settings/changes.h). Readers never take the lock: writes replace
// the file whole, so a reader sees the old file or the new one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.h"
#include "core/result.h"
#include "platform/disk.h"
#include "settings/channel.h"

namespace tessary::settings {

inline constexpr std::string_view kFileName = "config.json";
inline constexpr std::string_view kLogTarget = "tessary_lib::settings";

// The fields in the order the file holds them. Paths are kept exactly as the
// caller handed them over: never tidied, normalised or checked. Maps are
// ordered by their keys' UTF-8 bytes (std::string compares as unsigned bytes).
struct Settings {
  // "startWithWindows": the application starts when the user signs in.
  bool start_with_windows = true;
  // "wowFolders": game folders the user picked by hand.
  std::vector<std::filesystem::path> wow_folders;
  // "sempralFolders": the folders chosen for syncing; unset until the first
  // choice, and an empty list is a choice of none.
  std::optional<std::vector<std::filesystem::path>> sempral_folders;
  // "seenSempralFolders": folders the user already knows of, so that only
  // folders that appear later are offered.
  std::optional<std::vector<std::filesystem::path>> seen_sempral_folders;
  // "chatLogNotNow": per game folder's path key, the chat log's size in bytes
  // when the user declined to trim it.
  std::map<std::string, std::uint64_t> chat_log_not_now;
  // "addonFolders": folders whose addon this application installs and keeps current.
  std::vector<std::filesystem::path> addon_folders;
  // "otherToolFolders": folders whose addon another addon manager keeps.
  std::vector<std::filesystem::path> other_tool_folders;
  // "askBeforeUpdatingAddon"
  bool ask_before_updating_addon = false;
  // "addonChannel"
  addon::Channel addon_channel = addon::Channel::Stable;
  // "uploadAnswers": member id -> install id -> whether that install's saved
  // data is the member's.
  std::map<std::string, std::map<std::string, bool>> upload_answers;
  // "livePaths": install id -> the copy of its saved data that is live on this PC.
  std::map<std::string, std::filesystem::path> live_paths;
  // "syncedPaths": install id -> the saved-data file the sync side syncs.
  std::map<std::string, std::filesystem::path> synced_paths;
  // "deviceId": this PC's id, made on first use (see device_id).
  std::optional<std::string> device_id;
  // "updateAutomatically": self-update may install a new version by itself.
  bool update_automatically = true;
  // "accountsRead": the saved data of a game account has been read once; never
  // set back to false.
  bool accounts_read = false;

  // The file's bytes: pretty JSON with a two-space indent and no line break
  // after the final "}", keys in the order above, map entries in ascending
  // byte order, unset optional fields left out. Fails (invalid-data kind)
  // with "path contains invalid UTF-8 characters" when a path is not UTF-8;
  // other texts that are not UTF-8 are written with U+FFFD in their place.
  IoResult<std::string> serialize() const;

  // Field by field; paths compare as std::filesystem::path does (by element),
  // so tests that care about exact bytes compare serialize() instead.
  bool operator==(const Settings&) const = default;
};

// The strict reader. The bytes must be one JSON object followed by nothing but
// whitespace, with no byte-order mark. Known keys are matched exactly; a known
// key given twice, or a value of the wrong type, makes the whole text
// unreadable. Unknown keys are passed over (their values must still be
// well-formed JSON). Inside a map a repeated key is no fault: the last wins.
// Absent keys take their defaults; null means unset for the three optional
// fields and is refused everywhere else.
//
// The error is a message ending in " at line L column C": both counted from 1,
// the column in bytes; a line ends at a LF, a CR LF or a lone CR. The position
// names the first byte of an unwanted key or value, the first trailing byte,
// the byte where the JSON syntax broke, or the byte just past the end when the
// text ends early.
Result<Settings, std::string> parse(std::string_view bytes);

// The settings file in a data folder.
std::filesystem::path path_in(const std::filesystem::path& data_folder);

// The settings file of this user: "config.json" in platform::data_folder().
IoResult<std::filesystem::path> path();

// The record in the file, read and parsed afresh. Never fails: a missing file
// gives the defaults silently; a file that cannot be read or parsed gives the
// defaults and logs a warning (target kLogTarget). Takes no lock.
Settings load(platform::disk::Disk& disk, const std::filesystem::path& path);

// `load` for a caller that asks every few seconds for the life of the
// program: a record parsed from the file is kept with the file's stamp and
// answered again while the stamp stays, so an unchanged file is neither read
// nor parsed again. A record is kept only when the file had settled at the
// read (platform::disk::settled); a missing, unreadable or unparsable file is
// looked at afresh every time, as `load` does. For one thread at a time; the
// answer stands until the next call.
class LoadCache {
 public:
  const Settings& load(platform::disk::Disk& disk, const std::filesystem::path& path);
  // How many times the answer was read afresh: what was made from an answer
  // stands while this stays.
  std::uint64_t reads() const { return reads_; }

 private:
  std::uint64_t reads_ = 0;
  std::filesystem::path path_;
  std::optional<platform::disk::FileStamp> stamp_;
  Settings record_;
};

// Appends each byte as two lower-case hexadecimal digits, high half first.
void push_hex(std::span<const std::uint8_t> bytes, std::string& text);

// This PC's id: the file's "deviceId", made on first use from 16 random bytes
// (32 lower-case hexadecimal digits) and stored. An id already in the file,
// whatever its text, is answered without taking the lock or writing. Fails
// with the read error, with the reader's message (invalid-data kind; a file
// that does not parse is never written over here), with the writer's error or
// with the write error; the file then stays as it was. Two threads asking at
// once get one id, written once.
IoResult<std::string> device_id(platform::disk::Disk& disk, const std::filesystem::path& path);

// The frame every settings change shares. Under the process-wide settings lock
// (no other lock may be taken inside; a holder that failed leaves it usable):
// reads the record afresh, applies `edit`, writes the whole record, and
// answers the record as written.
//  - A missing file: the change applies to the defaults.
//  - A file that does not parse: logs the load warning, then sets the file
//    aside as "<name>.bad-<unix seconds>" (a counter added when that name is
//    taken; logged as a warning naming it) and writes the defaults with the
//    change. If it cannot be set aside, the step fails and writes nothing.
//  - A file that cannot be read (any error but "not found"): fails with that
//    error and writes nothing.
//  - The writer's error or the write's error: answered; the file keeps its
//    previous content.
IoResult<Settings> change(platform::disk::Disk& disk, const std::filesystem::path& path,
                          const std::function<void(Settings&)>& edit);

}  // namespace tessary::settings
