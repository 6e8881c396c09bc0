// The addon's downloads as set-up makes them, against the downloads base's
// double over TLS: what is asked for, byte for byte, and every way a fetch
// fails.

#include "addon/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/downloads_base.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "support/doubles/downloads_double.h"
#include "support/doubles/full_listener.h"
#include "support/doubles/test_ca.h"

namespace tessary::addon::fetch_cases {
namespace {

using namespace std::chrono_literals;
using test::DownloadsDouble;
using test::Reply;

// Made on first use and then shared by the whole test program, so the certificate the double shows
// and the CA given to the client come from the same identity.
const test::TlsIdentity& identity() {
  static const test::TlsIdentity made = test::make_test_identity();
  return made;
}

// Short phases so that a stall fails in a second; the connection's limit is
// larger, so a phase's own message shows which limit ended a fetch.
FetchOptions short_times() {
  return FetchOptions{.connect = 5s, .head = 1s, .body = 1s, .ca_pem = identity().ca_pem};
}

// Ownership passes to the caller. Where a test uses the result within one expression, the object
// lives until that expression ends, which is long enough for the fetch.
std::unique_ptr<Downloads> downloads_at(const std::string& base, FetchOptions options = short_times()) {
  auto made = make_downloads(base, std::move(options));
  EXPECT_TRUE(made) << made.error();
  return std::move(*made);
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(FetchTest, AsksForEachObjectByItsExactRawTarget) {
  DownloadsDouble base(identity());
  // The plus sign and the space both need encoding in the target, as %2B and %20; a bare plus may
  // be read as a space.
  const std::string tag = "1.0+beta 2";
  std::string archive;
  // The archive holds each byte value from 0 to 255 once, so a body handled as text anywhere on
  // its way would no longer match its checksum.
  for (int i = 0; i < 256; ++i) archive += static_cast<char>(i);
  base.put("downloads/addon/releases.json", R"({"releases": [{"tag": "1.0+beta 2", "prerelease": true}]})");
  base.put("downloads/addon/1.0+beta 2/TessaryKeepmark-1.0+beta 2-sempral.zip", archive);
  // The asterisk before the name is the binary mark of checksum lists, and the line ends in CRLF;
  // the check has to accept both.
  base.put("downloads/addon/1.0+beta 2/SHA256SUMS",
           platform::sha256_hex(archive) + " *TessaryKeepmark-1.0+beta 2-sempral.zip\r\n");
  auto downloads = downloads_at(base.base());

  auto index = fetch_index(*downloads);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->releases, (std::vector<Release>{{tag, true}}));
  auto verified = fetch_verified_archive(*downloads, tag);
  ASSERT_TRUE(verified) << verified.error().error;
  EXPECT_EQ(text_of(*verified), archive);

  const std::string prefix = "/v0/b/tessary-test.appspot.com/o/";
  // The object's name is a single path segment after "/o/", so the slashes inside it are sent as
  // %2F.
  const std::vector<std::string> expected = {
      prefix + "downloads%2Faddon%2Freleases.json?alt=media",
      prefix + "downloads%2Faddon%2F1.0%2Bbeta%202%2FTessaryKeepmark-1.0%2Bbeta%202-sempral.zip?alt=media",
      prefix + "downloads%2Faddon%2F1.0%2Bbeta%202%2FSHA256SUMS?alt=media",
  };
  std::vector<std::string> asked;
  for (const auto& received : base.received()) {
    EXPECT_EQ(received.method, "GET");
    asked.push_back(received.target);
  }
  // Comparing the whole list also fixes the order, index, archive, checksums, and rules out any
  // further request.
  EXPECT_EQ(asked, expected);
}

TEST(FetchTest, ABodyOfExactlyTheCapIsTaken) {
  DownloadsDouble base(identity());
  // The cap itself is still allowed; the next test sends one byte more and is refused. The filler
  // need not be JSON, because fetch returns the body without reading it as a list.
  base.put("downloads/addon/releases.json", std::string(kReleasesListCap, 'x'));
  auto body = downloads_at(base.base())->fetch(kReleasesListPath, kReleasesListCap);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), kReleasesListCap);
}

