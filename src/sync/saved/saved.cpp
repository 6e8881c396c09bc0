// The read goes unit by unit: each owner, section and record is converted from
// its Lua value, checked and kept (or left out) before the next is looked at,
// and its Lua value is released as soon as it has been read, so the Lua tree
// shrinks while the saved data grows. Nothing is converted that no shape asks
// for, and no pointer text is made for a unit that passes. The records of the
// streams, which hold most of a file, are checked against their shapes by a
// small crew of threads a batch ahead of the rules across records, which the
// caller's thread applies in reading order.

#include "sync/saved/saved.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <thread>
#include <unordered_set>

#include "platform/crew.h"
#include "platform/fatal.h"
#include "sync/saved/allowlist.h"
#include "sync/shape/direct.h"
#include "sync/shape/json.h"
#include "sync/shape/lua.h"
#include "sync/shape/scalar.h"
#include "sync/shape/strip.h"
#include "sync/shape/tables.h"

namespace tessary::sync::saved {
namespace {

using lua::LuaTable;
using lua::LuaValue;
using shape::Shape;

constexpr std::array<std::string_view, 9> kEnvelopeKeys = {
    "seq",       "sync",        "schema",      "selftest",     "installId",
    "createdAt", "lastWriteAt", "streamsMeta", "addonVersion",
};

constexpr std::string_view kInstallId = "^[A-Za-z0-9_-]{8,64}$";
constexpr std::string_view kStreamName = "^[a-z][a-z0-9_]*$";
constexpr std::size_t kStreamNameLength = 32;

// The keys that a table without "schema" may hold and still be read as schema
// 1, each with the kind its value must be.
struct UnversionedKey {
  std::string_view key;
  lua::LuaKind kind;
};
constexpr std::array<UnversionedKey, 14> kUnversioned = {{
    {"schema", lua::LuaKind::number},
    {"addonVersion", lua::LuaKind::text},
    {"installId", lua::LuaKind::text},
    {"createdAt", lua::LuaKind::number},
    {"lastWriteAt", lua::LuaKind::number},
    {"seq", lua::LuaKind::number},
    {"characters", lua::LuaKind::table},
    {"guilds", lua::LuaKind::table},
    {"streams", lua::LuaKind::table},
    {"sync", lua::LuaKind::table},
    {"selftest", lua::LuaKind::table},
    {"streamsMeta", lua::LuaKind::table},
    {"tombstones", lua::LuaKind::table},
    {"budget", lua::LuaKind::table},
}};

// The install id as the unversioned form tests it: trimmed, no length bound.
const Shape& install_id_shape() {
  static const Shape shape = shape::pattern_string(kInstallId);
  return shape;
}

const Shape& envelope_shape() {
  using namespace shape;
  static const Shape envelope = object({
      field("schema", integer(1, 1)),
      field("addonVersion", string(1, 64)),
      field("installId", pattern_string(kInstallId)),
      field("createdAt", instant()),
      field("lastWriteAt", instant()),
      field("seq", integer(0, kMaxSafeInteger)),
      field("streamsMeta", pattern_map(kStreamName, kStreamNameLength,
                                       object({
                                           field("dropped", integer(1, kMaxSafeInteger)),
                                           field("lastDroppedSeq", integer(1, kMaxSafeInteger)),
                                       }),
                                       0)),
      field("sync", object({
                        field("ackSeq", integer(0, kMaxSafeInteger)),
                        opt("lastPrunedAnchor", pattern_string("^[a-z][a-z0-9_]*:[0-9a-f]{16}$")),
                        opt("previousInstallIds", array(pattern_string(kInstallId)).max(10)),
                    })),
      opt("selftest", object({
                          opt("loadFailureSuspected", flag()),
                      })),
  });
  return envelope;
}

// A member as an integer: 0 when absent or of another kind.
std::int64_t integer_of(const ShapeObject& object, std::string_view name) {
  const ShapeValue* value = object.find(name);
  const std::int64_t* integer = value == nullptr ? nullptr : value->if_integer();
  return integer == nullptr ? 0 : *integer;
}

// A member as a text, or null.
const std::string* text_of(const ShapeObject& object, std::string_view name) {
  const ShapeValue* value = object.find(name);
  return value == nullptr ? nullptr : value->if_text();
}

const ShapeObject& object_of(const ShapeValue& value) {
  static const ShapeObject empty;
  const ShapeObject* object = value.if_object();
  return object == nullptr ? empty : *object;
}

// What a check answers is an object, or counts as an empty one.
ShapeValue as_object(ShapeValue value) {
  if (value.if_object() == nullptr) return ShapeValue();
  return value;
}

LuaValue without_snapshots(const LuaTable& table) {
  LuaTable copy = table;
  copy.strings.erase("snapshots");
  return LuaValue(std::move(copy));
}

// Gives the Lua value's memory back once the read is done with it.
void release(LuaValue& value) { value = LuaValue(false); }

// floor(a / b) for b > 0, rounding toward minus infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// ---- The schema and the envelope ---------------------------------------------

bool unversioned_form(const LuaTable& table) {
  if (!table.numbers.empty() || !table.booleans.empty() || table.strings.empty()) return false;
  const LuaValue* install_id = table.strings.find("installId");
  if (install_id == nullptr || !install_id->is_text()) return false;
  if (!shape::check(ShapeValue(install_id->text()), install_id_shape(), "", true)) return false;
  for (const auto& entry : table.strings) {
    const std::string_view key = entry.first.view();
    const auto known = std::find_if(kUnversioned.begin(), kUnversioned.end(),
                                    [key](const UnversionedKey& k) { return k.key == key; });
    if (known == kUnversioned.end() || known->kind != entry.second.kind()) return false;
  }
  return true;
}

bool schema_is_read(const LuaTable& table) {
  if (const LuaValue* schema = table.strings.find("schema")) {
    return schema->is_number() && schema->number() == 1;
  }
  return unversioned_form(table);
}

// Keeps of a table member only the entries under the text keys that `keep`
// accepts; a member that is not a table is left as it is.
template <typename Keep>
void filter_member(LuaTable& envelope, std::string_view key, Keep keep) {
  LuaValue* member = envelope.strings.find(key);
  if (member == nullptr || !member->is_table()) return;
  LuaTable& from = member->table();
  LuaTable kept;
  for (std::size_t i = 0; i < from.strings.size(); ++i) {
    const lua::LuaText& name = from.strings.begin()[i].first;
    if (keep(name.view())) kept.strings.insert_or_assign(name, std::move(from.strings.value_at(i)));
  }
  *member = LuaValue(std::move(kept));
}

// The envelope's entries of the file's table, moved out of it (the read never
// looks at them there again), with the sub-tables cut down to what they may hold.
LuaTable envelope_table(LuaTable& table) {
  LuaTable envelope;
  for (std::size_t i = 0; i < table.strings.size(); ++i) {
    const lua::LuaText& key = table.strings.begin()[i].first;
    if (is_envelope_key(key.view()))
      envelope.strings.insert_or_assign(key, std::move(table.strings.value_at(i)));
  }
  envelope.strings.insert_or_assign("schema", LuaValue(1.0));
  filter_member(envelope, "streamsMeta", [](std::string_view key) { return is_stream_name(key); });
  filter_member(envelope, "sync", [](std::string_view key) {
    return key == "ackSeq" || key == "lastPrunedAnchor" || key == "previousInstallIds";
  });
  filter_member(envelope, "selftest", [](std::string_view key) { return key == "loadFailureSuspected"; });
  return envelope;
}

Result<ShapeValue, Breach> checked_envelope(LuaTable envelope) {
  auto converted = shape::from_lua(LuaValue(std::move(envelope)), &envelope_shape(), "");
  if (!converted) return tessary::fail(std::move(converted.error()));
  return shape::check(std::move(*converted), envelope_shape(), "", false);
}

SavedData data_from_envelope(const ShapeObject& envelope) {
  SavedData data;
  if (const std::string* text = text_of(envelope, "installId")) data.install_id = *text;
  if (const std::string* text = text_of(envelope, "addonVersion")) data.addon_version = *text;
  data.schema = 1;
  data.created_at = integer_of(envelope, "createdAt");
  data.last_write_at = integer_of(envelope, "lastWriteAt");
  data.seq = integer_of(envelope, "seq");
  if (const ShapeValue* sync = envelope.find("sync")) {
    const ShapeObject& members = object_of(*sync);
    data.ack_seq = integer_of(members, "ackSeq");
    if (const std::string* anchor = text_of(members, "lastPrunedAnchor")) data.last_pruned_anchor = *anchor;
    if (const ShapeValue* ids = members.find("previousInstallIds")) {
      data.previous_install_ids.emplace();
      if (const ShapeValue::List* items = ids->if_list()) {
        for (const ShapeValue& item : *items) {
          if (const std::string* text = item.if_text()) data.previous_install_ids->push_back(*text);
        }
      }
    }
  }
  if (const ShapeValue* selftest = envelope.find("selftest")) {
    data.load_failure_suspected = object_of(*selftest).contains("loadFailureSuspected");
  }
  if (const ShapeValue* meta = envelope.find("streamsMeta")) {
    for (const shape::ShapeMember& member : object_of(*meta)) {
      if (auto entry = stream_meta(member.key, member.value)) data.streams_meta.insert(std::move(*entry));
    }
  }
  return data;
}

// ---- The units -----------------------------------------------------------------

// A record's id, taken as unique within its stream. Almost every id is the
// stream's name, ":" and sixteen hex digits; those are kept as the number the
// digits spell, any other as its text.
class TakenIds {
 public:
  // Empties the set, with room for about `expected` ids.
  void reset(std::size_t expected) {
    std::size_t slots = 16;
    while (slots < expected * 2) slots *= 2;
    slots_.assign(slots, 0);
    count_ = 0;
    zero_ = false;
    texts_.clear();
  }
  bool contains(std::string_view id, std::size_t prefix) const {
    if (auto hex = hex_of(id, prefix)) {
      if (*hex == 0) return zero_;
      for (std::size_t at = slot_of(*hex);; at = (at + 1) & (slots_.size() - 1)) {
        if (slots_[at] == *hex) return true;
        if (slots_[at] == 0) return false;
      }
    }
    return texts_.contains(std::string(id));
  }
  void insert(std::string_view id, std::size_t prefix) {
    auto hex = hex_of(id, prefix);
    if (!hex) {
      texts_.emplace(id);
      return;
    }
    if (*hex == 0) {
      zero_ = true;
      return;
    }
    if (++count_ * 2 > slots_.size()) grow();
    place(*hex);
  }

