#include "sync/state/state_file.h"

#include <fmt/format.h>

#include <algorithm>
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
    if (frame.strict && !frame.seen.insert(key).second)
      return fault(fmt::format("duplicate field `{}`", key));
    frame.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    // nlohmann's text is "parse error at line L, column C: <cause>"; the
    // place is given as everywhere else here.
    std::string_view cause = json_library_message(error.what());
    if (cause.starts_with("parse error")) {
      if (const auto colon = cause.find(": "); colon != std::string_view::npos)
        cause.remove_prefix(colon + 2);
    }
    const std::size_t offset = std::min(position, text_.size());
    error_ = std::string(cause) + position_text(text_, offset);
    return false;
  }

 private:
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
    if (frames_.size() >= kDepthCap) return fault("recursion limit exceeded");
    // Depth 0 is the file, 1 a member's installs, 2 an install's state and
    // 3 under its "anchor" key the anchor.
    const bool strict = value.is_object() &&
                        (frames_.size() == 2 || (frames_.size() == 3 && frames_.back().value->is_object() &&
                                                 frames_.back().key == "anchor"));
    Json* at = place();
    *at = std::move(value);
    frames_.push_back(Frame{at, strict, {}, {}});
    return true;
  }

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
    Installs& kept = state[uid];
    for (const auto& [install, value] : object(installs, "a map of installs", "a member").items())
      kept.emplace(install, install_state(value));
  }
  return state;
}

// ---- The writer ---------------------------------------------------------------

OrderedJson numbers_json(const Numbers& values) {
  OrderedJson out = OrderedJson::object();
  // The map's keys come sorted and unique, so each is appended as it is:
  // emplace would search the keys so far first, and a first upload's pending
  // lists of tens of thousands made every save quadratic.
  auto& entries = static_cast<OrderedJson::object_t::Container&>(out.get_ref<OrderedJson::object_t&>());
  entries.reserve(values.size());
  for (const auto& [key, value] : values) entries.emplace_back(key, value);
  return out;
}

OrderedJson install_json(const InstallState& state) {
  OrderedJson out = OrderedJson::object();
  if (state.anchor) {
    OrderedJson anchor = OrderedJson::object();
    anchor.emplace("seq", state.anchor->seq);
    anchor.emplace("id", state.anchor->id);
    out.emplace("anchor", std::move(anchor));
  } else {
    out.emplace("anchor", nullptr);
  }
  if (state.path) out.emplace("path", utf8::decode_lossy(state.path->native()));
  out.emplace("sent", numbers_json(state.sent));
  out.emplace("refused", numbers_json(state.refused));
  out.emplace("pending", numbers_json(state.pending));
  if (!state.accepted.empty()) out.emplace("accepted", numbers_json(state.accepted));
  if (!state.pending_snapshots.empty())
    out.emplace("pendingSnapshots", numbers_json(state.pending_snapshots));
  if (state.last_upload_at) out.emplace("lastUploadAt", *state.last_upload_at);
  if (state.rejected_sent) out.emplace("rejectedSent", *state.rejected_sent);
  if (state.another_member) out.emplace("anotherMember", true);
  if (!state.too_large.empty()) out.emplace("tooLarge", numbers_json(state.too_large));
  if (!state.too_large_records.empty()) out.emplace("tooLargeRecords", numbers_json(state.too_large_records));
  if (!state.characters.empty()) {
    OrderedJson characters = OrderedJson::object();
    for (const auto& [name, standing] : state.characters) characters.emplace(name, standing_name(standing));
    out.emplace("characters", std::move(characters));
  }
  return out;
}

}  // namespace

std::string serialize(const UploadState& state) {
  OrderedJson root = OrderedJson::object();
  for (const auto& [uid, installs] : state) {
    OrderedJson by_install = OrderedJson::object();
    for (const auto& [install, value] : installs) by_install.emplace(install, install_json(value));
    root.emplace(uid, std::move(by_install));
  }
  // Texts from the service or the disk that are not UTF-8 are written with
  // replacements rather than failing the save.
  return root.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<UploadState, std::string> parse(std::string_view bytes) {
  Builder builder(bytes);
  const char* begin = bytes.data();
  const char* end = begin + bytes.size();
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
