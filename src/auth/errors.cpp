/*
 * Turns failures into text for log lines. The debug forms of the three error types name the kind
 * and pass free text through one quoting function, so a line break or control character in a
 * message cannot split or alter a log line. Statuses get their standard phrase from a fixed table.
 */
#include "auth/errors.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tessary::auth {

namespace {

// The size is written out, so a new entry needs it raised. The last entry is a filler with an
// empty phrase, which the lookup skips.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 63> kReasons = {{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {0, ""},
}};

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass the control character
    // test below.
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        // Inside the switch this continues the loop over the text, so an escaped character skips
        // the tests below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the C1 controls, in their UTF-8 form.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      // The second byte is already written as part of the escape.
      ++i;
    } else {
      // Other bytes pass unchanged, so longer UTF-8 sequences stay whole.
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
  return out;
}

std::string status_text(std::uint16_t status) {
  // Status 0 matches the filler but has no phrase, so it too ends as an unknown status code.
  for (const auto& [code, phrase] : kReasons)
    if (code == status && !phrase.empty()) return fmt::format("{} {}", status, phrase);
  return fmt::format("{} <unknown status code>", status);
}

std::string ApiError::debug() const {
  if (kind == Kind::Unreachable) return fmt::format("Unreachable({})", auth::quoted(text));
  // Doubled braces print as single ones; an empty code shows as "".
  return fmt::format("Refused {{ status: {}, code: {} }}", status, auth::quoted(code));
}

std::string CallError::debug() const {
  switch (kind) {
    case Kind::SignedOut:
      return "SignedOut";
    case Kind::Ended:
      return "Ended";
    case Kind::Unreachable:
      return fmt::format("Unreachable({})", auth::quoted(text));
    case Kind::Refused:
      return fmt::format("Refused({})", auth::quoted(text));
    case Kind::Api:
      return fmt::format("Api({})", api.debug());
  }
  // Reached only if the kind holds a value outside the enum, since each named kind returns above.
  return "SignedOut";
}

std::string ProviderError::debug() const {
  switch (kind) {
    case Kind::Ended:
      return fmt::format("Ended({})", auth::quoted(text));
    case Kind::Refused:
      return fmt::format("Refused({})", auth::quoted(text));
    case Kind::Unreachable:
      return fmt::format("Unreachable({})", auth::quoted(text));
  }
  return {};
}

}  // namespace tessary::auth
