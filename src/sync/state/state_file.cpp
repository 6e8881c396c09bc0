/*
 * Reads the text of state.json into an UploadState and writes one back as text. Reading takes two
 * passes: parse() feeds the library's SAX events to Builder, which grows a Json document, and
 * upload_state() then walks that document into typed maps. The readers under it throw Refused at
 * the first wrong value, and parse() turns that into a failed Result. Writing skips the document:
 * serialize() drives Writer, which appends to one string and relies on open(), key(), a value and
 * close() being called in that order. load() and save() join the two ways to the disk.
 */
#include "sync/state/state_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "core/json_cursor.h"
#include "core/json_place.h"
#include "core/utf8.h"
#include "platform/log.h"
#include "platform/set_aside.h"

namespace tessary::sync::state {
namespace {

namespace fs = std::filesystem;
namespace disk = platform::disk;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Far deeper than any file of ours; a deeper one is not ours.
constexpr std::size_t kDepthCap = 64;

// " at line L column C" after the first `end` bytes.
std::string position_text(std::string_view text, std::size_t end) {
  const JsonPlace place = json_place(text, end);
  return fmt::format(" at line {} column {}", place.line, place.column);
}

// Builds the document from SAX events, refusing a field named twice inside
// an install's state or its anchor. Everywhere else a repeated key keeps its
// last value, as an object's assignment does.
class Builder {
 public:
  // parse() passes the address of pulled_ to both cursors, and fault() takes its distance from the
  // start of the text as the offset of an error. The text is only viewed here, so its bytes must
  // outlive the builder.
  explicit Builder(std::string_view text) : text_(text), pulled_(text.data()) {}

  const char** pulled() { return &pulled_; }
  Json& root() { return root_; }
  std::optional<std::string>& error() { return error_; }

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return fault("binary data is not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& key) {
    Frame& frame = frames_.back();
    // insert() copies the key into seen before the move below empties it. Outside strict frames
    // seen stays empty, and a repeated key makes place() return the slot it already filled.
    if (frame.strict && !frame.seen.insert(key).second)
      return fault(fmt::format("duplicate field `{}`", key));
    frame.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    // nlohmann's text is "parse error at line L, column C: <cause>"; the
    // place is given as everywhere else here.
    std::string_view cause = json_library_message(error.what());
    // Other library errors, such as the number overflow for 1e999, lack this prefix and pass on
    // unchanged here. With it, everything up to the first ": " goes, since the place is added
    // again below.
    if (cause.starts_with("parse error")) {
      if (const auto colon = cause.find(": "); colon != std::string_view::npos)
        cause.remove_prefix(colon + 2);
    }
    // The library counts the end of input as one more character read, so a text cut short can give
    // a position one past its size.
    const std::size_t offset = std::min(position, text_.size());
    error_ = std::string(cause) + position_text(text_, offset);
    return false;
  }

 private:
  // One open object or array. value points into the document held by root_, and it stays valid
  // because a parent gets no further elements until its child is closed, so no array can move its
  // elements under an open child.
  struct Frame {
    Json* value;
    bool strict = false;  // a field named twice fails the file
    std::set<std::string> seen;
    std::string key;
  };

  // Where the next value goes: the root, the open array's end or the open
  // object's current key.
  Json* place() {
    if (frames_.empty()) return &root_;
    Frame& frame = frames_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(nullptr);
      return &frame.value->back();
    }
    return &(*frame.value)[frame.key];
  }

  bool put(Json value) {
    *place() = std::move(value);
    return true;
  }

  bool open(Json value) {
    // frames_ counts the containers already open, so 64 may be nested and the 65th fails.
    if (frames_.size() >= kDepthCap) return fault("recursion limit exceeded");
    // Depth 0 is the file, 1 a member's installs, 2 an install's state and
    // 3 under its "anchor" key the anchor.
    const bool strict = value.is_object() &&
                        (frames_.size() == 2 || (frames_.size() == 3 && frames_.back().value->is_object() &&
                                                 frames_.back().key == "anchor"));
    Json* at = place();
    *at = std::move(value);
    // Pushed last, because strict and place() both read the parent from the top of the stack.
    frames_.push_back(Frame{at, strict, {}, {}});
    return true;
  }

  // The value already sits in its parent, since open() stored it there, so closing only drops the
  // frame.
  bool close() {
    frames_.pop_back();
    return true;
  }

  bool fault(std::string cause) {
    error_ = std::move(cause) + position_text(text_, static_cast<std::size_t>(pulled_ - text_.data()));
    return false;
  }