 private:
  static std::optional<std::uint64_t> hex_of(std::string_view id, std::size_t prefix) {
    if (id.size() != prefix + 16) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : id.substr(prefix)) {
      if (c >= '0' && c <= '9') {
        n = n << 4 | static_cast<std::uint64_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        n = n << 4 | static_cast<std::uint64_t>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    return n;
  }

  // Open addressing over a power of two of slots, 0 marking a free one (the
  // id whose digits are all 0 is kept apart).
  std::size_t slot_of(std::uint64_t hex) const {
    return static_cast<std::size_t>((hex * 0x9E3779B97F4A7C15ULL) >> 32) & (slots_.size() - 1);
  }
  void place(std::uint64_t hex) {
    std::size_t at = slot_of(hex);
    while (slots_[at] != 0 && slots_[at] != hex) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = hex;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, 0);
    for (std::uint64_t hex : old) {
      if (hex != 0) place(hex);
    }
  }

  std::vector<std::uint64_t> slots_ = std::vector<std::uint64_t>(16, 0);
  std::size_t count_ = 0;
  bool zero_ = false;
  std::unordered_set<std::string> texts_;
};

// The sequence numbers taken across all streams. Every one lies between 1 and
// the envelope's seq, which is almost always small enough for one bit each.
class TakenSeqs {
 public:
  explicit TakenSeqs(std::int64_t most) {
    if (most >= 0 && most < kMostBits) bits_.resize(static_cast<std::size_t>(most) / 64 + 1);
  }
  bool contains(std::int64_t seq) const {
    if (bits_.empty()) return set_.contains(seq);
    const auto n = static_cast<std::uint64_t>(seq);
    return n / 64 < bits_.size() && (bits_[n / 64] >> (n % 64) & 1) != 0;
  }
  void insert(std::int64_t seq) {
    if (bits_.empty()) {
      set_.insert(seq);
      return;
    }
    const auto n = static_cast<std::uint64_t>(seq);
    if (n / 64 < bits_.size()) bits_[n / 64] |= std::uint64_t{1} << (n % 64);
  }

