/*
 * Turns the raw bytes of a browser's request into a verdict and builds the bytes sent back. Pieces
 * gather in a HeadReader until the head is complete; parse_request then takes the request line,
 * lets libcurl split the target, and checks path, Host and state in that order before it looks at
 * an error or a code. Replies go the other way: render_page fills a template and answer_bytes puts
 * the headers before it. The reader's buffer is the only state kept between calls.
 */
#include "auth/loopback_request.h"

#include <curl/curl.h>

#include <memory>

#include "core/ascii.h"
#include "core/utf8.h"

namespace tessary::auth::loopback {

namespace {

constexpr std::string_view kEmptyLine = "\r\n\r\n";

// Gives -1 for a character that is no hex digit, which form_unescape tests before it combines two
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding as browsers do it: "+" is a space, a "%" not followed by two
// hex digits stays as it is.
std::string form_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign; skipping both digits keeps it from being read
      // again as a space.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Repaired only after all escapes are decoded, since one character may span several: "%C3%A9" is
  // valid UTF-8 only as a pair.
  return utf8::decode_lossy(out);
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Texts handed out by curl_url_get belong to the caller and must go back through curl_free.
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

// The path and query of "http://127.0.0.1" + target, or none when that is
// not a URL.
struct Target {
  std::string path;
  std::string query;
};
std::optional<Target> read_target(std::string_view target) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return std::nullopt;
  std::string whole = "http://127.0.0.1" + std::string(target);
  // c_str() would end at an embedded NUL, so libcurl would judge a shorter target than the one
  // received.
  if (whole.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // The target must not move the host: "http://127.0.0.1" + "@evil" and the
  // like are no request for this listener.
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, TextFree> host_text(host);
  if (std::string_view(host) != "127.0.0.1") return std::nullopt;
  Target out;
  char* path = nullptr;
  if (curl_url_get(url.get(), CURLUPART_PATH, &path, 0) != CURLUE_OK) return std::nullopt;
  std::unique_ptr<char, TextFree> path_text(path);
  out.path = path;
  char* query = nullptr;
  // Without a decoding flag the escapes stay in the query, so a "%26" inside a value is not taken
  // for a separator when query_value splits at "&". A target with no query is no failure: the text
  // stays null and out.query empty.
  CURLUcode got = curl_url_get(url.get(), CURLUPART_QUERY, &query, 0);
  std::unique_ptr<char, TextFree> query_text(query);
  if (got == CURLUE_OK && query != nullptr) out.query = query;
  return out;
}

// Whether the head's one Host names this listener: "127.0.0.1:<port>" or
// "localhost:<port>", without regard to case. A page that reached the
// listener under a name of its own (DNS rebinding) sends its own name here.
bool names_this_listener(std::string_view head, std::uint16_t port) {
  const std::string by_address = "127.0.0.1:" + std::to_string(port);
  const std::string by_name = "localhost:" + std::to_string(port);
  int hosts = 0;
  bool matches = false;
  bool last_was_host = false;
  // Starting at the first newline skips the request line.
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos) {
    std::size_t end = head.find('\n', at + 1);
    std::string_view line =
        head.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    // Advanced before any continue below, so that folded and unrelated lines also move the loop
    // on.
    at = end;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The headers end here; bytes after the empty line may be in the buffer and must not count as
    // a Host.
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // A folded line would carry on the Host before it.
      if (last_was_host) return false;
      continue;
    }
    std::size_t colon = line.find(':');
    last_was_host =
        colon != std::string_view::npos && equal_ignoring_ascii_case(line.substr(0, colon), "host");
    if (!last_was_host) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    ++hosts;
    matches = equal_ignoring_ascii_case(value, by_address) || equal_ignoring_ascii_case(value, by_name);
  }
  // A later Host overwrites the match of an earlier one, so the count is what rejects repeats,
  // even when both name this listener.
  return hosts == 1 && matches;
}

}  // namespace

HeadReader::Step HeadReader::add(std::string_view piece) {
  if (piece.empty()) return Step::Invalid;
  // Checked before appending, so the buffer never exceeds the cap; a head of exactly kHeadCap
  // bytes still passes.
  if (buffer_.size() + piece.size() > kHeadCap) return Step::Invalid;
  // Only the new bytes and the three before them can complete the empty line.
  std::size_t from = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
  buffer_.append(piece);
  if (buffer_.find(kEmptyLine, from) == std::string::npos) return Step::More;
  // Validity waits for the empty line because a piece may end in the middle of a multi-byte
  // character.
  return utf8::is_valid(buffer_) ? Step::Done : Step::Invalid;
}