  std::string_view text_;
  const char* pulled_;
  Json root_;
  std::vector<Frame> frames_;
  std::optional<std::string> error_;
};

// ---- From the document to the map -------------------------------------------

struct Refused {
  std::string message;
};

std::string found_text(const Json& value) {
  if (value.is_string()) return fmt::format("string {}", value.dump());
  if (value.is_number_float()) return fmt::format("floating point `{}`", value.dump());
  if (value.is_number()) return fmt::format("integer `{}`", value.dump());
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.dump());
  if (value.is_object()) return "map";
  if (value.is_array()) return "sequence";
  return "null";
}

[[noreturn]] void refuse(const Json& found, std::string_view expected, std::string_view where) {
  throw Refused{fmt::format("invalid type: {}, expected {} in {}", found_text(found), expected, where)};
}

// The parser stores a literal without a minus sign as unsigned, and is_number_integer() accepts
// both kinds, so the upper bound needs its own test: 9223372036854775807 passes and
// 9223372036854775808 is refused before get() could wrap it. Integers beyond 64 bits arrive as
// floats and are refused by type, as is 1.0.
std::int64_t integer(const Json& value, std::string_view where) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Refused{fmt::format("invalid value: integer `{}`, expected i64 in {}", value.dump(), where)};
    return value.get<std::int64_t>();
  }
  refuse(value, "i64", where);
}

const std::string& text(const Json& value, std::string_view where) {
  if (!value.is_string()) refuse(value, "a string", where);
  return value.get_ref<const std::string&>();
}

const Json& object(const Json& value, std::string_view expected, std::string_view where) {
  if (!value.is_object()) refuse(value, expected, where);
  return value;
}

Numbers numbers(const Json& value, std::string_view where) {
  Numbers out;
  for (const auto& [key, number] : object(value, "a map", where).items())
    out.emplace(key, integer(number, where));
  return out;
}

// Takes both forms, so [12, "a"] and {"seq": 12, "id": "a"} give the same anchor. The object's two
// fields are looked for before at() reads them, because at() would throw the library's own
// exception, which parse() does not catch. Other fields in the object are passed over.
Anchor anchor(const Json& value) {
  constexpr std::string_view kWhere = "`anchor`";
  if (value.is_array()) {
    if (value.size() != 2)
      throw Refused{fmt::format("invalid length {}, expected struct Anchor with 2 elements in {}",
                                value.size(), kWhere)};
    return Anchor{integer(value[0], kWhere), text(value[1], kWhere)};
  }
  object(value, "struct Anchor", kWhere);
  for (const char* key : {"seq", "id"}) {
    if (!value.contains(key)) throw Refused{fmt::format("missing field `{}` in {}", key, kWhere)};
  }
  return Anchor{integer(value.at("seq"), kWhere), text(value.at("id"), kWhere)};
}

// A field that is absent leaves the default in place. Null counts as absent for anchor, path,
// lastUploadAt and rejectedSent, while the maps and anotherMember refuse it. Names are spelled as
// write_install() writes them, so a field renamed in one place only would be passed over here as
// unknown. Fields come in sorted order, not file order, which decides the error reported when
// several are wrong.
InstallState install_state(const Json& value) {
  InstallState state;
  for (const auto& [key, field] : object(value, "struct InstallState", "an install").items()) {
    const std::string where = fmt::format("`{}`", key);
    if (key == "anchor") {
      if (!field.is_null()) state.anchor = anchor(field);
    } else if (key == "path") {
      if (!field.is_null()) state.path = fs::path(text(field, where));
    } else if (key == "sent") {
      state.sent = numbers(field, where);
    } else if (key == "refused") {
      state.refused = numbers(field, where);
    } else if (key == "pending") {
      state.pending = numbers(field, where);
    } else if (key == "accepted") {
      state.accepted = numbers(field, where);
    } else if (key == "pendingSnapshots") {
      state.pending_snapshots = numbers(field, where);
    } else if (key == "lastUploadAt") {
      if (!field.is_null()) state.last_upload_at = integer(field, where);
    } else if (key == "rejectedSent") {
      if (!field.is_null()) state.rejected_sent = text(field, where);
    } else if (key == "anotherMember") {
      if (!field.is_boolean()) refuse(field, "a boolean", where);
      state.another_member = field.get<bool>();
    } else if (key == "tooLarge") {
      state.too_large = numbers(field, where);
    } else if (key == "tooLargeRecords") {
      state.too_large_records = numbers(field, where);
    } else if (key == "characters") {
      for (const auto& [name, standing] : object(field, "a map", where).items()) {
        auto read = read_standing(standing);
        if (!read) throw Refused{fmt::format("{} in {}", read.error(), where)};
        state.characters.emplace(name, *read);
      }
    }
  }
  return state;
}

