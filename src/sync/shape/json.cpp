/*
 * Turns shape values into JSON text and back. On the way out, a recursive walk hands each piece to
 * a writer that reserves enough room, fills the bytes directly and gives back what it did not use;
 * texts are tested eight bytes at a time, so only those with something to escape take the slower
 * path. On the way in, nlohmann's parser builds a tree that a second recursive walk converts, with
 * one flag shared by the whole walk to refuse the text.
 */
#include "sync/shape/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

namespace tessary::sync::shape {
namespace {

// Whether any of eight bytes is a control byte, a quote or a backslash: the
// bytes that a JSON text escapes. A byte of 0x80 and above never counts.
bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // Subtracting 0x20 sets the high bit of a byte below 0x20 (0x0A gives 0xEA), and ~w drops the
  // bytes that had that bit already. A borrow can mark the next byte up by mistake, but only when
  // a lower byte is a true hit, so the answer for the whole word stays exact.
  const std::uint64_t control = (w - 0x2020202020202020ULL) & ~w & kHigh;
  // The xor turns a sought byte into zero, which zero_byte then marks.
  return (control | zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\'))) != 0;
}

// A failure clears `ok` and nothing sets it again; the walk goes on with a default value in that
// place, so the answer counts only if `ok` is still true at the end.
ShapeValue from_json(const nlohmann::json& j, bool& ok) {
  switch (j.type()) {
    case nlohmann::json::value_t::string:
      return ShapeValue(j.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer:
      return ShapeValue(j.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      // The parser gives non-negative integers as unsigned, so a plain 5 comes here.
      // 9223372036854775808, one past the signed range, is refused rather than wrapped.
      if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) break;
      return ShapeValue(static_cast<std::int64_t>(j.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float:
      return ShapeValue(j.get<double>());
    case nlohmann::json::value_t::boolean:
      return ShapeValue(j.get<bool>());
    case nlohmann::json::value_t::array: {
      ShapeValue::List list;
      list.reserve(j.size());
      for (const auto& item : j) list.push_back(from_json(item, ok));
      return ShapeValue(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      std::vector<ShapeMember> members;
      members.reserve(j.size());
      for (const auto& [key, item] : j.items()) members.push_back(ShapeMember{key, from_json(item, ok)});
      return ShapeValue(ShapeObject::from_members(std::move(members)));
    }
    default:
      break;
  }
  ok = false;
  return ShapeValue();
}

}  // namespace

// The used size is taken first because it is computed from the buffer about to be replaced. In an
// empty writer, a request for 12 bytes allocates 268. Pointers from earlier room() calls are dead
// afterwards.
void JsonOut::grow(std::size_t bytes) {
  const std::size_t used = size();
  const std::size_t capacity =
      std::max(2 * static_cast<std::size_t>(end_ - buffer_.get()), used + bytes + 256);
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  if (used != 0) std::memcpy(bigger.get(), buffer_.get(), used);
  buffer_ = std::move(bigger);
  at_ = buffer_.get() + used;
  end_ = buffer_.get() + capacity;
}

void JsonOut::text(std::string_view text) {
  // Most texts need no escape at all: they are copied whole.
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  bool clean = true;
  for (; clean && i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    clean = !needs_escape(word);
  }
  if (clean && i < size) {
    // The tail, made up to a word with bytes that need no escape.
    std::uint64_t word = 0x6161616161616161ULL;
    std::memcpy(&word, data + i, size - i);
    clean = !needs_escape(word);
  }
  if (clean) {
    char* at = room(size + 2);
    *at = '"';
    std::memcpy(at + 1, data, size);
    at[size + 1] = '"';
    return;
  }
  escaped(text);
}

void JsonOut::escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // At most six bytes for each byte of the text, and the quotes.
  const std::size_t most = text.size() * 6 + 2;
  char* at = room(most);
  *at++ = '"';
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in != end) {
    // Runs of eight bytes that need no escape are copied whole.
    std::uint64_t word;
    if (end - in >= 8 && (std::memcpy(&word, in, 8), !needs_escape(word))) {
      std::memcpy(at, in, 8);
      at += 8;
      in += 8;
      continue;
    }
    const char byte = *in++;
    // Where char is signed, bytes of 0x80 and above would otherwise compare below 0x20 and be
    // escaped.
    const auto c = static_cast<unsigned char>(byte);
    if (c >= 0x20 && c != '"' && c != '\\') {
      *at++ = byte;
      continue;
    }
    *at++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *at++ = byte;
        break;
      case '\n':
        *at++ = 'n';
        break;
      case '\r':
        *at++ = 'r';
        break;
      case '\t':
        *at++ = 't';
        break;
      case '\b':
        *at++ = 'b';
        break;
      case '\f':
        *at++ = 'f';
        break;
      default:
        *at++ = 'u';
        *at++ = '0';
        *at++ = '0';
        *at++ = kHex[c >> 4];
        *at++ = kHex[c & 0xF];
    }
  }
  *at++ = '"';
  // For the text a"b, 20 bytes were reserved and 6 written; without this the next piece would
  // follow 14 stray bytes.
  unused(at);
}

void JsonOut::integer(std::int64_t n) {
  // The longest value, the smallest int64, takes 20 characters with its sign.
  char* at = room(24);
  unused(std::to_chars(at, at + 24, n).ptr);
}

void JsonOut::number(double n) {
  char* at = room(32);
  // Writes the shortest digits that read back as the same double: 5.0 comes out as 5 and gains its
  // fraction below, while 1e30 comes out as 1e+30 and stays. The limit of 30 keeps two bytes free
  // for that fraction.
  char* end = std::to_chars(at, at + 30, n).ptr;
  // A whole number written as digits alone would read back as an integer.
  if (std::string_view(at, static_cast<std::size_t>(end - at)).find_first_of(".e") ==
      std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  unused(end);
}

void JsonOut::value(const ShapeValue& value) {
  switch (value.kind()) {
    case ShapeValue::Kind::text:
      return text(*value.if_text());
    case ShapeValue::Kind::integer:
      return integer(*value.if_integer());
    case ShapeValue::Kind::number:
      return number(*value.if_number());
    case ShapeValue::Kind::boolean:
      return raw(*value.if_boolean() ? std::string_view("true") : std::string_view("false"));
    case ShapeValue::Kind::list: {
      raw("[");
      bool first = true;
      for (const ShapeValue& item : *value.if_list()) {
        if (!first) raw(",");
        first = false;
        this->value(item);
      }
      return raw("]");
    }
    // Objects are written after the switch.
    case ShapeValue::Kind::object:
      break;
  }
  raw("{");
  bool first = true;
  for (const ShapeMember& member : *value.if_object()) {
    if (!first) raw(",");
    first = false;
    text(member.key);
    raw(":");
    this->value(member.value);
  }
  raw("}");
}

void write_json(std::string& out, const ShapeValue& value) {
  JsonOut json;
  json.value(value);
  out.append(json.view());
}

std::string json_of(const ShapeValue& value) {
  std::string out;
  write_json(out, value);
  return out;
}

std::optional<ShapeValue> value_of_json(std::string_view text) {
  // With exceptions turned off, a malformed text comes back as a discarded value instead of
  // throwing.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  bool ok = true;
  ShapeValue value = from_json(parsed, ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace tessary::sync::shape
