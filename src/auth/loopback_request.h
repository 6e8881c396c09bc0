#pragma once
// What the sign-in's loopback listener makes of the bytes a browser sends it,
// and the bytes it answers with: the request head gathered piece by piece,
// the verdict on a head, and the answers. Pure functions over bytes, so that
// every rule is tried without a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::auth::loopback {

// A head is read in pieces of at most this many bytes, and may hold at most
// kHeadCap bytes in all.
inline constexpr std::size_t kReadPiece = 2048;
inline constexpr std::size_t kHeadCap = 16384;

// Gathers a request head from the pieces read off a connection.
class HeadReader {
 public:
  enum class Step {
    More,     // no empty line yet
    Done,     // head() holds the head
    Invalid,  // closed early, too long, or not UTF-8: drop without an answer
  };
  // One read's bytes; an empty piece is the peer closing its side.
  Step add(std::string_view piece);
  const std::string& head() const { return buffer_; }

 private:
  std::string buffer_;
};

// What the browser's callback carried once its state matched.
struct Callback {
  enum class Kind { Code, Refusal };
  Kind kind = Kind::Refusal;
  std::string code;  // Code: not empty
  bool operator==(const Callback&) const = default;
};
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
struct BadRequest {
  bool operator==(const BadRequest&) const = default;
};
using Verdict = std::variant<Callback, NotFound, BadRequest>;

// The verdict on a head: a GET of /callback whose one Host is
// "127.0.0.1:<port>" or "localhost:<port>" (any case) and whose first "state"
// equals the expected one gives a Callback ("error" present: a refusal; else
// a non-empty "code"); another Host, or a wrong or missing state or code, a
// bad request; anything else, not found.
Verdict parse_request(std::string_view head, std::string_view expected_state, std::uint16_t port);

// The first value of that name in a query read as HTML form pairs (escapes
// decoded, "+" a space, invalid UTF-8 replaced), or none.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// Equal texts, compared in a time that does not depend on where they differ.
bool same_state(std::string_view expected, std::string_view returned);

// Which texts the callback page shows.
enum class PageOutcome : std::uint8_t {
  SignedIn = 0,
  Cancelled = 1,
  Failed = 2,
  SignedOut = 3,
  Unreachable = 4
};

// The page for the outcome from a template: every "{{message}}", then every
// "{{step}}", then every "{{state}}" replaced by the outcome's fixed texts.
std::string render_page(std::string_view page_template, PageOutcome outcome);

// The whole answer: "HTTP/1.1 " + status, the seven headers, an empty line,
// the body.
std::string answer_bytes(std::string_view status, std::string_view body);

}  // namespace tessary::auth::loopback
