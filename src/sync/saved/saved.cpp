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
#include <cstdint>
#include <unordered_set>

#include "sync/saved/allowlist.h"
#include "sync/saved/envelope.h"
#include "sync/saved/ids.h"
#include "sync/saved/members.h"
#include "sync/saved/record_crew.h"
#include "sync/saved/records.h"
#include "sync/saved/units.h"
#include "sync/shape/json.h"
#include "sync/shape/tables.h"

namespace tessary::sync::saved {
namespace {

using lua::LuaTable;
using lua::LuaValue;
using shape::Shape;

// floor(a / b) for b > 0, rounding toward minus infinity.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// ---- The units -----------------------------------------------------------------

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

    CheckedRecords checked(
        [this](const StreamPlan& plan, std::size_t index, RecordScratch& scratch, CheckedRecord& out) {
          check_record(plan, index, tables_.fallback_record, scratch, out);
        },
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

Result<SavedData, SavedRefusal> read(std::string_view bytes) { return read(bytes, std::nullopt); }

std::size_t read_budget(std::size_t file_size) noexcept {
  return file_size > SIZE_MAX / kReadBudgetMultiple
             ? SIZE_MAX
             : std::max(file_size * kReadBudgetMultiple, kLeastReadBudget);
}

Result<SavedData, SavedRefusal> read(std::string_view bytes, std::optional<std::size_t> helpers) {
  return read(bytes, helpers, read_budget(bytes.size()));
}

Result<SavedData, SavedRefusal> read(std::string_view bytes, std::optional<std::size_t> helpers,
                                     std::size_t budget) {
  return read(bytes, helpers, budget, nullptr);
}

Result<SavedData, SavedRefusal> read_spending(std::string_view bytes, const lua::Spending& spending) {
  return read(bytes, std::nullopt, read_budget(bytes.size()), &spending);
}

Result<SavedData, SavedRefusal> read(std::string_view bytes, std::optional<std::size_t> helpers,
                                     std::size_t budget, const lua::Spending* spending) {
  constexpr std::array<std::string_view, 2> kGlobals = {kSavedGlobal, kChatLogGlobal};
  auto globals = spending != nullptr ? lua::parse(bytes, kGlobals, budget, *spending)
                                     : lua::parse(bytes, kGlobals, budget);
  if (!globals && globals.error().too_large) return tessary::fail(refusal::TooLarge{});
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
  switch (schema_verdict(*table)) {
    case SchemaVerdict::read:
      break;
    case SchemaVerdict::not_saved:
      return tessary::fail(refusal::NotSaved{});
    case SchemaVerdict::newer:
      return tessary::fail(refusal::Schema{});
    case SchemaVerdict::not_number:
      return tessary::fail(refusal::Envelope{Breach{"/schema", "not a number"}});
    case SchemaVerdict::too_low:
      return tessary::fail(refusal::Envelope{Breach{"/schema", "a number outside its bound"}});
  }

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