 private:
  static constexpr std::int64_t kMostBits = std::int64_t{1} << 27;
  std::vector<std::uint64_t> bits_;
  std::unordered_set<std::int64_t> set_;
};

// Where the members that the rules across records read stand among a stream
// record shape's fields, and what their answers hold. A record checked
// directly has no answer to read them from, only its Lua values: a text where
// the field is a string, a whole number where it answers an integer.
struct DeclaredFields {
  static constexpr std::size_t kAbsent = SIZE_MAX;
  static constexpr std::array<std::string_view, 8> kNames = {"id",    "by",    "seq",    "at",
                                                             "atMin", "atMax", "bucket", "guild"};
  std::array<std::size_t, 8> index{};
  std::array<bool, 8> text{};     // the field answers the text it is given
  std::array<bool, 8> integer{};  // the field answers an integer
  std::size_t fields = 0;
  // Whether each of them answers plainly what it is given; otherwise the
  // stream's records go the two steps.
  bool plain = true;

  explicit DeclaredFields(const Shape& shape) {
    using shape::ShapeKind;
    const shape::ObjectShape* object = shape.as<shape::ObjectShape>();
    index.fill(kAbsent);
    if (object == nullptr) {
      plain = false;
      return;
    }
    fields = object->fields.size();
    for (std::size_t n = 0; n < kNames.size(); ++n) {
      for (std::size_t i = 0; i < object->fields.size() && index[n] == kAbsent; ++i) {
        if (object->fields[i].name != kNames[n]) continue;
        index[n] = i;
        const ShapeKind kind = object->fields[i].shape.kind();
        text[n] = kind == ShapeKind::string;
        integer[n] =
            kind == ShapeKind::integer || kind == ShapeKind::integer_values || kind == ShapeKind::instant;
        plain = plain && (text[n] || integer[n] || kind == ShapeKind::boolean || kind == ShapeKind::flag ||
                          kind == ShapeKind::number);
      }
    }
  }
};

// The members of a record's answer that the rules across records read: an
// integer 0 and a text empty when absent or of another kind.
struct RecordFields {
  std::string id;
  std::string by;
  std::optional<std::string> guild;
  std::optional<std::int64_t> at_min;
  std::optional<std::int64_t> bucket;
  std::int64_t seq = 0;
  std::int64_t at = 0;
  std::int64_t at_max = 0;