UploadState upload_state(const Json& root) {
  UploadState state;
  for (const auto& [uid, installs] : object(root, "a map of members", "the file").items()) {
    // Made before the loop, so a member with no installs is kept as an empty map and written back
    // as {}.
    Installs& kept = state[uid];
    for (const auto& [install, value] : object(installs, "a map of installs", "a member").items())
      kept.emplace(install, install_state(value));
  }
  return state;
}

// ---- The writer ---------------------------------------------------------------

// Writes the text nlohmann's dump(2) would write for the same ordered
// document, byte for byte, without building the document: the uploads save
// the whole file after every accepted batch, and a first upload's accepted
// records, tens of thousands of them, made each save a document of as many
// values built and then walked again.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // "{" at the current depth; every field after it goes one level deeper.
  void open() {
    out_.push_back('{');
    ++depth_;
    first_ = true;
  }

  // An object with no fields closes as {} on the same line; otherwise the brace goes on its own
  // line at the parent's depth. first_ becomes false afterwards because the enclosing object now
  // holds at least the field just closed, so its next key gets a comma.
  void close() {
    --depth_;
    if (first_) {
      out_.push_back('}');
    } else {
      out_.push_back('\n');
      indent();
      out_.push_back('}');
    }
    first_ = false;
  }

  // The field's name and ": "; its value is written next.
  void key(std::string_view name) {
    out_.append(first_ ? "\n" : ",\n");
    first_ = false;
    indent();
    string(name);
    out_.append(": ");
  }

  void string(std::string_view value) {
    if (plain(value)) {
      out_.push_back('"');
      out_.append(value);
      out_.push_back('"');
      return;
    }
    // Escapes, other UTF-8 and its replacements exactly as the library
    // writes them; such texts are rare, so the library writes them.
    out_.append(OrderedJson(std::string(value)).dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  }

  void integer(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars() cannot run out
    // of room and its error code needs no check.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
    out_.append(digits, written.ptr);
  }

  void null() { out_.append("null"); }
  void boolean(bool value) { out_.append(value ? "true" : "false"); }

  void numbers(std::string_view name, const Numbers& values) {
    key(name);
    open();
    // What comes before each plain key after the first, made once: these
    // maps are most of the file.
    std::string between = ",\n";
    // Measured after open(), so it is the entries' depth: file 1, member 2, install 3 and this map
    // 4 give eight spaces.
    between.append(static_cast<std::size_t>(depth_) * 2, ' ');
    between.push_back('"');
    for (const auto& [entry, value] : values) {
      // The first entry takes key() for its newline without a comma, and that call clears first_.
      // A key that needs escaping takes it too, since the short way copies bytes unescaped.
      if (first_ || !plain(entry)) {
        key(entry);
      } else {
        out_.append(between);
        out_.append(entry);
        out_.append("\": ");
      }
      integer(value);
    }
    close();
  }

 private:
  // Printable ASCII without a quote or a backslash, written as it is.
  static bool plain(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
    });
  }

  void indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }

  std::string& out_;
  int depth_ = 0;
  bool first_ = false;
};

// A generous guess at the install's text, so that the output grows once.
std::size_t size_hint(const InstallState& state) {
  std::size_t entries = state.sent.size() + state.refused.size() + state.pending.size() +
                        state.accepted.size() + state.pending_snapshots.size() + state.too_large.size() +
                        state.too_large_records.size() + state.characters.size();
  return 512 + entries * 56;
}

// anchor, sent, refused and pending are written even when empty, the anchor as null. The remaining
// fields are left out at their default, which install_state() restores for an absent field. The
// order of the calls is the order in the file.
void write_install(Writer& out, const InstallState& state) {
  out.open();
  out.key("anchor");
  if (state.anchor) {
    out.open();
    out.key("seq");
    out.integer(state.anchor->seq);
    out.key("id");
    out.string(state.anchor->id);
    out.close();
  } else {
    out.null();
  }
  if (state.path) {
    out.key("path");
    out.string(utf8::decode_lossy(state.path->native()));
  }
  out.numbers("sent", state.sent);
  out.numbers("refused", state.refused);
  out.numbers("pending", state.pending);
  if (!state.accepted.empty()) out.numbers("accepted", state.accepted);
  if (!state.pending_snapshots.empty()) out.numbers("pendingSnapshots", state.pending_snapshots);
  if (state.last_upload_at) {
    out.key("lastUploadAt");
    out.integer(*state.last_upload_at);
  }
  if (state.rejected_sent) {
    out.key("rejectedSent");
    out.string(*state.rejected_sent);
  }
  if (state.another_member) {
    out.key("anotherMember");
    out.boolean(true);
  }
  if (!state.too_large.empty()) out.numbers("tooLarge", state.too_large);
  if (!state.too_large_records.empty()) out.numbers("tooLargeRecords", state.too_large_records);
  if (!state.characters.empty()) {
    out.key("characters");
    out.open();
    for (const auto& [name, standing] : state.characters) {
      out.key(name);
      out.string(standing_name(standing));
    }
    out.close();
  }
  out.close();
}

