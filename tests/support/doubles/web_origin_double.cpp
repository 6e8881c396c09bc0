/*
 * Plays both ends of a browser sign-in: WebOriginDouble serves the page and its two buttons, and
 * follow_sign_in() acts as the browser. Loading the page stores the checked request in pending_
 * under a random ID that both forms carry. Pressing a button takes the entry out again and
 * redirects to the stored URI, on approval with a code from the shared Issuer. mutex_ guards
 * pending_ and the switch that skips the page.
 */
#include "support/doubles/web_origin_double.h"

#include <curl/curl.h>
#include <httplib.h>
#include <sodium.h>

#include <array>

#include "auth/wire.h"

namespace tessary::test {

namespace {

constexpr std::string_view kPrefix = "http://127.0.0.1:";

// The first pair wins when a name is repeated. A missing name gives an empty string, so callers
// treat missing and empty alike.
std::string first_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                        std::string_view name) {
  for (const auto& [key, value] : pairs)
    if (key == name) return value;
  return {};
}

// A target without '?' is decoded as an empty query rather than failing; an empty optional means
// the text could not be decoded.
std::optional<std::vector<std::pair<std::string, std::string>>> query_of(const std::string& target) {
  std::size_t q = target.find('?');
  return auth::wire::form_decode(q == std::string::npos ? std::string_view()
                                                        : std::string_view(target).substr(q + 1));
}

bool is_base64url(const std::string& text, std::size_t length) {
  return text.size() == length &&
         text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string::npos;
}

// Title and body go in unescaped, so callers must pass text that is already valid HTML; here that
// is fixed text and IDs made of hex digits.
std::string html_page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>body{font-family:system-ui,sans-serif;max-width:28rem;margin:4rem auto}"
         "form{display:inline}button{font:inherit;padding:.5rem 1rem;margin-right:.5rem}</style></head>"
         "<body><main><h1>" +
         title + "</h1>" + body + "</main></body></html>\n";
}

Reply html(int status, std::string body) {
  return Reply{.status = status, .body = std::move(body), .content_type = "text/html; charset=utf-8"};
}

