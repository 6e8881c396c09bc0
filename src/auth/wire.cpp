/*
 * Turns the session's data into wire text and back: JSON, HTML forms, request paths and decimal
 * numbers. JSON is read through SAX events, without building a tree: one reader fills a flat list
 * of slots from a schema and refuses what does not fit it, the other follows a single path of keys
 * and ignores the rest. A handler that returns false stops the parse, and the caller then gets no
 * value. The form, path and number functions work byte by byte and keep no state between calls.
 */
#include "auth/wire.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/percent.h"

namespace tessary::auth::wire {

namespace {

using Json = nlohmann::json;

// Counts the leaves: a nested record takes as many slots as its inner schema, another field takes
// one. Text, a record of two texts, and text make 1 + 2 + 1 = 4.
std::size_t slot_count(const Schema& schema) {
  std::size_t n = 0;
  for (const Field& f : schema.fields) n += f.kind == Field::Kind::Record ? slot_count(*f.inner) : 1;
  return n;
}

// Reads one record strictly from SAX events. Frames follow the open records;
// a value that belongs to no field is skipped whole.
class RecordReader final : public nlohmann::json_sax<Json> {
 public:
  RecordReader(const Schema& schema, std::vector<std::optional<std::string>>& slots)
      : root_(schema), slots_(slots) {}

