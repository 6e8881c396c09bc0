#pragma once
// The stream records' own checks, before the rules across records: each
// record against its stream's shape, needing nothing of the records before
// it, so that any thread of the crew (record_crew.h) can make it.
//
// A record goes one of two ways. The direct check (shape/direct.h, kept for
// speed) writes the answer's text straight from the Lua value and reads the
// members the rules across records need from where it found them; it answers
// only a pass. What it does not pass goes the two steps (conversion, then the
// walker), which stay the authority and name the breach.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/lua/value.h"
#include "sync/saved/record_text.h"
#include "sync/saved/units.h"
#include "sync/shape/direct.h"
#include "sync/shape/json.h"
#include "sync/shape/shape.h"

namespace tessary::sync::saved {

using lua::LuaTable;
using lua::LuaValue;
using shape::Shape;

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

  bool operator==(const RecordFields&) const = default;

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

// A record after the check of its own shape, before the rules across records.
struct CheckedRecord {
  std::optional<Breach> breach;  // why its shape left it out
  RecordText json;               // otherwise its answer's text
  RecordFields fields;
};

// The scratch space of one thread that checks records.
struct RecordScratch {
  shape::DirectCheck direct;
  shape::JsonOut json;
  // Where this thread keeps the texts of the records it passes.
  RecordTextWriter texts;
  // Where the direct check found each field of a record.
  std::vector<const LuaValue*> found;
};

// The pointer of the stream's record at that index.
std::string record_pointer(const StreamPlan& plan, std::size_t index);

// The check of one record against its stream's shape, into `out`; the
// record's Lua value is released. The direct check where it passes, otherwise
// the two steps with `fallback` for a stream without a shape of its own.
// Debug builds also run the two steps on every record the direct check
// passed, and assert that they answer alike.
void check_record(const StreamPlan& plan, std::size_t index, const Shape& fallback, RecordScratch& scratch,
                  CheckedRecord& out);

// The two ways apart, the Lua value left as it is. The direct check answers
// whether it passed the record; only then has it filled `out`.
bool check_directly(const LuaValue& record, const StreamPlan& plan, RecordScratch& scratch,
                    CheckedRecord& out);
void check_in_two_steps(const LuaValue& record, const StreamPlan& plan, const Shape& fallback,
                        std::string_view pointer, RecordScratch& scratch, CheckedRecord& out);

}  // namespace tessary::sync::saved