  // From the answer that the walker built.
  static RecordFields of(const ShapeObject& record) {
    RecordFields fields;
    for (const shape::ShapeMember& member : record) {
      const std::string_view key = member.key;
      const std::string* text = member.value.if_text();
      const std::int64_t* integer = member.value.if_integer();
      fields.take(key, text == nullptr ? std::nullopt : std::optional<std::string_view>(*text),
                  integer == nullptr ? std::nullopt : std::optional<std::int64_t>(*integer));
    }
    return fields;
  }

  // From a record that passed the direct check of its shape, given the Lua
  // value of each field its answer holds: such a value passed its field's
  // test, a whole number where the answer holds an integer.
  static RecordFields of(std::span<const LuaValue* const> members, const DeclaredFields& declared) {
    RecordFields fields;
    for (std::size_t n = 0; n < DeclaredFields::kNames.size(); ++n) {
      const std::size_t at = declared.index[n];
      const LuaValue* value = at == DeclaredFields::kAbsent ? nullptr : members[at];
      if (value == nullptr) continue;
      fields.take(DeclaredFields::kNames[n],
                  declared.text[n] ? std::optional<std::string_view>(value->text()) : std::nullopt,
                  declared.integer[n]
                      ? std::optional<std::int64_t>(static_cast<std::int64_t>(value->number()))
                      : std::nullopt);
    }
    return fields;
  }

 private:
  void take(std::string_view key, std::optional<std::string_view> text, std::optional<std::int64_t> integer) {
    // Letter by letter: most of a record's members are none of these, and
    // tell themselves apart by their length and first letter.
    const auto is = [key](const char* name, std::size_t size) {
      return key.size() == size && std::memcmp(key.data(), name, size) == 0;
    };
    switch (key.size()) {
      case 2:
        if (is("id", 2)) id = text.value_or("");
        if (is("by", 2)) by = text.value_or("");
        if (is("at", 2)) at = integer.value_or(0);
        break;
      case 3:
        if (is("seq", 3)) seq = integer.value_or(0);
        break;
      case 5:
        if (is("atMin", 5)) at_min = integer;
        if (is("atMax", 5)) at_max = integer.value_or(0);
        if (is("guild", 5)) guild = text ? std::optional<std::string>(*text) : std::nullopt;
        break;
      case 6:
        if (is("bucket", 6)) bucket = integer;
        break;
      default:
        break;
    }
  }
};

// A stream of the file, before its records are read: left out whole with its
// refusal, or its records and their shape.
struct StreamPlan {
  const Entry* entry = nullptr;
  std::string pointer;
  const char* refusal = nullptr;
  LuaTable* records = nullptr;
  const Shape* shape = nullptr;
  std::optional<DeclaredFields> declared;
};

// A record among all streams' records, in reading order.
struct RecordPlace {
  std::uint32_t stream;
  std::uint32_t index;
};

// A record after the check of its own shape, before the rules across records.
struct CheckedRecord {
  std::optional<Breach> breach;  // why its shape left it out
  std::string json;              // otherwise its answer's text
  RecordFields fields;
};

// The scratch space of one thread that checks records.
struct RecordScratch {
  shape::DirectCheck direct;
  shape::JsonOut json;
  // Where the direct check found each field of a record.
  std::vector<const LuaValue*> found;
};

// Threads beside the caller that check records: none for a file of a few
// thousand records, which a single thread reads in milliseconds.
std::size_t helpers_for(std::size_t records) {
  constexpr std::size_t kRecordsPerHelper = 2048;
  constexpr std::size_t kMostHelpers = 3;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({cores - 1, kMostHelpers, records / kRecordsPerHelper});
}

// The records' own checks, handed out in reading order. A record's check needs
// nothing of the records before it, so the crew checks the next batch while
// the reader applies the rules across records to this one; a batch at a time,
// so that the Lua values still to read and the answers already made never
// both hold the whole file.
class CheckedRecords {
 public:
  using Check = std::function<void(const StreamPlan&, std::size_t index, RecordScratch&, CheckedRecord&)>;

  CheckedRecords(Check check, const std::vector<StreamPlan>& plans, const std::vector<RecordPlace>& places,
                 std::size_t helpers)
      : check_(std::move(check)), plans_(plans), places_(places), crew_(helpers, "saved read") {
    scratch_ = std::make_unique<RecordScratch[]>(crew_.helpers() + 1);
    for (auto& batch : batches_) batch.resize(std::min(places_.size(), kBatch));
    start(0);
  }
  // The next record's check.
  CheckedRecord& next() {
    if (at_ == end_) {
      // The batch that holds it was the last one started; the crew checks the
      // one after it meanwhile.
      crew_.finish();
      end_ = std::min(places_.size(), at_ + kBatch);
      if (end_ < places_.size()) start(at_ / kBatch + 1);
    }
    const std::size_t at = at_++;
    return batches_[at / kBatch % 2][at % kBatch];
  }

 private:
  static constexpr std::size_t kBatch = 512;

