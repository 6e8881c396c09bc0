/*
 * Turns the top table of a saved file into SavedData in four steps: schema_verdict decides whether
 * the table can be read, envelope_table moves the known members out of it, checked_envelope
 * converts and checks them against one shape, and data_from_envelope copies the result into
 * fields. The verdict has to come first, because envelope_table leaves empty texts in the table it
 * takes from, "schema" included. Stream names are held to one pattern and one length, both in the
 * shape and in the filter that runs before it.
 */
#include "sync/saved/envelope.h"

#include <algorithm>
#include <array>

#include "platform/fatal.h"
#include "sync/saved/members.h"
#include "sync/shape/lua.h"
#include "sync/shape/scalar.h"

namespace tessary::sync::saved {
namespace {

using lua::LuaTable;
using lua::LuaValue;
using shape::Shape;

// The names that envelope_table takes. Others, such as "streams" or "characters", stay untouched
// in the source table.
constexpr std::array<std::string_view, 9> kEnvelopeKeys = {
    "seq",       "sync",        "schema",      "selftest",     "installId",
    "createdAt", "lastWriteAt", "streamsMeta", "addonVersion",
};

constexpr std::string_view kInstallId = "^[A-Za-z0-9_-]{8,64}$";
constexpr std::string_view kStreamName = "^[a-z][a-z0-9_]*$";
// The pattern has no upper length, so the shape and is_stream_name each apply this bound beside
// it.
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
  // Built on the first call and kept, so the pointer that checked_envelope passes on stays valid.
  // A member added here must also be let through by kEnvelopeKeys or the filters in
  // envelope_table, which otherwise drop it before the check.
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

// One stray key or one wrong kind refuses the whole table: installId = "abcd1234" with seq = 5 is
// accepted, but seq = "5" or an extra foo = 1 is not. The install id must be there, since it is
// the one key that has to match a pattern.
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

// Keeps of a table member only the entries under the text keys that `keep`
// accepts; a member that is not a table is left as it is.
template <typename Keep>
void filter_member(LuaTable& envelope, std::string_view key, Keep keep) {
  LuaValue* member = envelope.strings.find(key);
  if (member == nullptr || !member->is_table()) return;
  LuaTable& from = member->table();
  // Gathered apart from the member, because the final assignment frees the table that `from`
  // refers to. Number and boolean keys are not visited and go with it. If no name is kept, the
  // member stays as an empty table.
  LuaTable kept;
  for (std::size_t i = 0; i < from.strings.size(); ++i) {
    const lua::LuaText& name = from.strings.begin()[i].first;
    // The name is copied and only the value moved, so the source keeps its sorted keys while the
    // loop reads them. They come in ascending order, so each insert appends without shifting
    // entries.
    if (keep(name.view())) kept.strings.insert_or_assign(name, std::move(from.strings.value_at(i)));
  }
  *member = LuaValue(std::move(kept));
}

}  // namespace

SchemaVerdict schema_verdict(const LuaTable& table) {
  // A "schema" entry decides alone, whatever else the table holds; the stricter test of all keys
  // is for tables without one. The text "1" is not_number, as nothing is converted.
  if (const LuaValue* schema = table.strings.find("schema")) {
    if (!schema->is_number()) return SchemaVerdict::not_number;
    const double number = schema->number();
    if (number == 1) return SchemaVerdict::read;
    // Fractions go by size: 1.5 is newer, 0.5 too low. A NaN fails both comparisons and ends as
    // too_low.
    return number > 1 ? SchemaVerdict::newer : SchemaVerdict::too_low;
  }
  return unversioned_form(table) ? SchemaVerdict::read : SchemaVerdict::not_saved;
}

// Changes its argument: values are moved, not copied, and each key taken stays in `table` with an
// empty text as its value.
LuaTable envelope_table(LuaTable& table) {
  LuaTable envelope;
  for (std::size_t i = 0; i < table.strings.size(); ++i) {
    const lua::LuaText& key = table.strings.begin()[i].first;
    if (is_envelope_key(key.view()))
      envelope.strings.insert_or_assign(key, std::move(table.strings.value_at(i)));
  }
  // Replaces the value moved above or adds the missing one, so that a table of the unversioned
  // form also meets the shape's schema field.
  envelope.strings.insert_or_assign("schema", LuaValue(1.0));
  // Entries under other names go before the shape sees them: "gold_log" stays, "Gold" is dropped
  // for its capital.
  filter_member(envelope, "streamsMeta", [](std::string_view key) { return is_stream_name(key); });
  filter_member(envelope, "sync", [](std::string_view key) {
    return key == "ackSeq" || key == "lastPrunedAnchor" || key == "previousInstallIds";
  });
  filter_member(envelope, "selftest", [](std::string_view key) { return key == "loadFailureSuspected"; });
  return envelope;
}

Result<ShapeValue, Breach> checked_envelope(LuaTable envelope) {
  // The conversion can fail by itself, so its breach is answered before the check runs on the
  // converted value.
  auto converted = shape::from_lua(LuaValue(std::move(envelope)), &envelope_shape(), "");
  if (!converted) return tessary::fail(std::move(converted.error()));
  return shape::check(std::move(*converted), envelope_shape(), "", false);
}

SavedData data_from_envelope(const ShapeObject& envelope) {
  SavedData data;
  if (const std::string* text = text_of(envelope, "installId")) data.install_id = *text;
  if (const std::string* text = text_of(envelope, "addonVersion")) data.addon_version = *text;
  // A constant, since envelope_table writes 1 whether or not the file had a schema.
  data.schema = 1;
  data.created_at = integer_of(envelope, "createdAt");
  data.last_write_at = integer_of(envelope, "lastWriteAt");
  data.seq = integer_of(envelope, "seq");
  if (const ShapeValue* sync = envelope.find("sync")) {
    const ShapeObject& members = object_of(*sync);
    data.ack_seq = integer_of(members, "ackSeq");
    if (const std::string* anchor = text_of(members, "lastPrunedAnchor")) data.last_pruned_anchor = *anchor;
    if (const ShapeValue* ids = members.find("previousInstallIds")) {
      // Set before the items are read, so an empty list gives an empty list of ids, distinct from
      // a missing member, which leaves the field unset.
      data.previous_install_ids.emplace();
      if (const ShapeValue::List* items = ids->if_list()) {
        for (const ShapeValue& item : *items) {
          if (const std::string* text = item.if_text()) data.previous_install_ids->push_back(*text);
        }
      }
    }
  }
  if (const ShapeValue* selftest = envelope.find("selftest")) {
    // The member's presence decides; its value is not read.
    data.load_failure_suspected = object_of(*selftest).contains("loadFailureSuspected");
  }
  if (const ShapeValue* meta = envelope.find("streamsMeta")) {
    for (const shape::ShapeMember& member : object_of(*meta)) {
      if (auto entry = stream_meta(member.key, member.value)) data.streams_meta.insert(std::move(*entry));
    }
  }
  return data;
}

bool is_envelope_key(std::string_view key) {
  return std::find(kEnvelopeKeys.begin(), kEnvelopeKeys.end(), key) != kEnvelopeKeys.end();
}

std::shared_ptr<const shape::Regex> stream_name_pattern() {
  auto pattern = shape::Regex::shared(kStreamName);
  // Stops here on a null pattern, because is_stream_name uses the pointer without a test.
  if (!pattern) platform::fatal("a stream name");
  return pattern;
}

bool is_stream_name(std::string_view name) {
  // Compiled by the first call and shared by later ones. The length is tested before the pattern:
  // 32 letters pass, 33 are refused without a search.
  static const std::shared_ptr<const shape::Regex> pattern = stream_name_pattern();
  // Characters, not bytes; a name that matches is ASCII anyway.
  return shape::scalar::count_characters(name) <= kStreamNameLength && pattern->matches(name);
}

// Answers nothing for a value that is not an object, which data_from_envelope skips. The name is
// not tested here; envelope_table has already dropped those that is_stream_name refuses.
std::optional<std::pair<std::string, StreamMeta>> stream_meta(std::string_view name,
                                                              const ShapeValue& value) {
  const ShapeObject* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  return std::pair{std::string(name),
                   StreamMeta{integer_of(*object, "dropped"), integer_of(*object, "lastDroppedSeq")}};
}

}  // namespace tessary::sync::saved
