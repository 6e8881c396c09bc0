/*
 * Turns the saved data, the install's state and one batch of units into the bytes of one upload.
 * write_owner_objects runs first, and write_body pastes its two strings into the body as they are.
 * write_body refuses before its first byte when a header text is not UTF-8 or a unit was marked
 * unwritable when it was measured. One JsonOut passes through nested Members objects, so the order
 * of the keys is the order of the calls.
 */
#include "sync/state/round_body.h"

#include <cmath>
#include <map>
#include <unordered_set>
#include <vector>

#include "core/utf8.h"

namespace tessary::sync::round {
namespace {

using shape::JsonOut;
using shape::ShapeValue;

constexpr std::string_view kNotUtf8 = "a text that is not UTF-8";
constexpr std::string_view kNotFinite = "a number that is not finite";

// Writes `"key":` after a comma unless it is the object's first member.
class Members {
 public:
  // The brace is written on construction and nothing closes it on destruction, so close() must be
  // called by hand. An object without keys comes out as {}.
  explicit Members(JsonOut& out) : out_(out) { out_.put('{'); }
  // The caller must write exactly one value through the returned writer before asking for the next
  // key. Keys are neither sorted nor checked for duplicates here.
  JsonOut& key(std::string_view key) {
    if (!first_) out_.put(',');
    first_ = false;
    out_.text(key);
    out_.put(':');
    return out_;
  }
  void close() { out_.put('}'); }