std::string random_id() {
  std::array<unsigned char, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // sodium_bin2hex also writes a closing NUL: 16 bytes need 32 digits plus one, and pop_back()
  // then drops the NUL.
  std::string hex(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

}  // namespace

bool is_loopback_callback(const std::string& uri) {
  if (!uri.starts_with(kPrefix)) return false;
  std::string_view rest = std::string_view(uri).substr(kPrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.substr(slash) != "/callback") return false;
  std::string_view port = rest.substr(0, slash);
  // Digits only, so something like "80@other" cannot move the host elsewhere. At most five digits
  // keeps stoi in range, and the last check then turns away values such as 70000.
  if (port.empty() || port.size() > 5 || port[0] == '0' ||
      port.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  return std::stoi(std::string(port)) <= 65535;
}

WebOriginDouble::WebOriginDouble(std::shared_ptr<Issuer> issuer, int port)
    : HttpDouble(std::nullopt, port), issuer_(std::move(issuer)) {
  set_behaviour([this](const Received& r) { return answer(r); });
}

// Affects pages loaded from now on; one already shown still waits for its button.
void WebOriginDouble::set_approve_at_once(bool at_once) {
  std::lock_guard lock(mutex_);
  at_once_ = at_once;
}

// Called both with and without mutex_ held, so it must not lock it. The state goes back on
// approval and on cancelling alike, so the program can match the answer to its request.
Reply WebOriginDouble::send_back(const Pending& pending, bool approved) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (approved)
    pairs.emplace_back("code", issuer_->issue_code(kMemberUid, pending.code_challenge, pending.redirect_uri));
  else
    pairs.emplace_back("error", "access_denied");
  pairs.emplace_back("state", pending.state);
  // 303 makes the browser follow with a GET even after the form's POST. A plain "?" is enough
  // because is_loopback_callback() let through no URI with a query.
  return Reply{.status = 303,
               .content_type = "text/plain",
               .headers = {{"Location", pending.redirect_uri + "?" + auth::wire::form_encode(pairs)}}};
}

std::optional<Reply> WebOriginDouble::answer(const Received& r) {
  if (r.method == "GET" && r.path == "/desktop/sign-in") {
    auto query = query_of(r.target);
    Pending pending;
    if (query) {
      pending.redirect_uri = first_value(*query, "redirect_uri");
      pending.state = first_value(*query, "state");
      pending.code_challenge = first_value(*query, "code_challenge");
    }
    // A sign-in link that would send the browser anywhere but the desktop
    // program's own listener is refused, whatever else it carries.
    if (!query || !is_loopback_callback(pending.redirect_uri) || pending.state.empty() ||
        !is_base64url(pending.code_challenge, 43) || first_value(*query, "code_challenge_method") != "S256")
      return html(400, html_page("This sign-in link is not valid",
                                 "<p>Start the sign-in again from Tessary desktop.</p>"));
    std::lock_guard lock(mutex_);
    if (at_once_) return send_back(pending, true);
    std::string id = random_id();
    // Stored on the server side, so the form carries just the ID and cannot alter the redirect URI
    // or challenge that were checked.
    pending_[id] = pending;
    std::string field = "<input type=\"hidden\" name=\"request\" value=\"" + id + "\">";
    return html(200, html_page("Sign in to Tessary desktop",
                               "<p>This local test page signs you in without a password.</p>"
                               "<form method=\"post\" action=\"/desktop/sign-in/approve\">" +
                                   field +
                                   "<button type=\"submit\">Sign in as Test Member</button></form>"
                                   "<form method=\"post\" action=\"/desktop/sign-in/cancel\">" +
                                   field + "<button type=\"submit\">Cancel</button></form>"));
  }
  if (r.method == "POST" && (r.path == "/desktop/sign-in/approve" || r.path == "/desktop/sign-in/cancel")) {
    auto form = auth::wire::form_decode(r.body);
    std::optional<Pending> pending;
    {
      // Finding and erasing under one lock makes each ID good for a single press: if both buttons
      // are pressed, the second finds nothing and gets the 400 page. A form without the field
      // looks up an empty ID, which matches no entry.
      std::lock_guard lock(mutex_);
      auto it = form ? pending_.find(first_value(*form, "request")) : pending_.end();
      if (it != pending_.end()) {
        pending = it->second;
        pending_.erase(it);
      }
    }
    if (!pending)
      return html(400, html_page("This sign-in has already ended",
                                 "<p>Start the sign-in again from Tessary desktop.</p>"));
    // The path was already limited to the two buttons, so anything but approve is a cancel.
    return send_back(*pending, r.path.ends_with("/approve"));
  }
  return std::nullopt;
}

FollowedSignIn follow_sign_in(const std::string& url, SignInChoice choice) {
  // The URL is parsed only for its host and port; the path and query are cut from the original
  // text, so they reach the origin exactly as the program wrote them.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* origin_part = nullptr;
  char* port_part = nullptr;
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, such as 80 for http.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &origin_part, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PORT, &port_part, CURLU_DEFAULT_PORT) != CURLUE_OK)
    return {std::nullopt, "not a URL: " + url};
  // Copied into strings first, because curl allocated both parts and they are freed right after.
  std::string host = origin_part, port = port_part;
  curl_free(origin_part);
  curl_free(port_part);
  std::string scheme_host = url.substr(0, url.find("//") + 2) + host + ":" + port;
  std::string target = url.substr(url.find('/', url.find("//") + 2));

  httplib::Client client(scheme_host);
  // The redirect is the result to hand back. Following it would call the program's listener from
  // here instead of leaving that to the caller.
  client.set_follow_location(false);
  auto page = client.Get(target);
  if (!page) return {std::nullopt, "the sign-in page did not load: " + httplib::to_string(page.error())};
  // An origin that approves at once redirects straight away, so there is no button to press and
  // choice has no effect.
  if (page->status == 302 || page->status == 303) return {page->get_header_value("Location"), {}};
  if (page->status != 200) return {std::nullopt, "the sign-in page answered " + std::to_string(page->status)};
  const std::string marker = "name=\"request\" value=\"";
  std::size_t at = page->body.find(marker);
  if (at == std::string::npos) return {std::nullopt, "the sign-in page has no form"};
  // Moves past the marker to the ID's first character; the ID then runs to the closing quote. Both
  // forms carry the same ID, so the first match serves either choice.
  at += marker.size();
  std::string request = page->body.substr(at, page->body.find('"', at) - at);
  // The ID is hex digits, so it needs no form encoding.
  auto pressed =
      client.Post(choice == SignInChoice::Approve ? "/desktop/sign-in/approve" : "/desktop/sign-in/cancel",
                  "request=" + request, "application/x-www-form-urlencoded");
  if (!pressed)
    return {std::nullopt, "the button's form did not send: " + httplib::to_string(pressed.error())};
  // Both buttons answer 303 on success; a sign-in already ended answers 400 and is reported as an
  // error.
  if (pressed->status != 303)
    return {std::nullopt, "the button's form answered " + std::to_string(pressed->status)};
  return {pressed->get_header_value("Location"), {}};
}

}  // namespace tessary::test