  void start(std::size_t batch) {
    const std::size_t first = batch * kBatch;
    if (first >= places_.size()) return;
    std::vector<CheckedRecord>& out = batches_[batch % 2];
    crew_.start(std::min(kBatch, places_.size() - first),
                [this, first, &out](std::size_t i, std::size_t worker) {
                  const RecordPlace place = places_[first + i];
                  check_(plans_[place.stream], place.index, scratch_[worker], out[i]);
                });
  }

  Check check_;
  const std::vector<StreamPlan>& plans_;
  const std::vector<RecordPlace>& places_;
  std::array<std::vector<CheckedRecord>, 2> batches_;
  std::unique_ptr<RecordScratch[]> scratch_;
  // Last: its helpers end before what their tasks use.
  platform::Crew crew_;
  // The next record's place, and the end of the batch that holds the one before.
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

class UnitReader {
 public:
  UnitReader(SavedData& data, const shape::ShapeTables& tables) : data_(data), tables_(tables) {}

  void read_characters(LuaTable& characters) {
    std::vector<Entry> list = entries(&characters);
    for (Entry& entry : list) {
      read_character(entry);
      // Only kept characters are visited again, for their sections.
      if (!entry.text_key || !data_.characters.contains(entry.key)) release(*entry.value);
    }
    for (Entry& entry : list) {
      if (!entry.text_key) continue;
      auto kept = data_.characters.find(entry.key);
      if (kept == data_.characters.end() || !entry.value->is_table()) continue;
      kept->second.sections =
          read_sections(snapshots_of(*entry.value), tables_.character_sections,
                        shape::child_pointer(owner_pointer("/characters", entry.key), "snapshots"), data_);
      release(*entry.value);
    }
  }

  void read_guilds(LuaTable& guilds) {
    for (Entry& entry : entries(&guilds)) {
      read_guild(entry);
      release(*entry.value);
    }
  }

  void read_streams(LuaTable& streams, std::optional<std::size_t> helpers) {
    seqs_.emplace(data_.seq);
    owners_.insert("tessary");
    for (const auto& [key, owner] : data_.guilds) owners_.insert(key);
    std::vector<Entry> list = entries(&streams);
    std::vector<StreamPlan> plans;
    std::vector<RecordPlace> places;
    for (Entry& entry : list) {
      if (!entry.text_key || allowlist::is_chat_like(entry.key)) {
        release(*entry.value);
        continue;
      }
      StreamPlan& plan = plans.emplace_back(plan_stream(entry));
      if (plan.records == nullptr) continue;
      for (std::size_t i = 0; i < plan.records->numbers.size(); ++i) {
        places.push_back(
            RecordPlace{static_cast<std::uint32_t>(plans.size() - 1), static_cast<std::uint32_t>(i)});
      }
    }

    CheckedRecords checked([this](const StreamPlan& plan, std::size_t index, RecordScratch& scratch,
                                  CheckedRecord& out) { check_record(plan, index, scratch, out); },
                           plans, places, helpers.value_or(helpers_for(places.size())));
    for (StreamPlan& plan : plans) {
      if (plan.refusal != nullptr) {
        leave_out(data_, plan.pointer, plan.refusal);
      } else {
        read_stream(plan, checked);
      }
      release(*plan.entry->value);
    }
  }

 private:
  static std::string owner_pointer(std::string_view base, std::string_view key) {
    return shape::child_pointer(base, key);
  }

  static LuaTable* snapshots_of(LuaValue& owner) {
    LuaValue* snapshots = owner.table().strings.find("snapshots");
    return snapshots == nullptr ? nullptr : snapshots->if_table();
  }

  void read_character(const Entry& entry) {
    std::string pointer = owner_pointer("/characters", entry.key);
    if (!entry.text_key) return leave_out(data_, std::move(pointer), "a key that is not a string");
    auto record = check_owner(*entry.value, tables_.character_record, pointer);
    if (!record) return data_.left_out.push_back(std::move(record.error()));
    const ShapeObject& fields = object_of(*record);
    const std::string* guid = text_of(fields, "guid");
    if (guid == nullptr || *guid != entry.key) {
      return leave_out(data_, shape::child_pointer(pointer, "guid"), "not the character's key");
    }
    if (integer_of(fields, "lastSeenAt") < integer_of(fields, "firstSeenAt")) {
      return leave_out(data_, shape::child_pointer(pointer, "lastSeenAt"), "earlier than firstSeenAt");
    }
    data_.characters.emplace(entry.key, SavedOwner{std::move(*record), {}});
  }

