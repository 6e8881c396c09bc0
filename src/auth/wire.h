#pragma once
// The small texts the service client puts on and reads off the wire: the
// strict JSON record reader, the sorted compact writer, the HTML-form codec,
// query and path checks, and the unsigned decimals of lifetimes and waits.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessary::auth::wire {

// Deeper JSON than this is unreadable (it never comes from a real peer).
inline constexpr std::size_t kDepthCap = 64;

// One record's shape: its fields in table order. A record is read from an
// object (keys in any order, unknown keys skipped whatever they hold, a known
// key twice, a missing required key or a value of another type unreadable; an
// optional field also takes null) or from an array holding exactly the
// fields' values in table order.
struct Schema;
struct Field {
  enum class Kind { Text, Record };
  std::string_view key;
  Kind kind = Kind::Text;
  bool required = true;
  const Schema* inner = nullptr;  // Record
};
struct Schema {
  std::span<const Field> fields;
};

// The record's texts, one slot per text field in depth-first table order (a
// record field's texts take its place); an absent or null field's slot is
// empty. None when the body is unreadable: not one JSON value in UTF-8
// (surrounding white space allowed), too deep, or not of the schema.
std::optional<std::vector<std::optional<std::string>>> read_record(std::string_view body,
                                                                   const Schema& schema);

// The text at a path of object keys, read as a generic JSON value does it (of
// a key given twice the last counts); none when the body is not JSON, is too
// deep, or holds no text there.
std::optional<std::string> text_at(std::string_view body, std::span<const std::string_view> path);

// A compact JSON object with its keys in ascending byte order; texts escaped
// as JSON does (quote, backslash, control characters), the rest as it is.
using JsonValue = std::variant<std::string, bool>;
std::string sorted_object(std::vector<std::pair<std::string, JsonValue>> members);

// application/x-www-form-urlencoded, as HTML forms encode it: letters,
// digits and "*-._" stay, a space is "+", every other byte %XX.
std::string form_encode(std::span<const std::pair<std::string, std::string>> pairs);
// The pairs of a form body; a bad "%" escape makes it none.
std::optional<std::vector<std::pair<std::string, std::string>>> form_decode(std::string_view body);

// A text as a URL query value: RFC 3986's unreserved bytes stay, every other
// byte is %XX.
std::string query_value(std::string_view text);

// Whether a request path may be put after a base URL as it is: it begins
// with "/" and holds only RFC 3986 path and query characters, every "%"
// followed by two hex digits (so no "#", space, control or non-ASCII byte).
bool is_request_path(std::string_view path);

// An unsigned 64-bit decimal with an optional single leading "+"; none for
// anything else (empty, a lone "+", a sign, other characters, too large).
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// The longest wait a Retry-After is taken for: a day.
inline constexpr std::uint64_t kLongestRetryAfter = 86'400;

// A Retry-After header as whole seconds: visible ASCII and tabs only,
// surrounding white space trimmed, then a decimal as above; clamped to a day.
std::optional<std::uint64_t> retry_after_seconds(std::string_view header);

}  // namespace tessary::auth::wire
