#pragma once
// One account's "TessaryKeepmark.lua" read into the saved data that the sync
// side uploads, or the reason why the file as a whole cannot be used.
//
// The file holds the addon's table TessaryKeepmarkDB: an envelope (the install's
// identity, clocks, counters, acknowledgement and self-test state) around three
// tables of units: characters and guilds (an owner record each, with sections
// under "snapshots") and streams (numbered records per stream). A file is refused
// whole only when it cannot be read, is not the addon's, is of another schema or
// its envelope breaks its shape. Past the envelope nothing refuses the file: a
// unit that breaks its rules is left out with one Breach in `left_out`, in the
// order of reading, and the rest is kept.
//
//   auto read = saved::read(bytes);
//   if (!read) ... std::visit(..., read.error())     // one of the refusals below
//   read->characters, read->guilds, read->streams     // what was kept
//   read->left_out                                    // what was not, and why
//
// Nothing here logs, touches a file or keeps state between calls; any thread
// may call it. A file of more than a few thousand records has them checked by
// up to three helper threads ("saved read") that live for the call.
//
// The read's parts: envelope.h (the schema, the envelope and stream names),
// units.h (a table's entries, the check of owners and sections), records.h
// (a stream record's own check) and record_crew.h (the helper threads that
// make it ahead of the reader), ids.h (the ids and seqs the records took).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.h"
#include "sync/lua/reader.h"
#include "sync/saved/record_text.h"
#include "sync/shape/shape.h"
#include "sync/shape/value.h"

namespace tessary::sync::saved {

using shape::Breach;
using shape::ShapeObject;
using shape::ShapeValue;

// The globals the file is read for.
inline constexpr std::string_view kSavedGlobal = "TessaryKeepmarkDB";
inline constexpr std::string_view kChatLogGlobal = "TessaryKeepmarkChatLog";

// What the envelope's streamsMeta says of one stream (0 for a member it does
// not hold as an integer).
struct StreamMeta {
  std::int64_t dropped = 0;
  std::int64_t last_dropped_seq = 0;
  bool operator==(const StreamMeta&) const = default;
};

// A section of an owner, as captured by one of the file's characters.
struct SavedSection {
  std::string captured_by;
  std::int64_t captured_at = 0;
  // The section as its shape let it through, without capturedAt and capturedBy.
  ShapeValue fields;
  bool operator==(const SavedSection&) const = default;
};

using SavedSections = std::map<std::string, SavedSection, std::less<>>;

// A character or a guild.
struct SavedOwner {
  // The owner record's own fields as its shape let them through (never snapshots).
  ShapeValue record;
  SavedSections sections;
  bool operator==(const SavedOwner&) const = default;
};

// A record of a stream.
struct SavedRecord {
  std::string id;
  std::string by;  // the key of the character that wrote it
  std::int64_t seq = 0;
  // The whole record as its shape let it through, id, seq and by included, as
  // compact JSON text (shape::write_json): the form in which it is uploaded,
  // in a fraction of the memory of its value tree.
  RecordText json;

  // The record as a shape value.
  ShapeValue record() const;
  bool operator==(const SavedRecord&) const = default;
};

using SavedOwners = std::map<std::string, SavedOwner, std::less<>>;

// The saved data of a usable file. Maps iterate in the byte order of their keys.
struct SavedData {
  std::string install_id;  // as written, untrimmed
  std::string addon_version;
  std::int64_t schema = 1;
  std::int64_t created_at = 0;     // epoch seconds
  std::int64_t last_write_at = 0;  // never earlier than created_at
  std::int64_t seq = 0;            // no kept record's seq is above it
  std::int64_t ack_seq = 0;        // never above seq
  std::optional<std::string> last_pruned_anchor;
  std::optional<std::vector<std::string>> previous_install_ids;
  bool load_failure_suspected = false;
  std::map<std::string, StreamMeta, std::less<>> streams_meta;
  SavedOwners characters;
  SavedOwners guilds;
  // Every stream read, its kept records in record order (possibly none).
  std::map<std::string, std::vector<SavedRecord>, std::less<>> streams;
  // One entry per unit left out, in the order of reading.
  std::vector<Breach> left_out;

  bool operator==(const SavedData&) const = default;
};

// Why a file is not used: exactly one of these.
namespace refusal {
// The Lua reader failed (the file is often caught half written).
struct Unreadable {
  lua::LuaError error;
  bool operator==(const Unreadable&) const = default;
};
// No TessaryKeepmarkDB and no chat log either, or a TessaryKeepmarkDB
// without "schema" that is not the unversioned form (the addon's table before
// it first saved its data).
struct NotSaved {
  bool operator==(const NotSaved&) const = default;
};
// No TessaryKeepmarkDB, but the chat log's global: the chat history's file.
struct ChatHistory {
  bool operator==(const ChatHistory&) const = default;
};
// TessaryKeepmarkDB is not a table.
struct NotTable {
  bool operator==(const NotTable&) const = default;
};
// The table's "schema" is a number above 1: a schema this version does not read.
struct Schema {
  bool operator==(const Schema&) const = default;
};
// The envelope breaks its rules.
struct Envelope {
  Breach breach;
  bool operator==(const Envelope&) const = default;
};
// Reading it would take more memory than its size allows (kReadBudgetMultiple).
struct TooLarge {
  bool operator==(const TooLarge&) const = default;
};
}  // namespace refusal

using SavedRefusal = std::variant<refusal::Unreadable, refusal::NotSaved, refusal::ChatHistory,
                                  refusal::NotTable, refusal::Schema, refusal::Envelope, refusal::TooLarge>;

// A file's values may take this many times its size while it is read (and no
// less than kLeastReadBudget, which small files never come near): a file of
// almost nothing but empty or tiny tables is refused rather than let it take
// gigabytes.
inline constexpr std::size_t kReadBudgetMultiple = 8;
inline constexpr std::size_t kLeastReadBudget = std::size_t{16} << 20;
std::size_t read_budget(std::size_t file_size) noexcept;

// Reads one account's saved-data file from its bytes. The records of a large
// file are checked by a few threads beside the caller's; the answer is the
// same whatever their number.
Result<SavedData, SavedRefusal> read(std::string_view bytes);
// The same with that number of helper threads fixed (0: the caller's alone).
Result<SavedData, SavedRefusal> read(std::string_view bytes, std::optional<std::size_t> helpers);
// The same within that memory budget in bytes instead of read_budget's.
Result<SavedData, SavedRefusal> read(std::string_view bytes, std::optional<std::size_t> helpers,
                                     std::size_t budget);
// The same as read(bytes) for a caller that will not look at the bytes again:
// the read gives back the pages it has read past as it goes (lua::Spending), so
// that a large file and what is read from it do not both stand whole.
Result<SavedData, SavedRefusal> read_spending(std::string_view bytes, const lua::Spending& spending = {});
// Any of the above; without spending, the bytes are left as they are.
Result<SavedData, SavedRefusal> read(std::string_view bytes, std::optional<std::size_t> helpers,
                                     std::size_t budget, const lua::Spending* spending);

}  // namespace tessary::sync::saved
