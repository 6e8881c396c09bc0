// The strict reader of the settings file, over nlohmann-json's SAX parser.
//
// The SAX events carry no positions, so the input is fed through an iterator
// that records how far the parser has pulled. At each event that is the end
// of the event's token, except that a number pulls one byte past its end: a
// space, a comma, or a closing bracket whose own event comes next, so a
// search that starts there still finds the next token. The start of a token is
// found from the end of the previous event by skipping the whitespace, commas
// and colons between them. Line and column are worked out only for an error.

#include <fmt/format.h>

#include <bitset>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_cursor.h"
#include "settings/fields.h"
#include "settings/settings.h"

namespace tessary::settings {
namespace {

namespace fs = std::filesystem;
using fields::Field;
using Json = nlohmann::json;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// " at line L column C" for the byte at `offset` (the text's length names the
// end). A line ends at a LF, at a CR LF (counted once, at the LF) or at a
// lone CR; the column counts bytes.
std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start + 1);
}

enum class Kind : unsigned char { Boolean, List, OptionalList, Sizes, Answers, Paths, Channel, Text };

constexpr Kind kind_of(Field field) {
  switch (field) {
    case Field::StartWithWindows:
    case Field::AskBeforeUpdatingAddon:
    case Field::UpdateAutomatically:
    case Field::AccountsRead:
      return Kind::Boolean;
    case Field::WowFolders:
    case Field::AddonFolders:
    case Field::OtherToolFolders:
      return Kind::List;
    case Field::SempralFolders:
    case Field::SeenSempralFolders:
      return Kind::OptionalList;
    case Field::ChatLogNotNow:
      return Kind::Sizes;
    case Field::UploadAnswers:
      return Kind::Answers;
    case Field::LivePaths:
    case Field::SyncedPaths:
      return Kind::Paths;
    case Field::AddonChannel:
      return Kind::Channel;
    case Field::DeviceId:
      return Kind::Text;
  }
  return Kind::Text;
}