  bool null() override { return scalar(Scalar::Null, nullptr); }
  bool boolean(bool) override { return scalar(Scalar::Other, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Scalar::Other, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Scalar::Other, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Other, nullptr); }
  bool binary(binary_t&) override { return false; }
  bool string(string_t& value) override { return scalar(Scalar::Text, &value); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // Keys inside a skipped value must not touch the frame, which still belongs to the record
    // outside it.
    if (skipping_ > 0) return true;
    Frame& f = frames_.back();
    // Cleared first, so that the value of an unknown key is skipped rather than given to the field
    // before it.
    f.field = -1;
    for (std::size_t i = 0; i < f.schema->fields.size(); ++i) {
      if (f.schema->fields[i].key == name) {
        // A known key met twice in one object refuses the whole body; unknown keys may repeat.
        if (f.seen[i]) return false;
        f.seen[i] = true;
        f.field = static_cast<int>(i);
      }
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool done() const { return finished_; }

 private:
  enum class Scalar { Null, Text, Other };
  // One open record. It may be written as an object, where key sets field, or as an array, where
  // next gives fields their values by position.
  struct Frame {
    const Schema* schema;
    std::size_t first_slot;
    bool array;
    std::vector<bool> seen;
    int field = -1;
    std::size_t next = 0;  // array form: the next field's index
  };

  // The field the next value fills, or none for a value to skip. Fails when
  // an array holds more values than its record has fields.
  bool target(const Field** field, std::size_t* slot) {
    *field = nullptr;
    // Only the outermost value has no frame; open and scalar deal with it before they call here.
    if (frames_.empty()) return true;
    Frame& f = frames_.back();
    int index = f.field;
    if (f.array) {
      if (f.next >= f.schema->fields.size()) return false;
      index = static_cast<int>(f.next++);
      // Marked as seen here because an array has no keys to do it, and close checks required
      // fields in both forms.
      f.seen[index] = true;
    }
    if (index < 0) return true;
    *field = &f.schema->fields[index];
    *slot = f.first_slot;
    // Skips the slots of the fields before this one. In a record of text, a record of two texts,
    // and text, starting at slot 0, the third field lands in slot 1 + 2 = 3.
    for (int i = 0; i < index; ++i) {
      const Field& before = f.schema->fields[i];
      *slot += before.kind == Field::Kind::Record ? slot_count(*before.inner) : 1;
    }
    return true;
  }

  bool scalar(Scalar kind, std::string* text) {
    if (skipping_ > 0) return true;
    if (frames_.empty()) return false;  // the body is not a record at all
    const Field* field;
    std::size_t slot = 0;
    if (!target(&field, &slot)) return false;
    if (field == nullptr) return true;
    // Null for an optional field, even a record, leaves its slots empty, just as an absent key
    // does. For a required field it fails here, since the key has already been marked as seen.
    if (kind == Scalar::Null) {
      if (field->required) return false;
      return true;
    }
    if (kind != Scalar::Text || field->kind != Field::Kind::Text) return false;
    slots_[slot] = std::move(*text);
    return true;
  }

  bool open(bool array) {
    // Skipped containers count too, so unknown data cannot nest deeper than the cap either.
    if (++depth_ > kDepthCap) return false;
    if (skipping_ > 0) {
      // Counts the open containers within a skipped value; close counts them down, and at 0 the
      // frame on top takes values again.
      ++skipping_;
      return true;
    }
    if (frames_.empty()) {
      if (finished_) return false;
      frames_.push_back(Frame{&root_, 0, array, std::vector<bool>(root_.fields.size()), -1, 0});
      return true;
    }
    const Field* field;
    std::size_t slot = 0;
    if (!target(&field, &slot)) return false;
    if (field == nullptr) {
      skipping_ = 1;
      return true;
    }
    if (field->kind != Field::Kind::Record) return false;
    // The inner record writes its fields from this slot on. The field pointer leads into the
    // schema, not into frames_, so it stays valid when the vector grows.
    frames_.push_back(
        Frame{field->inner, slot, array, std::vector<bool>(field->inner->fields.size()), -1, 0});
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    Frame& f = frames_.back();
    // An array must give a value for each field, with null standing for an absent optional one;
    // target has already refused extra values.
    if (f.array && f.next != f.schema->fields.size()) return false;
    for (std::size_t i = 0; i < f.schema->fields.size(); ++i)
      if (f.schema->fields[i].required && !f.seen[i]) return false;
    frames_.pop_back();
    // Set only once the outermost record has closed and passed its checks.
    if (frames_.empty()) finished_ = true;
    return true;
  }

  const Schema& root_;
  std::vector<std::optional<std::string>>& slots_;
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  std::size_t skipping_ = 0;
  bool finished_ = false;
};

// Follows one path of keys through a JSON value as the generic value would
// hold it: a key met again replaces what it held before.
class PathReader final : public nlohmann::json_sax<Json> {
 public:
  explicit PathReader(std::span<const std::string_view> path) : path_(path) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool string(string_t& text) override { return value(&text); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool key(string_t& name) override {
    // Only a key of an object on the path, at the path's next level, counts.
    pending_ = on_path_.back() && level() < path_.size() && name == path_[level()];
    // A repeated key drops the earlier answer even if its new value has none: for the path a, b,
    // the text {"a":{"b":"x"},"a":1} gives no answer.
    if (pending_) answer_.reset();
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<std::string> answer() const { return answer_; }

 private:
  // How many keys of the path the innermost container has matched.
  std::size_t level() const { return on_path_.size() - 1; }

  bool value(std::string* text) {
    // Only text directly under the path's last key is an answer. pending_ is tested first because
    // a bare top-level value has no container, and so no level.
    if (pending_ && level() + 1 == path_.size() && text != nullptr) answer_ = std::move(*text);
    pending_ = false;
    return true;
  }
  bool open(bool object) {
    if (on_path_.size() >= kDepthCap) return false;
    // An object is on the path if it is outermost, or if it is the value of a matched key that is
    // not the last. Arrays never are, so nothing inside them can match.
    bool on = object && (on_path_.empty() || (pending_ && level() + 1 < path_.size()));
    pending_ = false;
    on_path_.push_back(on);
    return true;
  }
  bool close() {
    on_path_.pop_back();
    return true;
  }

  std::span<const std::string_view> path_;
  std::vector<bool> on_path_;
  bool pending_ = false;
  std::optional<std::string> answer_;
};

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that hex accepts; anything else gives a meaningless number.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Takes an unsigned char so that the shift yields 0 to 15 for bytes above 127 too: 0xE9 becomes
// %E9.
void percent(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kDigits[c >> 4];
  out += kDigits[c & 15];
}

// Works on bytes, so each byte of a multi-byte character gets its own escape. "a b&c" becomes
// "a+b%26c".
std::string form_piece(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += c;
    else if (c == ' ')
      out += '+';
    else
      percent(out, static_cast<unsigned char>(c));
  }
  return out;
}

// Reverses form_piece, and also takes lower-case escapes and unescaped bytes. The result may hold
// any byte, as the decoded text is not checked to be UTF-8.
std::optional<std::string> form_unpiece(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie within the text: "%41" gives 4 * 16 + 1 = 65, the letter A, while
      // "%4" is refused.
      if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return std::nullopt;
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Slots come back in schema order, with nested records laid out in place; an empty slot is an
// optional field that was absent or null. Slots filled before a failure are discarded.
std::optional<std::vector<std::optional<std::string>>> read_record(std::string_view body,
                                                                   const Schema& schema) {
  std::vector<std::optional<std::string>> slots(slot_count(schema));
  RecordReader reader(schema, slots);
  // The last argument makes text after the JSON value an error.
  bool ok = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!ok || !reader.done()) return std::nullopt;
  return slots;
}

// Malformed JSON and a path that does not end in text both give none, so the caller cannot tell
// them apart.
std::optional<std::string> text_at(std::string_view body, std::span<const std::string_view> path) {
  PathReader reader(path);
  if (!Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true))
    return std::nullopt;
  return reader.answer();
}

std::string sorted_object(std::vector<std::pair<std::string, JsonValue>> members) {
  // Names are ordered by their bytes. Members with equal names are all written, in the order they
  // were given.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // Longer than 1 means that a member already follows the opening brace.
    if (out.size() > 1) out += ',';
    // Bytes that are not UTF-8 become the replacement character; the default handler would throw.
    // Other non-ASCII text is written without escapes.
    out += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ':';
    if (const auto* text = std::get_if<std::string>(&value))
      out += Json(*text).dump(-1, ' ', false, Json::error_handler_t::replace);
    else
      out += std::get<bool>(value) ? "true" : "false";
  }
  out += '}';
  return out;
}

std::string form_encode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works even after an empty first pair, because that pair has still written its '='.
    if (!out.empty()) out += '&';
    out += form_piece(name);
    out += '=';
    out += form_piece(value);
  }
  return out;
}

// Keeps order and repeated names. "a=1&&b" gives a with "1" and b with an empty value, and an
// empty body gives an empty list. One bad escape refuses the whole body.
std::optional<std::vector<std::pair<std::string, std::string>>> form_decode(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!body.empty()) {
    std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first '=' divides the pair: "a=b=c" is a with the value "b=c".
    std::size_t eq = pair.find('=');
    auto name = form_unpiece(pair.substr(0, eq));
    auto value = form_unpiece(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

std::string query_value(std::string_view text) { return percent_encode(text); }

// Accepts a path with an optional query, already escaped. Spaces, control characters, '#',
// backslashes and non-ASCII bytes are refused, as is a '%' without two hex digits after it.
bool is_request_path(std::string_view path) {
  if (!path.starts_with('/')) return false;
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?";
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size() || !hex(path[i + 1]) || !hex(path[i + 2])) return false;
      i += 2;
    } else if (!alnum(c) && kAllowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  // One leading plus is allowed; a plus alone leaves nothing and is refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With
    // 1844674407370955161 read so far, a 5 still fits and gives the largest value; a 6 does not.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Reads only the form in seconds: " 120 " gives 120, while a date gives none. A number above
// kLongestRetryAfter is lowered to it, but one too large for 64 bits gives none.
std::optional<std::uint64_t> retry_after_seconds(std::string_view header) {
  for (char c : header)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!header.empty() && space(header.front())) header.remove_prefix(1);
  while (!header.empty() && space(header.back())) header.remove_suffix(1);
  std::optional<std::uint64_t> seconds = parse_decimal(header);
  if (!seconds) return std::nullopt;
  return std::min(*seconds, kLongestRetryAfter);
}

}  // namespace tessary::auth::wire