  void read_guild(const Entry& entry) {
    std::string pointer = owner_pointer("/guilds", entry.key);
    if (!entry.text_key) return leave_out(data_, std::move(pointer), "a key that is not a string");
    // Another guild's data is not ours to upload, nor to remark on.
    if (const LuaTable* table = entry.value->if_table()) {
      const LuaValue* name = table->strings.find("name");
      if (name != nullptr && name->is_text() && name->text() != "Tessary") return;
    }
    auto record = check_owner(*entry.value, tables_.guild_record, pointer);
    if (!record) return data_.left_out.push_back(std::move(record.error()));
    const ShapeObject& fields = object_of(*record);
    std::string expected;
    if (const std::string* club = text_of(fields, "clubId")) {
      expected = "club-" + *club;
    } else if (const std::string* name = text_of(fields, "name")) {
      expected = *name;
      for (char& c : expected) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (expected != entry.key) {
      return leave_out(data_, std::move(pointer), "not the key the guild's club id or name gives it");
    }
    SavedSections sections = entry.value->is_table()
                                 ? read_sections(snapshots_of(*entry.value), tables_.guild_sections,
                                                 shape::child_pointer(pointer, "snapshots"), data_)
                                 : SavedSections{};
    data_.guilds.emplace(entry.key, SavedOwner{std::move(*record), std::move(sections)});
  }

  // What is known of a stream before its records are read: whether it is left
  // out whole, and otherwise its records and their shape.
  StreamPlan plan_stream(const Entry& entry) const {
    StreamPlan plan;
    plan.entry = &entry;
    plan.pointer = shape::child_pointer("/streams", entry.key);
    LuaTable* table = entry.value->if_table();
    if (table == nullptr) {
      plan.refusal = "not a table";
    } else if (!is_array(*table)) {
      plan.refusal = "not an array: its keys are not 1..n";
    } else {
      plan.records = table;
      plan.shape = tables_.find_stream(entry.key);
      if (plan.shape != nullptr) plan.declared.emplace(*plan.shape);
    }
    return plan;
  }

  void read_stream(const StreamPlan& plan, CheckedRecords& checked) {
    const std::size_t count = plan.records->numbers.size();
    std::vector<SavedRecord> records;
    records.reserve(count);
    ids_.reset(count);
    std::int64_t previous_seq = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (auto record = settle_record(checked.next(), plan, i, previous_seq))
        records.push_back(std::move(*record));
    }
    if (records.size() < records.capacity() / 2) records.shrink_to_fit();
    data_.streams.emplace(plan.entry->key, std::move(records));
  }

  static bool is_array(const LuaTable& table) {
    if (!table.strings.empty() || !table.booleans.empty()) return false;
    double expected = 1;
    for (const auto& entry : table.numbers) {
      if (entry.first != expected) return false;
      expected += 1;
    }
    return true;
  }

  static std::string record_pointer(const StreamPlan& plan, std::size_t index) {
    char digits[24];
    std::string pointer = plan.pointer;
    pointer.push_back('/');
    pointer.append(digits, std::to_chars(digits, digits + sizeof digits, index).ptr);
    return pointer;
  }

  // The check of one record against its stream's shape, which needs nothing of
  // the records before it: any thread of the crew makes it, into `out`, and
  // releases the record's Lua value.
  void check_record(const StreamPlan& plan, std::size_t index, RecordScratch& scratch,
                    CheckedRecord& out) const {
    LuaValue& unit = plan.records->numbers.value_at(index);
    out = CheckedRecord{};
    // Most records pass their shape: the direct check writes the answer's
    // text at once. The rest go the two steps, which also name the breach.
    scratch.json.clear();
    scratch.found.resize(plan.declared ? plan.declared->fields : 0);
    if (plan.shape != nullptr && plan.declared->plain &&
        scratch.direct.check_into_json(unit, *plan.shape, scratch.json, scratch.found)) {
      out.fields = RecordFields::of(scratch.found, *plan.declared);
      assert(agrees_with_the_walker(unit, *plan.shape, record_pointer(plan, index), scratch.json));
    } else {
      auto result = check_unit(unit, plan.shape, tables_.fallback_record, record_pointer(plan, index));
      if (!result) {
        out.breach = std::move(result.error());
        release(unit);
        return;
      }
      out.fields = RecordFields::of(*result->if_object());
      // The direct check may have written part of the text before it gave up.
      scratch.json.clear();
      scratch.json.value(*result);
    }
    // The text was written into scratch space, so that the record keeps a
    // string of exactly its size.
    out.json = std::string(scratch.json.view());
    release(unit);
  }

  // The rules across records, in record order: the record kept, or nothing
  // when it is left out or dropped.
  std::optional<SavedRecord> settle_record(CheckedRecord& checked, const StreamPlan& plan, std::size_t index,
                                           std::int64_t& previous_seq) {
    if (checked.breach) {
      data_.left_out.push_back(std::move(*checked.breach));
      return std::nullopt;
    }
    RecordFields& fields = checked.fields;
    const std::string_view name = plan.entry->key;
    const std::size_t prefix = name.size() + 1;
    const std::string_view id = fields.id;
    const std::int64_t seq = fields.seq;

    const auto left_out = [&](std::string_view field, std::string_view message) {
      std::string pointer = record_pointer(plan, index);
      leave_out(data_, field.empty() ? std::move(pointer) : shape::child_pointer(pointer, field),
                std::string(message));
      return std::nullopt;
    };
    if (id.size() < prefix || id.substr(0, prefix - 1) != name || id[prefix - 1] != ':') {
      return left_out("id", "does not start with its stream's name");
    }
    if (ids_.contains(id, prefix)) return left_out("id", "repeats an earlier record of its stream");
    if (seq <= previous_seq) return left_out("seq", "not above the previous record's");
    if (seq > data_.seq) return left_out("seq", "above the envelope's seq");
    if (seqs_->contains(seq)) return left_out("seq", "used by another record");
    if (fields.at_min && (*fields.at_min > fields.at || fields.at > fields.at_max)) {
      return left_out("", "needs atMin <= at <= atMax");
    }
    if (fields.bucket && *fields.bucket != floor_div(fields.at, 3600)) {
      return left_out("bucket", "not floor(at / 3600)");
    }
    if (!data_.characters.contains(fields.by)) return left_out("by", "not one of this file's characters");

    ids_.insert(id, prefix);
    seqs_->insert(seq);
    previous_seq = seq;
    // Another guild's record is not ours to upload; it still took its id and seq.
    if (fields.guild && !owners_.contains(*fields.guild)) return std::nullopt;
    return SavedRecord{std::move(fields.id), std::move(fields.by), seq, std::move(checked.json)};
  }

