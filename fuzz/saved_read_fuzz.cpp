// libFuzzer target for the full read of a saved-data file. Any input must be
// answered without a crash, a leak or undefined behaviour, and:
// - a refusal carries what its kind says (the reader's message and place, or
//   an envelope breach at a pointer);
// - a read answers data that keeps every promise of the saved data: the
//   clocks in order, every kept section and record written by a kept
//   character, every record's id begun by its stream's name and unique in its
//   stream, seqs rising within a stream, unique across streams and never above
//   the envelope's, each record's text a JSON object that reads back as the
//   value it was written from, and one note per unit left out at a pointer
//   into the tables of units;
// - the same bytes read twice answer the same;
// - each record under the streams, checked directly against its stream's shape
//   (and the loot stream's), passes only where conversion and the walker pass,
//   with the same answer.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "sync/lua/reader.h"
#include "sync/saved/saved.h"
#include "sync/shape/direct.h"
#include "sync/shape/json.h"
#include "sync/shape/lua.h"
#include "sync/shape/tables.h"

namespace {

namespace saved = tessary::sync::saved;
namespace shape = tessary::sync::shape;

[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

void require(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

bool is_unit_pointer(std::string_view pointer) {
  return pointer.starts_with("/characters/") || pointer.starts_with("/guilds/") ||
         pointer.starts_with("/streams/");
}

void check_refusal(const saved::SavedRefusal& refusal) {
  if (const auto* unreadable = std::get_if<saved::refusal::Unreadable>(&refusal)) {
    require(!unreadable->error.message.empty(), "the reader names its failure");
    require(unreadable->error.line >= 1 && unreadable->error.column >= 1, "the reader names a place");
  }
  if (const auto* envelope = std::get_if<saved::refusal::Envelope>(&refusal)) {
    require(envelope->breach.pointer.starts_with("/"), "an envelope breach is at a pointer");
    require(!is_unit_pointer(envelope->breach.pointer), "an envelope breach is in the envelope");
  }
}

void check_sections(const saved::SavedData& data, const saved::SavedOwner& owner) {
  for (const auto& [key, section] : owner.sections) {
    require(data.characters.contains(section.captured_by), "a section is captured by a kept character");
    const shape::ShapeObject* fields = section.fields.if_object();
    require(fields != nullptr, "a section's fields are an object");
    require(!fields->contains("capturedAt") && !fields->contains("capturedBy"),
            "the captured header is apart");
  }
}

void check_data(const saved::SavedData& data) {
  require(data.schema == 1, "the schema is 1");
  require(data.last_write_at >= data.created_at, "lastWriteAt is not before createdAt");
  require(data.ack_seq <= data.seq && data.ack_seq >= 0, "ackSeq is within seq");
  for (const auto& [key, owner] : data.characters) {
    const shape::ShapeObject* record = owner.record.if_object();
    require(record != nullptr && !record->contains("snapshots"),
            "an owner record is an object without snapshots");
    const shape::ShapeValue* guid = record->find("guid");
    require(guid != nullptr && guid->if_text() != nullptr && *guid->if_text() == key,
            "a character is its GUID");
    check_sections(data, owner);
  }
  for (const auto& [key, owner] : data.guilds) check_sections(data, owner);

  std::set<std::int64_t> seqs;
  for (const auto& [name, records] : data.streams) {
    std::set<std::string> ids;
    std::int64_t previous = 0;
    for (const saved::SavedRecord& record : records) {
      require(record.id.starts_with(name + ":"), "an id begins with its stream's name");
      require(ids.insert(record.id).second, "an id is unique in its stream");
      require(record.seq > previous, "seqs rise within a stream");
      previous = record.seq;
      require(record.seq <= data.seq, "no seq is above the envelope's");
      require(seqs.insert(record.seq).second, "a seq is unique across streams");
      require(data.characters.contains(record.by), "a record is written by a kept character");
      const auto value = shape::value_of_json(record.json);
      require(value.has_value() && value->if_object() != nullptr, "a record's text is a JSON object");
      require(shape::json_of(*value) == record.json, "a record's text reads back as its value");
      const shape::ShapeValue* id = value->if_object()->find("id");
      require(id != nullptr && id->if_text() != nullptr && *id->if_text() == record.id,
              "the text holds the id");
    }
  }
  for (const shape::Breach& breach : data.left_out) {
    require(is_unit_pointer(breach.pointer), "a unit left out is in a table of units");
    require(!breach.message.empty(), "a unit left out says why");
  }
}

void check_direct(const tessary::sync::lua::LuaValue& record, const shape::Shape& shape) {
  std::string direct;
  if (!shape::check_into_json(record, shape, direct)) return;
  auto converted = shape::from_lua(record, &shape, "");
  require(converted.ok(), "what passes directly converts");
  auto checked = shape::check(std::move(*converted), shape, "", false);
  require(checked.ok(), "what passes directly passes the walker");
  require(shape::json_of(*checked) == direct, "the direct check answers what the walker answers");
}

// Every record of the file against its stream's shape and the loot stream's.
void check_direct_records(std::string_view bytes) {
  auto globals = tessary::sync::lua::parse(bytes, {saved::kSavedGlobal});
  if (!globals || !globals->contains(std::string(saved::kSavedGlobal))) return;
  const auto* db = globals->at(std::string(saved::kSavedGlobal)).if_table();
  const auto* streams = db == nullptr ? nullptr : db->strings.find("streams");
  if (streams == nullptr || !streams->is_table()) return;
  const shape::ShapeTables& tables = shape::shape_tables();
  for (const auto& [name, stream] : streams->table().strings) {
    const auto* records = stream.if_table();
    if (records == nullptr) continue;
    for (const auto& [key, record] : records->numbers) {
      if (const shape::Shape* own = tables.find_stream(name.view())) check_direct(record, *own);
      check_direct(record, *tables.find_stream("loot"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_direct_records(bytes);
  const auto first = saved::read(bytes);
  const auto second = saved::read(bytes);
  require(first.ok() == second.ok(), "the same bytes read alike");
  if (!first) {
    check_refusal(first.error());
    require(first.error() == second.error(), "the same bytes are refused alike");
    return 0;
  }
  check_data(*first);
  require(*first == *second, "the same bytes answer the same data");
  return 0;
}