// Both maps are sorted by the same order, so one walk of each matches them.
template <typename Map>
void assign_map(Map& kept, const Map& from) {
  // at is the first entry of kept not yet matched. With kept holding a, b, d and from holding b,
  // c: a sorts before b and is erased, b gets its new value in place, c is inserted before d, and
  // d is erased after the loop.
  auto at = kept.begin();
  for (const auto& entry : from) {
    int order = 1;
    while (at != kept.end() && (order = at->first.compare(entry.first)) < 0) at = kept.erase(at);
    if (at != kept.end() && order == 0) {
      at->second = entry.second;
      ++at;
    } else {
      kept.emplace_hint(at, entry);
    }
  }
  kept.erase(at, kept.end());
}

}  // namespace

// Each field is carried over by name, so one added to InstallState has to be added here as well,
// or kept goes on holding its old value. It needs a line in install_state() and write_install()
// too to survive a restart.
void assign(InstallState& kept, const InstallState& from) {
  kept.anchor = from.anchor;
  kept.path = from.path;
  assign_map(kept.sent, from.sent);
  assign_map(kept.refused, from.refused);
  assign_map(kept.pending, from.pending);
  assign_map(kept.accepted, from.accepted);
  assign_map(kept.pending_snapshots, from.pending_snapshots);
  kept.last_upload_at = from.last_upload_at;
  kept.rejected_sent = from.rejected_sent;
  kept.another_member = from.another_member;
  assign_map(kept.too_large, from.too_large);
  assign_map(kept.too_large_records, from.too_large_records);
  assign_map(kept.characters, from.characters);
}

std::string serialize(const UploadState& state) {
  std::size_t hint = 2;
  for (const auto& [uid, installs] : state) {
    for (const auto& [install, value] : installs) hint += size_hint(value);
  }
  std::string text;
  text.reserve(hint);
  Writer out(text);
  out.open();
  for (const auto& [uid, installs] : state) {
    out.key(uid);
    out.open();
    for (const auto& [install, value] : installs) {
      out.key(install);
      write_install(out, value);
    }
    out.close();
  }
  out.close();
  return text;
}

Result<UploadState, std::string> parse(std::string_view bytes) {
  Builder builder(bytes);
  const char* begin = bytes.data();
  const char* end = begin + bytes.size();
  // The two cursors share one position, the one fault() reads. The final true demands that the
  // text ends with the document, so anything but whitespace after the closing brace is an error.
  const bool parsed = Json::sax_parse(JsonCursor(begin, builder.pulled()), JsonCursor(end, builder.pulled()),
                                      &builder, nlohmann::detail::input_format_t::json, true);
  if (!parsed) return fail(builder.error().value_or(std::string("unreadable")));
  try {
    return upload_state(builder.root());
  } catch (const Refused& refused) {
    return fail(refused.message);
  }
}

UploadState load(const fs::path& path, disk::Disk& disk) {
  auto bytes = disk.read(path);
  if (!bytes) {
    // A missing file is what a first start looks like, so it gives an empty state without a
    // warning.
    if (bytes.error().kind != IoErrorKind::NotFound)
      log::warn(kLogTarget, "state.json could not be opened, so uploads start afresh: {}",
                bytes.error().message);
    return {};
  }
  auto state = parse(disk::text_of(*bytes));
  if (state) return std::move(*state);
  log::warn(kLogTarget, "state.json could not be read, so uploads start afresh: {}", state.error());
  // The next save replaces the file; its anchors are kept for the player.
  auto kept = disk::set_aside(disk, path, *bytes);
  // Failing to keep the bytes only changes the warning; the empty state is returned either way.
  if (kept)
    log::warn(kLogTarget, "the unreadable state.json was kept as {}", kept->string());
  else
    log::warn(kLogTarget, "the unreadable state.json could not be kept: {}", kept.error().message);
  return {};
}

IoStatus save(const fs::path& path, disk::Disk& disk, const UploadState& state) {
  const std::string bytes = serialize(state);
  return disk.write(path, disk::bytes_of(bytes));
}

}  // namespace tessary::sync::state