  // Whether the two steps answer what the direct check wrote: debug builds
  // read every record both ways.
  bool agrees_with_the_walker(const LuaValue& unit, const Shape& shape, const std::string& pointer,
                              const shape::JsonOut& json) const {
    auto reference = check_unit(unit, &shape, tables_.fallback_record, pointer);
    return reference.ok() && shape::json_of(*reference) == json.view();
  }

  SavedData& data_;
  const shape::ShapeTables& tables_;
  std::unordered_set<std::string> owners_;
  std::optional<TakenSeqs> seqs_;
  TakenIds ids_;
};

}  // namespace

// ---- Interfaces -------------------------------------------------------------------

ShapeValue SavedRecord::record() const {
  std::optional<ShapeValue> value = shape::value_of_json(json);
  return value ? std::move(*value) : ShapeValue();
}

bool is_envelope_key(std::string_view key) {
  return std::find(kEnvelopeKeys.begin(), kEnvelopeKeys.end(), key) != kEnvelopeKeys.end();
}

std::shared_ptr<const shape::Regex> stream_name_pattern() {
  auto pattern = shape::Regex::shared(kStreamName);
  if (!pattern) platform::fatal("a stream name");
  return pattern;
}

bool is_stream_name(std::string_view name) {
  static const std::shared_ptr<const shape::Regex> pattern = stream_name_pattern();
  // Characters, not bytes; a name that matches is ASCII anyway.
  return shape::scalar::count_characters(name) <= kStreamNameLength && pattern->matches(name);
}

std::optional<std::pair<std::string, StreamMeta>> stream_meta(std::string_view name,
                                                              const ShapeValue& value) {
  const ShapeObject* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  return std::pair{std::string(name),
                   StreamMeta{integer_of(*object, "dropped"), integer_of(*object, "lastDroppedSeq")}};
}

std::string number_key_text(double key) {
  if (std::isinf(key)) return key > 0 ? "inf" : "-inf";
  if (std::isnan(key)) return "nan";
  if (std::trunc(key) == key && std::fabs(key) < 1e21) {
    // Below 2^63 the key is an int64 exactly; above, fixed notation with no
    // fraction writes every digit of the whole number.
    if (std::fabs(key) < 9223372036854775808.0) return std::to_string(static_cast<std::int64_t>(key));
    return fmt::format("{:.0f}", key);
  }
  char digits[400];
  const auto end = std::to_chars(digits, digits + sizeof digits, key, std::chars_format::fixed).ptr;
  return std::string(digits, end);
}

std::vector<Entry> entries(LuaTable* table) {
  std::vector<Entry> list;
  if (table == nullptr) return list;
  list.reserve(table->strings.size() + table->numbers.size() + table->booleans.size());
  for (std::size_t i = 0; i < table->strings.size(); ++i) {
    list.push_back(Entry{table->strings.begin()[i].first.str(), true, &table->strings.value_at(i)});
  }
  if (table->numbers.empty() && table->booleans.empty()) return list;
  for (std::size_t i = 0; i < table->numbers.size(); ++i) {
    list.push_back(
        Entry{number_key_text(table->numbers.begin()[i].first), false, &table->numbers.value_at(i)});
  }
  for (std::size_t i = 0; i < table->booleans.size(); ++i) {
    list.push_back(
        Entry{table->booleans.begin()[i].first ? "true" : "false", false, &table->booleans.value_at(i)});
  }
  // Stable: equal texts keep text, number, boolean order and each map's own.
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return list;
}

Result<ShapeValue, Breach> check_owner(const LuaValue& record, const Shape& shape, std::string_view pointer) {
  // The record is converted as if snapshots were not there. A shape that does
  // not name snapshots never converts it, so that changes nothing, unless
  // snapshots is the table's one text key beside number keys: without it the
  // table holds number keys alone, and is refused as such.
  const LuaTable* table = record.if_table();
  const bool snapshots_alone = table != nullptr && table->strings.size() == 1 && !table->numbers.empty() &&
                               table->strings.contains("snapshots");
  const bool needs_copy =
      snapshots_alone || (table != nullptr && shape::field_shape(shape, "snapshots") != nullptr);
  auto converted = needs_copy ? shape::from_lua(without_snapshots(*table), &shape, pointer)
                              : shape::from_lua(record, &shape, pointer);
  if (!converted) return converted;
  auto checked = shape::check(std::move(*converted), shape, pointer, false);
  if (!checked) return checked;
  return as_object(std::move(*checked));
}

Result<ShapeValue, Breach> check_unit(const LuaValue& unit, const Shape* shape, const Shape& fallback,
                                      std::string_view pointer) {
  auto converted = shape::from_lua(unit, shape, pointer);
  if (!converted) return converted;
  if (shape != nullptr) {
    auto checked = shape::check(std::move(*converted), *shape, pointer, false);
    if (!checked) return checked;
    return as_object(std::move(*checked));
  }
  ShapeValue whole = shape::strip_message_fields(shape::normalise_numbers(std::move(*converted)));
  auto checked = shape::check(whole, fallback, pointer, false);
  if (!checked) return checked;
  return as_object(std::move(whole));
}

void leave_out(SavedData& data, std::string pointer, std::string message) {
  data.left_out.push_back(Breach{std::move(pointer), std::move(message)});
}

SavedSections read_sections(LuaTable* snapshots, const shape::SectionTable& table, std::string_view pointer,
                            SavedData& data) {
  SavedSections sections;
  const Shape& fallback = shape::shape_tables().fallback_section;
  for (Entry& entry : entries(snapshots)) {
    if (!entry.text_key || allowlist::is_chat_like(entry.key)) {
      release(*entry.value);
      continue;
    }
    const std::string section_pointer = shape::child_pointer(pointer, entry.key);
    const auto found = table.find(entry.key);
    const Shape* shape = found == table.end() ? nullptr : &found->second;
    auto unit = check_unit(*entry.value, shape, fallback, section_pointer);
    release(*entry.value);
    if (!unit) {
      data.left_out.push_back(std::move(unit.error()));
      continue;
    }
    ShapeObject& fields = *unit->if_object();
    const std::string* by = text_of(fields, "capturedBy");
    std::string captured_by = by == nullptr ? std::string() : *by;
    if (!data.characters.contains(captured_by)) {
      leave_out(data, shape::child_pointer(section_pointer, "capturedBy"),
                "not one of this file's characters");
      continue;
    }
    const std::int64_t captured_at = integer_of(fields, "capturedAt");
    fields.erase("capturedAt");
    fields.erase("capturedBy");
    sections.emplace(std::move(entry.key),
                     SavedSection{std::move(captured_by), captured_at, std::move(*unit)});
  }
  return sections;
}

Result<SavedData, SavedRefusal> read(std::string_view bytes) { return read(bytes, std::nullopt); }

Result<SavedData, SavedRefusal> read(std::string_view bytes, std::optional<std::size_t> helpers) {
  auto globals = lua::parse(bytes, {kSavedGlobal, kChatLogGlobal});
  if (!globals) return tessary::fail(refusal::Unreadable{std::move(globals.error())});
  const auto db = globals->find(std::string(kSavedGlobal));
  if (db == globals->end()) {
    if (globals->contains(std::string(kChatLogGlobal))) return tessary::fail(refusal::ChatHistory{});
    return tessary::fail(refusal::NotSaved{});
  }
  // Only TessaryKeepmarkDB is read further: the chat log's memory goes now.
  LuaValue root = std::move(db->second);
  globals->clear();
  LuaTable* table = root.if_table();
  if (table == nullptr) return tessary::fail(refusal::NotTable{});
  if (!schema_is_read(*table)) return tessary::fail(refusal::Schema{});

  auto envelope = checked_envelope(envelope_table(*table));
  if (!envelope) return tessary::fail(refusal::Envelope{std::move(envelope.error())});
  std::array<LuaTable*, 3> units{};
  constexpr std::array<std::string_view, 3> kUnitTables = {"characters", "guilds", "streams"};
  for (std::size_t i = 0; i < units.size(); ++i) {
    LuaValue* value = table->strings.find(kUnitTables[i]);
    units[i] = value == nullptr ? nullptr : value->if_table();
    if (units[i] == nullptr) {
      return tessary::fail(refusal::Envelope{
          Breach{"/", fmt::format("the required field {} is missing or not a table", kUnitTables[i])}});
    }
  }
  const ShapeObject& checked = object_of(*envelope);
  SavedData data = data_from_envelope(checked);
  if (data.last_write_at < data.created_at) {
    return tessary::fail(refusal::Envelope{Breach{"/lastWriteAt", "earlier than createdAt"}});
  }
  if (data.ack_seq > data.seq) {
    return tessary::fail(refusal::Envelope{Breach{"/sync/ackSeq", "above the envelope's seq"}});
  }

  UnitReader reader(data, shape::shape_tables());
  reader.read_characters(*units[0]);
  reader.read_guilds(*units[1]);
  reader.read_streams(*units[2], helpers);
  return data;
}

}  // namespace tessary::sync::saved