 private:
  JsonOut& out_;
  bool first_ = true;
};

// Only each owner's record goes in; its sections travel as snapshot units. The texts must have
// passed unwritable_owners first.
void write_owners(JsonOut& out, const saved::SavedOwners& owners) {
  Members members(out);
  for (const auto& [key, owner] : owners) members.key(key).value(owner.record);
  members.close();
}

std::optional<std::string> unwritable_owners(const saved::SavedOwners& owners) {
  for (const auto& [key, owner] : owners) {
    if (auto why = unwritable_text(key)) return why;
    if (auto why = unwritable(owner.record)) return why;
  }
  return std::nullopt;
}

// Every text the body takes from the saved data and the client, apart from
// the owners (checked once a round) and the units (checked when measured).
std::optional<std::string> unwritable_headers(const BodyInput& in) {
  for (std::string_view text : {std::string_view(in.saved.install_id),
                                std::string_view(in.saved.addon_version), std::string_view(in.client.version),
                                std::string_view(in.client.device_id), std::string_view(in.client.os)}) {
    if (auto why = unwritable_text(text)) return why;
  }
  if (in.state.anchor) {
    if (auto why = unwritable_text(in.state.anchor->id)) return why;
  }
  if (in.saved.previous_install_ids) {
    for (const std::string& id : *in.saved.previous_install_ids) {
      if (auto why = unwritable_text(id)) return why;
    }
  }
  for (const shape::Breach& breach : in.saved.left_out) {
    if (auto why = unwritable_text(breach.pointer)) return why;
    if (auto why = unwritable_text(breach.message)) return why;
  }
  for (const auto& [name, meta] : in.saved.streams_meta) {
    if (auto why = unwritable_text(name)) return why;
  }
  return std::nullopt;
}

// Reads only the flag set when the units were listed, so their contents are not scanned again for
// each body. begin and end index records or snapshots, depending on the batch's flag.
std::optional<std::string> unwritable_units(const BodyInput& in) {
  for (std::size_t i = in.batch.begin; i < in.batch.end; ++i) {
    if (in.batch.records) {
      const RecordUnit& unit = in.units.records[i];
      if (!unit.writable) return "the record " + std::string(unit.id()) + " holds " + std::string(kNotUtf8);
    } else {
      const SnapshotUnit& unit = in.units.snapshots[i];
      if (!unit.writable) return "the snapshot " + unit.key + " holds a value that JSON cannot carry";
    }
  }
  return std::nullopt;
}

void write_records(JsonOut& out, const BodyInput& in) {
  // Stream by stream in name order, each stream's records in batch order.
  std::map<std::string_view, std::vector<const RecordUnit*>> streams;
  for (std::size_t i = in.batch.begin; i < in.batch.end; ++i) {
    const RecordUnit& unit = in.units.records[i];
    // Records arrive in seq order across streams and are regrouped here: seq 5 of stream b, 6 of a
    // and 7 of b come out as a with 6, then b with 5 and 7.
    streams[unit.stream].push_back(&unit);
  }
  Members members(out);
  for (const auto& [name, units] : streams) {
    members.key(name).put('[');
    bool first = true;
    for (const RecordUnit* unit : units) {
      if (!first) out.put(',');
      first = false;
      out.raw(unit->record->json);
    }
    out.put(']');
  }
  members.close();
}

void write_snapshots(JsonOut& out, const BodyInput& in) {
  out.put('[');
  for (std::size_t i = in.batch.begin; i < in.batch.end; ++i) {
    if (i != in.batch.begin) out.put(',');
    write_snapshot_unit(out, in.units.snapshots[i]);
  }
  out.put(']');
}

}  // namespace

std::optional<std::string> unwritable_text(std::string_view text) {
  if (utf8::is_valid(text)) return std::nullopt;
  return std::string(kNotUtf8);
}

std::optional<std::string> unwritable(const ShapeValue& value) {
  switch (value.kind()) {
    case ShapeValue::Kind::text:
      return unwritable_text(*value.if_text());
    case ShapeValue::Kind::number:
      if (std::isfinite(*value.if_number())) return std::nullopt;
      return std::string(kNotFinite);
    case ShapeValue::Kind::list:
      for (const ShapeValue& item : *value.if_list()) {
        if (auto why = unwritable(item)) return why;
      }
      return std::nullopt;
    case ShapeValue::Kind::object:
      for (const shape::ShapeMember& member : *value.if_object()) {
        if (auto why = unwritable_text(member.key)) return why;
        if (auto why = unwritable(member.value)) return why;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// add_snapshots measures with this same function, so a unit's size equals its bytes in the upload.
// The unit must have passed the checks behind its writable flag.
void write_snapshot_unit(JsonOut& out, const SnapshotUnit& unit) {
  const saved::SavedSection& section = *unit.section;
  Members unit_members(out);
  {
    Members data(unit_members.key("data"));
    // The capture's own time and capturer take their places among the fields
    // in key order ("capturedAt" < "capturedBy"), replacing fields so named.
    bool at_written = false;
    bool by_written = false;
    // Called with each field's key before that field is written. With the fields "body",
    // "capturedAt" and "zone", nothing precedes "body"; at "capturedAt" the section's time is
    // written and the field dropped; before "zone" comes capturedBy. This needs the fields to be
    // in key order already.
    const auto extras_before = [&](std::string_view key) {
      if (!at_written && shape::compare_keys("capturedAt", key) <= 0) {
        data.key("capturedAt").integer(section.captured_at);
        at_written = true;
      }
      if (!by_written && shape::compare_keys("capturedBy", key) <= 0) {
        data.key("capturedBy").text(section.captured_by);
        by_written = true;
      }
    };
    if (const shape::ShapeObject* fields = section.fields.if_object()) {
      for (const shape::ShapeMember& member : *fields) {
        extras_before(member.key);
        // An equal key has already made extras_before write the section's own value, so writing
        // the field too would repeat the key.
        if (member.key == "capturedAt" || member.key == "capturedBy") continue;
        data.key(member.key).value(member.value);
      }
    }
    // Something is left to write here when no field sorts at or after an extra, which includes
    // empty fields and fields that are not an object.
    if (!at_written) data.key("capturedAt").integer(section.captured_at);
    if (!by_written) data.key("capturedBy").text(section.captured_by);
    data.close();
  }
  // This is the owner's key alone, not the three-part unit.key that the state's maps use.
  unit_members.key("key").text(unit.owner_key);
  unit_members.key("kind").text(unit.section_name);
  unit_members.key("owner").text(owner_kind_name(unit.kind));
  unit_members.close();
}

// Both groups are checked before either is written. The first text is copied out before clear()
// because the second object reuses the same buffer.
Result<OwnerObjects, std::string> write_owner_objects(const saved::SavedData& saved) {
  if (auto why = unwritable_owners(saved.characters)) return fail("a character holds " + *why);
  if (auto why = unwritable_owners(saved.guilds)) return fail("a guild holds " + *why);
  OwnerObjects owners{.character_count = saved.characters.size(), .guild_count = saved.guilds.size()};
  JsonOut out;
  write_owners(out, saved.characters);
  owners.characters = std::string(out.view());
  out.clear();
  write_owners(out, saved.guilds);
  owners.guilds = std::string(out.view());
  return owners;
}

std::optional<std::int64_t> ack_below(const state::InstallState& state, const Units& units,
                                      const Batch& batch) {
  std::unordered_set<std::string_view> in_batch;
  if (batch.records) {
    in_batch.reserve(batch.size());
    for (std::size_t i = batch.begin; i < batch.end; ++i) in_batch.insert(units.records[i].id());
  }
  std::optional<std::int64_t> lowest;
  // With pending a:4 and b:7, too large c:9 and a batch that holds a, the result is 7. The maps
  // are keyed by id, not by seq, so each entry has to be looked at. A snapshot batch leaves
  // in_batch empty and so skips nothing.
  for (const state::Numbers* map : {&state.pending, &state.too_large_records}) {
    for (const auto& [id, seq] : *map) {
      if (in_batch.contains(id)) continue;
      if (!lowest || seq < *lowest) lowest = seq;
    }
  }
  return lowest;
}

Result<Body, std::string> write_body(const BodyInput& in) {
  if (auto why = unwritable_headers(in)) return fail("the headers hold " + *why);
  if (auto why = unwritable_units(in)) return fail(std::move(*why));

  const saved::SavedData& saved = in.saved;
  const std::int64_t from_seq = in.state.anchor ? in.state.anchor->seq : 0;
  // The left-out units go along when there are some and the state's mark differs from this digest.
  // The mark is not updated here; the returned flag tells the caller that they went.
  const bool rejected = !saved.left_out.empty() && in.state.rejected_sent != in.digest;

  JsonOut out;
  Members body(out);
  if (const auto below = ack_below(in.state, in.units, in.batch)) body.key("ackBelow").integer(*below);
  body.key("ackBelowComplete").raw("true");
  body.key("addonVersion").text(saved.addon_version);
  if (in.state.anchor) body.key("anchorId").text(in.state.anchor->id);
  // The owners must have been written from the same saved data; nothing here compares the two.
  body.key("characters").raw(in.owners.characters);
  {
    Members client(body.key("client"));
    client.key("app").text(kClientApp);
    client.key("deviceId").text(in.client.device_id);
    client.key("os").text(in.client.os);
    client.key("schemaBundle").text(kSchemaBundle);
    client.key("version").text(in.client.version);
    client.close();
  }
  body.key("createdAt").integer(saved.created_at);
  body.key("fromSeq").integer(from_seq);
  body.key("guilds").raw(in.owners.guilds);
  body.key("installId").text(saved.install_id);
  body.key("lastWriteAt").integer(saved.last_write_at);
  if (saved.previous_install_ids) {
    body.key("previousInstallIds").put('[');
    bool first = true;
    for (const std::string& id : *saved.previous_install_ids) {
      if (!first) out.put(',');
      first = false;
      out.text(id);
    }
    out.put(']');
  }
  if (rejected) {
    body.key("rejected").put('[');
    bool first = true;
    for (const shape::Breach& breach : saved.left_out) {
      if (!first) out.put(',');
      first = false;
      Members unit(out);
      unit.key("path").text(breach.pointer);
      unit.key("reason").text(breach.message);
      unit.close();
    }
    out.put(']');
  }
  if (in.reset) body.key("reset").raw("true");
  body.key("schema").integer(saved.schema);
  body.key("seq").integer(saved.seq);
  // One of the two keys is written, and both sort between "seq" and "streamsMeta", so this one
  // place keeps the byte order.
  if (in.batch.records) {
    write_records(body.key("streams"), in);
  } else {
    write_snapshots(body.key("snapshots"), in);
  }
  {
    Members meta(body.key("streamsMeta"));
    for (const auto& [name, stream] : saved.streams_meta) {
      Members entry(meta.key(name));
      entry.key("dropped").integer(stream.dropped);
      entry.key("lastDroppedSeq").integer(stream.last_dropped_seq);
      entry.close();
    }
    meta.close();
  }
  // The batch's last record has its highest seq because pending_units sorts them. With the anchor
  // at 40 and records 41, 43 and 46, fromSeq is 40 and toSeq 46; a snapshot batch gives 40 for
  // both.
  const std::int64_t to_seq =
      in.batch.records && in.batch.size() > 0 ? in.units.records[in.batch.end - 1].seq() : from_seq;
  body.key("toSeq").integer(to_seq);
  body.close();
  return Body{std::string(out.view()), rejected};
}

}  // namespace tessary::sync::round
