// The loopback listener's reading of request heads and its answers, without
// a socket.

#include "auth/loopback_request.h"

#include <gtest/gtest.h>

#include <string>

#include "auth/loopback.h"

namespace tessary::auth::loopback {
namespace {

// The tests cut this at 42 characters to build a state that differs only in its last one, so a
// change of length must be carried into those cuts.
const std::string kState(43, 's');

// Must stay equal to the port spelled out in get() and in the Host rows below. A difference would
// turn the expected callbacks into BadRequest.
constexpr std::uint16_t kPort = 49152;

// Builds a complete head, empty line included, whose Host is one the parser takes, so a row using
// it is decided by its target alone.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:49152\r\n\r\n";
}

TEST(ParseRequestTest, VerdictsFollowTheRules) {
  // Shares the first 42 of 43 characters with the real state, so a comparison that stopped short
  // of the end would let it through.
  const std::string last_differs = kState.substr(0, 42) + "t";
  struct Case {
    std::string head;
    Verdict verdict;
  };
  const Callback refusal{Callback::Kind::Refusal, {}};
  // Method and path are judged first: the POST and HEAD rows carry no Host at all and still give
  // NotFound, not BadRequest. After that the first state in the query counts, so a wrong second
  // one does no harm but a wrong first one refuses. Any error parameter, even without a value,
  // wins over a code, while an empty code is a BadRequest. Values are decoded as form data: in
  // "a%2Bb+c" the %2B becomes a plus and the bare plus a space, giving "a+b c".
  const Case cases[] = {
      {get("/callback?state=" + kState + "&code=abc"), Callback{Callback::Kind::Code, "abc"}},
      {get("/callback?code=a%2Bb+c&state=" + kState), Callback{Callback::Kind::Code, "a+b c"}},
      {get("/favicon.ico"), NotFound{}},
      {"POST /callback?state=" + kState + "&code=a HTTP/1.1\r\n\r\n", NotFound{}},
      {"HEAD /callback?state=" + kState + "&code=a HTTP/1.1\r\n\r\n", NotFound{}},
      {"GET\r\n\r\n", NotFound{}},
      {get("/callback/?state=" + kState + "&code=a"), NotFound{}},
      {get("@evil.example/callback?state=" + kState + "&code=a"), NotFound{}},
      {get("/callback?code=a"), BadRequest{}},
      {get("/callback?state=short&code=a"), BadRequest{}},
      {get("/callback?state=" + last_differs + "&code=a"), BadRequest{}},
      {get("/callback?state=" + kState + "&state=other&code=a"), Callback{Callback::Kind::Code, "a"}},
      {get("/callback?state=other&state=" + kState + "&code=a"), BadRequest{}},
      {get("/callback?state=" + kState + "&error=access_denied&code=a"), refusal},
      {get("/callback?state=" + kState + "&error"), refusal},
      {get("/callback?state=" + kState + "&error="), refusal},
      {get("/callback?state=" + kState + "&code="), BadRequest{}},
      {get("/callback?state=" + kState), BadRequest{}},
      {get("/callback?state=" + kState + "&code=a#frag"), Callback{Callback::Kind::Code, "a"}},
      // A bare LF ends the request line too; the version is not looked at.
      {"GET /callback?state=" + kState + "&code=z SPDY/9\nHost: 127.0.0.1:49152\n\n",
       Callback{Callback::Kind::Code, "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    // Comparing whole verdicts checks the decoded code along with the kind of callback.
    EXPECT_EQ(parse_request(c.head, kState, kPort), c.verdict);
  }
}

TEST(ParseRequestTest, OnlyTheListenersOwnHostIsTaken) {
  // The right state and code: only the Host decides.
  const std::string line = "GET /callback?state=" + kState + "&code=c HTTP/1.1\r\n";
  const Verdict taken = Callback{Callback::Kind::Code, "c"};
  struct Case {
    std::string headers;
    Verdict verdict;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:49152\r\n", taken},
      {"Host: localhost:49152\r\n", taken},
      {"host:LOCALHOST:49152 \r\n", taken},
      {"Accept: */*\r\nHOST:\t127.0.0.1:49152\r\nX: y\r\n", taken},
      {"", BadRequest{}},
      {"Host: evil.example:49152\r\n", BadRequest{}},
      {"Host: 127.0.0.1\r\n", BadRequest{}},
      {"Host: 127.0.0.1:49153\r\n", BadRequest{}},
      {"Host: localhost.evil.example:49152\r\n", BadRequest{}},
      {"Host: 127.0.0.1:49152\r\nHost: 127.0.0.1:49152\r\n", BadRequest{}},
      {"Host: 127.0.0.1:49152\r\nHost: evil.example:49152\r\n", BadRequest{}},
      {"Host: 127.0.0.1:49152\r\n evil.example\r\n", BadRequest{}},
      {"X-Host: 127.0.0.1:49152\r\n", BadRequest{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    // The rows end their own header lines, so the added CRLF is the empty line that closes the
    // head. The row with no headers becomes a request without a Host.
    EXPECT_EQ(parse_request(line + c.headers + "\r\n", kState, kPort), c.verdict);
  }
  // Stray paths stay not found, whatever their Host.
  EXPECT_EQ(parse_request("GET /favicon.ico HTTP/1.1\r\nHost: evil.example\r\n\r\n", kState, kPort),
            Verdict(NotFound{}));
}

// Names are decoded before they are compared, so "%61" matches "a".
TEST(LoopbackQueryTest, FirstPairOfTheNameDecodedAsAForm) {
  EXPECT_EQ(query_value("a=1&a=2", "a"), "1");
  // "%zz" is no valid escape and stays as written, the plus becomes a space and "%41" an A.
  EXPECT_EQ(query_value("x=1&%61=%zz+%41", "a"), "%zz A");
  // A name without "=" is present with an empty value, which callers can tell from a missing name,
  // given as nullopt.
  EXPECT_EQ(query_value("a", "a"), "");
  EXPECT_EQ(query_value("&&b=2", "a"), std::nullopt);
  // The decoded byte FF is not UTF-8, so U+FFFD, three bytes long, takes its place.
  EXPECT_EQ(query_value("a=%FF", "a"), "\xEF\xBF\xBD");
}

// Covers a difference in length and one in the last character only. Two empty texts count as
// equal.
TEST(SameStateTest, EqualOnlyForEqualTexts) {
  EXPECT_TRUE(same_state(kState, kState));
  EXPECT_FALSE(same_state(kState, kState.substr(1)));
  EXPECT_FALSE(same_state(kState, kState.substr(0, 42) + "t"));
  EXPECT_FALSE(same_state("", "a"));
  EXPECT_TRUE(same_state("", ""));
}

TEST(HeadReaderTest, TheCapCountsEveryByteBeforeTheEmptyLine) {
  auto feed = [](std::size_t total) {
    // The fixed parts take 23 bytes: 16 for the request line with its CRLF, 3 for "X: " and 4 for
    // the ending. A total of 16384 thus needs 16361 filler bytes, and a total below 23 would wrap
    // around.
    std::string head = "GET / HTTP/1.1\r\nX: " + std::string(total - 23, 'x') + "\r\n\r\n";
    EXPECT_EQ(head.size(), total);
    HeadReader reader;
    HeadReader::Step step = HeadReader::Step::More;
    // Feeds the head in pieces as a socket would and stops at the first step other than More, so
    // the reader is given nothing after its verdict.
    for (std::size_t at = 0; at < head.size() && step == HeadReader::Step::More; at += kReadPiece)
      step = reader.add(std::string_view(head).substr(at, kReadPiece));
    return step;
  };
  EXPECT_EQ(feed(16384), HeadReader::Step::Done);
  EXPECT_EQ(feed(16385), HeadReader::Step::Invalid);
}

TEST(HeadReaderTest, EndsAtTheEmptyLineEvenAcrossPiecesAndChecksUtf8) {
  HeadReader split;
  // The ending is split before its last byte, so the reader has to look for it across pieces and
  // not only within the newest one.
  EXPECT_EQ(split.add("GET / HTTP/1.1\r\n\r"), HeadReader::Step::More);
  EXPECT_EQ(split.add("\nbody"), HeadReader::Step::Done);
  // Bytes that arrive in the same piece after the empty line stay in head().
  EXPECT_EQ(split.head(), "GET / HTTP/1.1\r\n\r\nbody");

  HeadReader bad;
  EXPECT_EQ(bad.add("GET /\xff HTTP/1.1\r\n\r\n"), HeadReader::Step::Invalid);
  HeadReader after;
  // The UTF-8 check covers what follows the empty line too: a complete head does not save the
  // request.
  EXPECT_EQ(after.add("GET / HTTP/1.1\r\n\r\n\xff"), HeadReader::Step::Invalid);
  HeadReader closed;
  EXPECT_EQ(closed.add("GET /"), HeadReader::Step::More);
  // An empty piece before the head is complete ends the reading with Invalid instead of asking for
  // more.
  EXPECT_EQ(closed.add(""), HeadReader::Step::Invalid);
}

TEST(RenderPageTest, ReplacesEveryMarkerByTheOutcomesTexts) {
  const std::string page_template =
      "<title>{{message}}</title><h1>{{message}}</h1>{{step}}<svg data-state=\"{{state}}\">";
  // A successful sign-in has no next step, so {{step}} leaves nothing behind, not even an empty
  // paragraph.
  EXPECT_EQ(render_page(page_template, PageOutcome::SignedIn),
            "<title>You're signed in to Tessary.</title><h1>You're signed in to Tessary.</h1><svg "
            "data-state=\"done\">");
  EXPECT_EQ(render_page(page_template, PageOutcome::Cancelled),
            "<title>Sign-in was cancelled.</title><h1>Sign-in was cancelled.</h1><p class=\"step\">Start "
            "again from "
            "the Tessary app.</p><svg data-state=\"off\">");
  struct Case {
    PageOutcome outcome;
    const char* message;
    const char* state;
  };
  const Case cases[] = {{PageOutcome::Failed, "Sign-in failed.", "needsYou"},
                        {PageOutcome::SignedOut, "You were signed out.", "needsYou"},
                        {PageOutcome::Unreachable, "Couldn't reach Tessary.", "needsYou"}};
  for (const Case& c : cases) {
    std::string page = render_page(page_template, c.outcome);
    // Only the heading and the state are looked for, so these three outcomes' step texts may
    // change without breaking the test.
    EXPECT_NE(page.find(std::string("<h1>") + c.message + "</h1>"), std::string::npos) << page;
    EXPECT_NE(page.find(std::string("data-state=\"") + c.state + "\""), std::string::npos) << page;
  }
}

TEST(RenderPageTest, TheBuiltInPageHasItsMarkersFilledAndItsAssetsInline) {
  // The answer's Content-Security-Policy lets images and fonts load from data: URIs only, so an
  // asset left as a link would not show in the browser.
  std::string page = render_page(PageOutcome::Failed);
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_EQ(page.find("{{"), std::string::npos);
  EXPECT_EQ(page.find("@@"), std::string::npos);
  EXPECT_NE(page.find("<title>Sign-in failed.</title>"), std::string::npos);
  EXPECT_NE(page.find("data:font/woff2;base64,d09GMg"), std::string::npos);  // "wOF2"
  EXPECT_NE(page.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_NE(page.find("data:image/svg+xml;base64,"), std::string::npos);
  EXPECT_EQ(page.find("Segoe"), std::string::npos);
}

TEST(AnswerBytesTest, HeadersInOrderThenTheBody) {
  // The whole answer is compared, so adding, dropping or reordering a header fails here. An empty
  // body still gets its Content-Length.
  EXPECT_EQ(answer_bytes("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 0\r\n"
            "Cache-Control: no-store\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src "
            "data:; "
            "frame-ancestors 'none'\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Connection: close\r\n\r\n");
  // Content-Length counts bytes, not characters: "h" is one byte and the accented letter two,
  // which makes 3.
  EXPECT_TRUE(answer_bytes("200 OK", "h\xc3\xa9")
                  .ends_with("Content-Length: 3\r\n"
                             "Cache-Control: no-store\r\n"
                             "Content-Security-Policy: default-src 'none'; style-src "
                             "'unsafe-inline'; img-src data:; font-src data:; "
                             "frame-ancestors 'none'\r\n"
                             "Referrer-Policy: no-referrer\r\n"
                             "X-Content-Type-Options: nosniff\r\n"
                             "Connection: close\r\n\r\nh\xc3\xa9"));
}

}  // namespace
}  // namespace tessary::auth::loopback