TEST(FetchTest, EveryAnswerButAWholeStatus200IsAnError) {
  const std::string list(kReleasesListPath);
  struct Case {
    const char* name;
    Reply reply;
    const char* error;  // a part of the error text
    // Lets the double's stall go before the fetch starts, so that the fetch ends on the body's
    // size and not on the time limit.
    bool release = false;
  };
  // A failure status with a readable list as its body: taking any status but
  // 200 would read it as the list.
  const std::vector<Case> cases = {
      {"not found", Reply{.status = 404, .body = R"({"releases": []})"}, "status 404"},
      {"unavailable", Reply{.status = 503, .body = R"({"releases": []})"}, "status 503"},
      // Pointing at an object that exists: following it would succeed.
      {"moved",
       Reply{.status = 302,
             .body = R"({"releases": []})",
             .headers = {{"Location", "/v0/b/tessary-test.appspot.com/o/elsewhere?alt=media"}}},
       "status 302"},
      {"no content", Reply{.status = 204}, "status 204"},
      {"no head", Reply{.body = "{}", .delay = 30s}, "no answer came within 1 s of sending the request"},
      {"body stalls", Reply{.body = R"({"releases": []})", .stall_after = 5},
       "the answer's body did not end within 1 s of its head"},
      {"body cut", Reply{.body = std::string(5000, ' '), .cut_after = 100}, "transfer closed"},
      {"over the cap", Reply{.body = std::string(kReleasesListCap + 1, ' ')}, "larger than 1048576 bytes"},
      {"over the cap, no length", Reply{.body = std::string(kReleasesListCap + 1, ' '), .stall_after = 0},
       "larger than 1048576 bytes", true},
  };
  for (const Case& c : cases) {
    // A new double for each case keeps the request count at the end of the loop to this case
    // alone.
    DownloadsDouble base(identity());
    // A readable list stands where the 302 points, so a client that followed the redirect would
    // succeed and be noticed.
    base.put("elsewhere", R"({"releases": []})");
    base.script_object(list, c.reply);
    if (c.release) base.release_stalls();
    auto started = std::chrono::steady_clock::now();
    auto index = fetch_index(*downloads_at(base.base()));
    ASSERT_FALSE(index) << c.name;
    EXPECT_NE(index.error().find(c.error), std::string::npos) << c.name << ": " << index.error();
    // Far below the 30 s delay of the case without a head, so waiting for the double to answer
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s) << c.name;
    EXPECT_EQ(base.count("/v0/b/tessary-test.appspot.com/o/elsewhere"), 0u) << c.name;
  }
}

TEST(FetchTest, AConnectionThatNeverStandsEndsAtTheConnectLimit) {
  test::FullListener full;
  auto started = std::chrono::steady_clock::now();
  // The later phases may take 20 s each, so an end within 10 s has to come from the connect limit.
  // No CA is given, since no connection gets as far as a certificate.
  auto body = downloads_at(full.base_url() + "/o/", FetchOptions{.connect = 300ms, .head = 20s, .body = 20s})
                  ->fetch(kReleasesListPath, kReleasesListCap);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("Timeout"), std::string::npos) << body.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(FetchTest, OnlyABaseThatMakesNoUrlIsRefusedAtSetUp) {
  // The bracket opens an IPv6 address that is never closed, so this text cannot be parsed as a
  // URL.
  auto broken = make_downloads("https://[::1/o/");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("the downloads base is no URL: ")) << broken.error();
  // The .example domain is reserved and does not resolve, so success here shows that set-up checks
  // the base without connecting to it.
  EXPECT_TRUE(make_downloads("https://firebasestorage.example/v0/b/bucket/o/"));
}

// The double is only as good as its refusals: a client that does not encode
// the name, or leaves "?alt=media" off, must not get the object.
TEST(FetchTest, TheDoubleAnswersOnlyAnEncodedNameAskedAsMedia) {
  DownloadsDouble base;
  base.put("downloads/addon/releases.json", "{}");
  platform::http::Client client;
  // Appends the rest as it is written, without encoding it, so each request below can carry its
  // own mistake.
  auto get = [&](const std::string& rest) {
    return platform::downloads_base::fetch(client, platform::http::Request{.url = base.base() + rest});
  };
  EXPECT_EQ(get("downloads%2Faddon%2Freleases.json?alt=media").value(), "{}");
  // The two mistakes give different statuses: slashes left bare name no known object, 404, while a
  // right name without the media parameter is a bad request, 400.
  EXPECT_EQ(get("downloads/addon/releases.json?alt=media").error(),
            "the downloads base answered status 404, not 200");
  EXPECT_EQ(get("downloads%2Faddon%2Freleases.json").error(),
            "the downloads base answered status 400, not 200");
}

}  // namespace
}  // namespace tessary::addon::fetch_cases