std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  // For "a=1&b=2" (7 bytes) start goes 0, 4, 8 and the loop ends; a trailing "&" leaves one empty
  // pair, which is skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t equals = pair.find('=');
      std::string_view key = pair.substr(0, equals);
      std::string_view value =
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
      // Names are compared after decoding. A name without "=" counts as present with an empty
      // value, which differs from none.
      if (form_unescape(key) == name) return form_unescape(value);
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool same_state(std::string_view expected, std::string_view returned) {
  if (expected.size() != returned.size()) return false;
  // volatile keeps the compiler from ending the loop at the first difference; texts of unequal
  // length have already returned.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    differ = differ | static_cast<unsigned char>(expected[i] ^ returned[i]);
  return differ == 0;
}

Verdict parse_request(std::string_view head, std::string_view expected_state, std::uint16_t port) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return NotFound{};
  std::string_view method = line.substr(0, space);
  std::string_view rest = line.substr(space + 1);
  std::string_view target = rest.substr(0, rest.find(' '));
  if (method != "GET") return NotFound{};
  std::optional<Target> url = read_target(target);
  if (!url || url->path != "/callback") return NotFound{};
  // Checked after the path, so a stray request such as "/favicon.ico" is not found whatever its
  // Host.
  if (!names_this_listener(head, port)) return BadRequest{};
  std::optional<std::string> state = query_value(url->query, "state");
  if (!state || !same_state(expected_state, *state)) return BadRequest{};
  // Reached only with a matching state. The presence of "error" is enough, even with an empty
  // value, and it wins over a code.
  if (query_value(url->query, "error")) return Callback{Callback::Kind::Refusal, {}};
  std::optional<std::string> code = query_value(url->query, "code");
  if (!code || code->empty()) return BadRequest{};
  return Callback{Callback::Kind::Code, std::move(*code)};
}

namespace {

struct PageTexts {
  std::string_view message;
  std::string_view step;
  std::string_view state;
};

constexpr std::string_view kStep = R"(<p class="step">Start again from the Tessary app.</p>)";

PageTexts texts_for(PageOutcome outcome) {
  switch (outcome) {
    case PageOutcome::SignedIn:
      // The empty step makes the "{{step}}" marker vanish from the page.
      return {"You're signed in to Tessary.", "", "done"};
    case PageOutcome::Cancelled:
      return {"Sign-in was cancelled.", kStep, "off"};
    case PageOutcome::Failed:
      return {"Sign-in failed.", kStep, "needsYou"};
    case PageOutcome::SignedOut:
      return {"You were signed out.", kStep, "needsYou"};
    case PageOutcome::Unreachable:
      return {"Couldn't reach Tessary.", kStep, "needsYou"};
  }
  // Reached only by a value outside the enumerators, which is shown as a failure.
  return {"Sign-in failed.", kStep, "needsYou"};
}

// The search resumes after the marker in the source text, so inserted text is not searched again.
// The marker must not be empty, or the position would never advance.
std::string replace_all(std::string text, std::string_view marker, std::string_view by) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(marker, at)) != std::string::npos; at = found + marker.size())
    out.append(text, at, found - at).append(by);
  out.append(text, at);
  return out;
}

}  // namespace

std::string render_page(std::string_view page_template, PageOutcome outcome) {
  PageTexts texts = texts_for(outcome);
  // Texts go in unescaped, and later passes also search what earlier ones inserted, so they must
  // stay fixed texts without markers.
  std::string page = replace_all(std::string(page_template), "{{message}}", texts.message);
  page = replace_all(std::move(page), "{{step}}", texts.step);
  return replace_all(std::move(page), "{{state}}", texts.state);
}

std::string answer_bytes(std::string_view status, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 400);
  out.append("HTTP/1.1 ").append(status).append("\r\n");
  out.append("Content-Type: text/html; charset=utf-8\r\n");
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  out.append("Cache-Control: no-store\r\n");
  // Blocks scripts and outside resources; a template can use only inline styles and data: images
  // and fonts.
  out.append(
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src "
      "data:; "
      "frame-ancestors 'none'\r\n");
  out.append("Referrer-Policy: no-referrer\r\n");
  out.append("X-Content-Type-Options: nosniff\r\n");
  out.append("Connection: close\r\n\r\n");
  out.append(body);
  return out;
}

}  // namespace tessary::auth::loopback
