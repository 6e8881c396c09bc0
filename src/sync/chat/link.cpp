/*
 * Finds sim requests in chat log lines and joins their parts into whole payloads. assemble takes
 * one line at a time: a byte search for a marker, decode_code for the fields, match_line_prefix
 * for the text before the marker, then the caller's held map, where parts wait under their key
 * until the last one arrives. verify_check is a separate step that splits a payload into body and
 * check and tests the check against the key.
 */
#include "sync/chat/link.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/utf8.h"
#include "platform/fatal.h"
#include "sync/shape/regex.h"

namespace tessary::sync::link {
namespace {

using shape::Regex;

// A kind of request the addon sends in chat, with its own short prefix.
struct CodeKind {
  std::string_view word;
  std::string_view prefix;
  std::uint8_t max_parts;
};
constexpr std::array<CodeKind, 1> kKinds = {{{"sim", "TKMSIM1", 4}}};

// Codes of any kind can also travel under the generic prefix, which names
// the kind in a word of its own.
constexpr std::string_view kGenericPrefix = "TKM1";
// The patterns accept one digit as the part count, so 9 sets no further limit; codes of an unknown
// kind still decode, and assemble then passes over them.
constexpr std::uint8_t kUnknownKindParts = 9;
constexpr std::string_view kSimKind = "sim";

// A prefix as it stands in a line: the prefix and one space.
struct Marker {
  std::string text;
  const CodeKind* kind;  // null for the generic prefix
};

struct Markers {
  std::vector<Marker> list;  // the generic prefix first, then the kinds' prefixes in text order
  std::string stem;          // what every marker begins with, searched for first
};

const Markers& markers() {
  static const Markers built = [] {
    Markers m;
    std::vector<const CodeKind*> kinds;
    for (const CodeKind& kind : kKinds) kinds.push_back(&kind);
    std::sort(kinds.begin(), kinds.end(),
              [](const CodeKind* a, const CodeKind* b) { return a->prefix < b->prefix; });
    m.list.push_back({std::string(kGenericPrefix) + " ", nullptr});
    for (const CodeKind* kind : kinds) m.list.push_back({std::string(kind->prefix) + " ", kind});
    m.stem = m.list.front().text;
    // Each round cuts the stem back to what it shares with the marker: "TKM1 " and "TKMSIM1 "
    // differ at the fourth character, which leaves "TKM".
    for (const Marker& marker : m.list) {
      const auto differ = std::mismatch(m.stem.begin(), m.stem.end(), marker.text.begin(), marker.text.end());
      m.stem.erase(differ.first, m.stem.end());
    }
    return m;
  }();
  return built;
}

// Whether any marker occurs in the bytes: one pass for the markers' common
// stem, the markers compared only where it occurs.
bool holds_marker(std::string_view bytes) {
  const Markers& m = markers();
  // An empty stem would be found at every position, so the markers are then searched for one by
  // one.
  if (m.stem.empty()) {
    return std::any_of(m.list.begin(), m.list.end(), [&](const Marker& marker) {
      return bytes.find(marker.text) != std::string_view::npos;
    });
  }
  for (std::size_t at = bytes.find(m.stem); at != std::string_view::npos; at = bytes.find(m.stem, at + 1)) {
    const std::string_view rest = bytes.substr(at);
    for (const Marker& marker : m.list) {
      if (rest.starts_with(marker.text)) return true;
    }
  }
  return false;
}

std::shared_ptr<const Regex> compiled(const std::string& pattern) {
  auto regex = Regex::shared(pattern);
  if (!regex) platform::fatal("the chat code patterns");
  return regex;
}

struct CodePatterns {
  std::shared_ptr<const Regex> generic;  // kind word, key, part, parts, chunk
  std::shared_ptr<const Regex> kind;     // key, part, parts, chunk
  std::shared_ptr<const Regex> kind_word;
};

// The two code patterns have no end anchor: the chunk runs to the next whitespace and what follows
// is ignored. Part and count are one digit each, so 1/12 does not match.
const CodePatterns& code_patterns() {
  static const CodePatterns patterns{
      compiled("^(\\S+) (\\S+) ([0-9])/([0-9]) (\\S+)"),
      compiled("^(\\S+) ([0-9])/([0-9]) (\\S+)"),
      compiled("^[a-z][a-z0-9]{0,11}$"),
  };
  return patterns;
}

struct HeadPattern {
  LineForm form;
  std::shared_ptr<const Regex> regex;
};

// Each pattern ends right after the colon and space, so a marker with other words before it in the
// message does not count. "1/2 12:34:56.789  [5. tkmsimab12cd34] Name: " is a channel line of
// Name. Braces are doubled only in the format strings, not in the timestamp passed as an argument.
const std::array<HeadPattern, 3>& head_patterns() {
  static const std::array<HeadPattern, 3> patterns = [] {
    constexpr std::string_view timestamp =
        "[0-9]{1,2}/[0-9]{1,2}(?:/[0-9]{2,4})? [0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]{1,3})?\\s+";
    constexpr std::string_view name = "([^:\\[\\]]+)";
    return std::array<HeadPattern, 3>{{
        {LineForm::ToWhisper, compiled(fmt::format("^{}To {}: $", timestamp, name))},
        {LineForm::ChannelLine,
         compiled(fmt::format("^{}\\[[0-9]+\\. tkmsim[a-z0-9]{{8}}\\] {}: $", timestamp, name))},
        {LineForm::FromWhisper, compiled(fmt::format("^{}{} whispers: $", timestamp, name))},
    }};
  }();
  return patterns;
}

std::uint8_t decimal(std::string_view digit) { return static_cast<std::uint8_t>(digit.front() - '0'); }

}  // namespace

std::optional<std::uint8_t> digit_value(char c) {
  static const std::array<std::int8_t, 256> values = [] {
    std::array<std::int8_t, 256> table;
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
      table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
  }();
  // Where char is signed, a byte above 127 would index below zero without the cast.
  const std::int8_t value = values[static_cast<unsigned char>(c)];
  if (value < 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Base 64, most significant digit first: 129 is 2 * 64 + 1, so the loop pushes kAlphabet[1], then
// kAlphabet[2], and the reversal swaps them. Zero would leave the text empty.
std::string encode_number(std::uint64_t value) {
  if (value == 0) return "0";
  std::string text;
  for (; value != 0; value /= 64) text.push_back(kAlphabet[value % 64]);
  std::reverse(text.begin(), text.end());
  return text;
}

bool valid_key(std::string_view text) {
  return text.size() == kKeyLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return digit_value(c).has_value(); });
}

// One running hash over key, dot and body, reduced after each byte; value * multiplier + 255 must
// fit 64 bits, or wrapping changes the result. A short check is padded on the left, a longer one
// is not cut.
std::string check_code(std::string_view key, std::string_view body) {
  std::uint64_t value = 0;
  const auto take = [&](std::string_view text) {
    for (const char c : text)
      value = (value * kCheckHash.multiplier + static_cast<unsigned char>(c)) % kCheckHash.modulus;
  };
  take(key);
  take(".");
  take(body);
  std::string check = encode_number(value);
  if (check.size() < kCheckDigits) check.insert(0, kCheckDigits - check.size(), '0');
  return check;
}

std::string_view drop_reason_text(DropReason reason) {
  return reason == DropReason::Checksum ? "Checksum" : "Malformed";
}

// The last dot separates the check, so the body may hold dots: "a.b.xyz" gives "a.b" and "xyz". A
// bad key, no dot or an empty body is Malformed, an empty or wrong check is Checksum. The answer
// is a view into payload, which must outlive it.
Result<std::string_view, DropReason> verify_check(std::string_view payload, std::string_view key) {
  if (!valid_key(key)) return fail(DropReason::Malformed);
  const std::size_t dot = payload.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fail(DropReason::Malformed);
  const std::string_view body = payload.substr(0, dot);
  if (check_code(key, body) != payload.substr(dot + 1)) return fail(DropReason::Checksum);
  return body;
}

LineHead match_line_prefix(std::string_view head) {
  for (const HeadPattern& pattern : head_patterns()) {
    const auto groups = pattern.regex->groups(head);
    if (!groups) continue;
    LineHead found{pattern.form, {}};
    if (pattern.form != LineForm::FromWhisper) found.name = std::string((*groups)[1]);
    return found;
  }
  return {};
}

// The leftmost marker alone decides: if the text after it does not parse, a later marker is not
// tried. "TKM1 sim KEY 1/2 CHUNK" and "TKMSIM1 KEY 1/2 CHUNK" give the same kind, key, part and
// chunk.
std::optional<CodePart> decode_code(std::string_view line) {
  const Marker* chosen = nullptr;
  std::size_t at = std::string_view::npos;
  for (const Marker& marker : markers().list) {
    const std::size_t found = line.find(marker.text);
    if (found < at) {
      at = found;
      chosen = &marker;
    }
  }
  if (chosen == nullptr) return std::nullopt;

  const std::string_view rest = line.substr(at + chosen->text.size());
  const CodePatterns& patterns = code_patterns();
  CodePart code;
  std::string_view key;
  std::string_view part;
  std::string_view parts;
  if (chosen->kind == nullptr) {
    const auto groups = patterns.generic->groups(rest);
    if (!groups || !patterns.kind_word->matches((*groups)[1])) return std::nullopt;
    code.kind = std::string((*groups)[1]);
    key = (*groups)[2];
    part = (*groups)[3];
    parts = (*groups)[4];
    code.chunk = std::string((*groups)[5]);
  } else {
    const auto groups = patterns.kind->groups(rest);
    if (!groups) return std::nullopt;
    code.kind = std::string(chosen->kind->word);
    key = (*groups)[1];
    part = (*groups)[2];
    parts = (*groups)[3];
    code.chunk = std::string((*groups)[4]);
  }
  code.part = decimal(part);
  code.parts = decimal(parts);
  std::uint8_t max_parts = kUnknownKindParts;
  for (const CodeKind& kind : kKinds) {
    if (kind.word == code.kind) max_parts = kind.max_parts;
  }
  // A count of 0 needs no test of its own, since a part of at least 1 already exceeds it.
  if (code.parts > max_parts || code.part < 1 || code.part > code.parts || !valid_key(key))
    return std::nullopt;
  code.key = std::string(key);
  code.line = std::string(line);
  code.at = at;
  return code;
}

std::string_view marker_stem() { return markers().stem; }

// Answers PartHeld when a part was stored and others are missing, the whole message with the last
// one, and NoMessage for a line that adds nothing.
Assembly assemble(HeldMessages& held, std::string_view line_bytes, std::uint64_t position,
                  std::span<const std::string> own_names, const SeenTest& seen, std::int64_t now) {
  if (!holds_marker(line_bytes)) return NoMessage{};
  auto code = decode_code(utf8::decode_lossy(line_bytes));
  if (!code) return NoMessage{};
  // code->at counts in the decoded copy code->line; lossy decoding can shift offsets, so it must
  // not be applied to line_bytes.
  LineHead head = match_line_prefix(std::string_view(code->line).substr(0, code->at));
  if (head.form != LineForm::ToWhisper && head.form != LineForm::ChannelLine) return NoMessage{};
  // In a "To" line the name is the recipient, so only whispers to an own character pass; in a
  // channel line it is the speaker.
  if (std::find(own_names.begin(), own_names.end(), head.name) == own_names.end()) return NoMessage{};
  if (code->kind != kSimKind) return NoMessage{};
  // Asked before the held map is touched, so parts of a key already seen are not collected again.
  if (seen && seen(code->key)) return NoMessage{};

  auto it = held.find(code->key);
  // Whichever part arrives first, not necessarily part 1, sets the sender, time, position and
  // count.
  if (it == held.end()) {
    HeldMessage fresh;
    fresh.parts.resize(code->parts);
    fresh.sender = std::move(head.name);
    fresh.kind = code->kind;
    fresh.first_at = now;
    fresh.first_position = position;
    fresh.count = code->parts;
    it = held.emplace(code->key, std::move(fresh)).first;
  } else if (it->second.count != code->parts) {
    return NoMessage{};
  }
  std::optional<std::string>& slot = it->second.parts[code->part - 1];
  // The first copy of a part is kept; a repeated one changes nothing.
  if (slot) return NoMessage{};
  slot = std::move(code->chunk);
  HeldMessage& message = it->second;
  if (std::any_of(message.parts.begin(), message.parts.end(), [](const auto& p) { return !p.has_value(); }))
    return PartHeld{};

  AssembledMessage whole{
      code->key, {}, std::move(message.sender), std::move(message.kind), message.first_position};
  // Parts may arrive as 2/3, 3/3, 1/3 and are still joined by number. message refers into the map,
  // so the entry is erased only after this.
  for (const auto& chunk : message.parts) whole.payload += *chunk;
  held.erase(it);
  return whole;
}

}  // namespace tessary::sync::link