std::optional<Field> field_named(std::string_view key) {
  for (std::size_t i = 0; i < fields::kCount; ++i) {
    if (fields::kKeys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), pulled_(text.data()), previous_end_(text.data()) {}

  const char** pulled() { return &pulled_; }
  Settings& record() { return record_; }
  std::optional<std::string>& error() { return error_; }

  // After the parser answered success: only whitespace may follow the record.
  bool check_rest() {
    const char* end = text_.data() + text_.size();
    for (const char* at = pulled_; at < end; ++at) {
      if (!is_whitespace(*at))
        return fault("trailing characters", static_cast<std::size_t>(at - text_.data()));
    }
    return true;
  }

  // ---- SAX events ----------------------------------------------------------

  bool null() {
    if (skipping_) return skip_scalar();
    if (in_ == In::Record && due_) {
      if (kind_of(field_) == Kind::OptionalList) {
        optional_list(field_).reset();
        return value_done();
      }
      if (field_ == Field::DeviceId) {
        record_.device_id.reset();
        return value_done();
      }
    }
    return type_fault("null");
  }

  bool boolean(bool value) {
    if (skipping_) return skip_scalar();
    if (in_ == In::Record && due_ && kind_of(field_) == Kind::Boolean) {
      boolean_field(field_) = value;
      return value_done();
    }
    if (in_ == In::MemberAnswers) {
      (*answers_)[std::move(key_)] = value;
      return moved_on();
    }
    return type_fault(fmt::format("boolean `{}`", value));
  }

  bool number_integer(Json::number_integer_t value) {
    if (skipping_) return skip_scalar();
    return type_fault(fmt::format("integer `{}`", value));
  }

  bool number_unsigned(Json::number_unsigned_t value) {
    if (skipping_) return skip_scalar();
    if (in_ == In::Sizes) {
      record_.chat_log_not_now.insert_or_assign(std::move(key_), value);
      return moved_on();
    }
    return type_fault(fmt::format("integer `{}`", value));
  }

  bool number_float(Json::number_float_t, const Json::string_t& text) {
    if (skipping_) return skip_scalar();
    return type_fault(fmt::format("floating point `{}`", text));
  }

  bool string(Json::string_t& value) {
    if (skipping_) return skip_scalar();
    if (in_ == In::List) {
      list_->emplace_back(std::move(value));
      return moved_on();
    }
    if (in_ == In::Paths) {
      paths_->insert_or_assign(std::move(key_), fs::path(std::move(value)));
      return moved_on();
    }
    if (in_ == In::Record && due_) {
      if (field_ == Field::DeviceId) {
        record_.device_id = std::move(value);
        return value_done();
      }
      if (field_ == Field::AddonChannel) {
        if (auto channel = addon::channel_named(value)) {
          record_.addon_channel = *channel;
          return value_done();
        }
        return fault(fmt::format("unknown variant `{}`, expected `stable` or `beta`", value), token_start());
      }
    }
    return type_fault(fmt::format("string \"{}\"", value));
  }

  bool binary(Json::binary_t&) { return type_fault("binary data"); }

  bool start_object(std::size_t) {
    if (skipping_) return skip_open();
    if (in_ == In::Top) return enter(In::Record);
    if (in_ == In::Record && due_) {
      switch (kind_of(field_)) {
        case Kind::Sizes:
          return enter(In::Sizes);
        case Kind::Answers:
          return enter(In::Answers);
        case Kind::Paths:
          paths_ = field_ == Field::LivePaths ? &record_.live_paths : &record_.synced_paths;
          return enter(In::Paths);
        default:
          break;
      }
    }
    if (in_ == In::Answers) {
      // A member named twice: the later map replaces the earlier one whole.
      answers_ = &record_.upload_answers[std::move(key_)];
      answers_->clear();
      return enter(In::MemberAnswers);
    }
    return type_fault("map");
  }

  bool key(Json::string_t& key) {
    if (skipping_) return moved_on();
    if (in_ != In::Record) {
      key_ = std::move(key);
      return moved_on();
    }
    const std::optional<Field> field = field_named(key);
    if (!field) {
      skipping_ = true;
      skip_depth_ = 0;
      return moved_on();
    }
    const auto index = static_cast<std::size_t>(*field);
    if (seen_.test(index)) return fault(fmt::format("duplicate field `{}`", key), token_start());
    seen_.set(index);
    field_ = *field;
    due_ = true;
    return moved_on();
  }

  bool end_object() {
    if (skipping_) return skip_close();
    switch (in_) {
      case In::Record:
        in_ = In::Done;
        break;
      case In::MemberAnswers:
        in_ = In::Answers;
        break;
      default:
        in_ = In::Record;
        due_ = false;
    }
    return moved_on();
  }

  bool start_array(std::size_t) {
    if (skipping_) return skip_open();
    if (in_ == In::Record && due_) {
      if (kind_of(field_) == Kind::List) {
        list_ = &list_field(field_);
        return enter(In::List);
      }
      if (kind_of(field_) == Kind::OptionalList) {
        list_ = &optional_list(field_).emplace();
        return enter(In::List);
      }
    }
    return type_fault("list");
  }

  bool end_array() {
    if (skipping_) return skip_close();
    in_ = In::Record;
    due_ = false;
    return moved_on();
  }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    // nlohmann's text is "[json.exception.<id>] parse error at line L, column C: <cause>";
    // the cause is kept and the position given as everywhere else here.
    std::string_view cause = error.what();
    if (const auto bracket = cause.find("] "); bracket != std::string_view::npos)
      cause.remove_prefix(bracket + 2);
    if (cause.starts_with("parse error")) {
      if (const auto colon = cause.find(": "); colon != std::string_view::npos)
        cause.remove_prefix(colon + 2);
    }
    // The position counts the bytes read, the faulty one included.
    const std::size_t offset = position == 0 ? 0 : std::min(position - 1, text_.size());
    return fault(std::string(cause), offset);
  }

 private:
  enum class In : unsigned char { Top, Record, List, Sizes, Answers, MemberAnswers, Paths, Done };

  bool& boolean_field(Field field) {
    switch (field) {
      case Field::StartWithWindows:
        return record_.start_with_windows;
      case Field::AskBeforeUpdatingAddon:
        return record_.ask_before_updating_addon;
      case Field::UpdateAutomatically:
        return record_.update_automatically;
      default:
        return record_.accounts_read;
    }
  }

  std::vector<fs::path>& list_field(Field field) {
    switch (field) {
      case Field::WowFolders:
        return record_.wow_folders;
      case Field::AddonFolders:
        return record_.addon_folders;
      default:
        return record_.other_tool_folders;
    }
  }

  std::optional<std::vector<fs::path>>& optional_list(Field field) {
    return field == Field::SempralFolders ? record_.sempral_folders : record_.seen_sempral_folders;
  }

  // What the value at the current place must be, for the messages.
  std::string_view expected() const {
    switch (in_) {
      case In::Top:
        return "struct Settings";
      case In::List:
      case In::Paths:
        return "a path";
      case In::Sizes:
        return "an unsigned 64-bit integer";
      case In::Answers:
        return "a map of answers";
      case In::MemberAnswers:
        return "a boolean";
      default:
        break;
    }
    switch (kind_of(field_)) {
      case Kind::Boolean:
        return "a boolean";
      case Kind::List:
        return "a list of paths";
      case Kind::OptionalList:
        return "a list of paths or null";
      case Kind::Sizes:
        return "a map of sizes";
      case Kind::Answers:
        return "a map of answers by member";
      case Kind::Paths:
        return "a map of paths";
      case Kind::Channel:
        return "`stable` or `beta`";
      case Kind::Text:
        return "a text or null";
    }
    return "";
  }

  // The first byte of the current event's token.
  std::size_t token_start() const {
    const char* end = text_.data() + text_.size();
    const char* at = previous_end_;
    while (at < end && (is_whitespace(*at) || *at == ',' || *at == ':')) ++at;
    return static_cast<std::size_t>(at - text_.data());
  }

  bool fault(std::string cause, std::size_t offset) {
    error_ = std::move(cause) + position_text(text_, offset);
    return false;
  }

  bool type_fault(std::string_view found) {
    return fault(fmt::format("invalid type: {}, expected {}", found, expected()), token_start());
  }

  bool moved_on() {
    previous_end_ = pulled_;
    return true;
  }

  bool value_done() {
    due_ = false;
    return moved_on();
  }

  bool enter(In place) {
    in_ = place;
    return moved_on();
  }

  // An unknown key's value is passed over whole, however deep it goes.
  bool skip_scalar() {
    if (skip_depth_ == 0) skipping_ = false;
    return moved_on();
  }
  bool skip_open() {
    ++skip_depth_;
    return moved_on();
  }
  bool skip_close() {
    if (--skip_depth_ == 0) skipping_ = false;
    return moved_on();
  }

  std::string_view text_;
  const char* pulled_;
  const char* previous_end_;
  Settings record_;
  std::optional<std::string> error_;

  In in_ = In::Top;
  Field field_ = Field::StartWithWindows;
  bool due_ = false;  // in the record, after a known key: its value is next
  std::bitset<fields::kCount> seen_;
  std::string key_;  // the key of the map entry whose value is next
  std::vector<fs::path>* list_ = nullptr;
  std::map<std::string, fs::path>* paths_ = nullptr;
  std::map<std::string, bool>* answers_ = nullptr;
  bool skipping_ = false;
  std::size_t skip_depth_ = 0;
};

}  // namespace

Result<Settings, std::string> parse(std::string_view bytes) {
  // The parser itself would pass a byte-order mark over; the file must not have one.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return fail(std::string("unexpected byte-order mark at line 1 column 1"));
  Reader reader(bytes);
  const char* begin = bytes.data();
  const char* end = begin + bytes.size();
  // Not strict: the parser stops after the record, and the reader checks the
  // rest itself so that trailing text gets its own message.
  const bool parsed = Json::sax_parse(JsonCursor(begin, reader.pulled()), JsonCursor(end, reader.pulled()),
                                      &reader, nlohmann::detail::input_format_t::json, false);
  if (!parsed || !reader.check_rest()) {
    std::string message = reader.error().value_or("unreadable");
    return fail(std::move(message));
  }
  return std::move(reader.record());
}

}  // namespace tessary::settings
