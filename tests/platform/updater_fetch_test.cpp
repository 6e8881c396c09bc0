// The updater's fetch against the downloads base's double over TLS: the
// exact objects it asks for, its cap and time-out, and the statuses that
// carry no object.

#include "platform/updater_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/doubles/downloads_double.h"
#include "support/doubles/test_ca.h"

namespace tessary::platform::updater {
namespace {

using namespace std::chrono_literals;
using test::DownloadsDouble;
using test::Reply;

// Made once, at first use, and shared by the tests, so the authority each fetch is given belongs
// to the identity its double serves with.
const test::TlsIdentity& identity() {
  static const test::TlsIdentity made = test::make_test_identity();
  return made;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(UpdaterFetchTest, AsksForTheManifestAndTheReleaseByTheirExactRawTargets) {
  DownloadsDouble base(identity());
  std::string program;
  // The program holds each byte value once, zero and line ends included, so a body cut or changed
  // as text would not compare equal.
  for (int i = 0; i < 256; ++i) program += static_cast<char>(i);
  base.put(std::string(kManifestPath), R"({"version": "1.2.0+build 5"})");
  base.put(release_path("1.2.0+build 5"), program);
  auto fetch = downloads_fetch(base.base(), identity().ca_pem);

  auto manifest = fetch->fetch(kManifestPath, 1 << 20, kCheckTimeOut);
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(text_of(*manifest), R"({"version": "1.2.0+build 5"})");
  auto release = fetch->fetch(release_path("1.2.0+build 5"), kReleaseCap, kDownloadTimeOut);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(text_of(*release), program);

  // The object's name is one path segment, so its slashes are escaped too. The version
  // "1.2.0+build 5" becomes "1.2.0%2Bbuild%205", both as the folder and within the file name.
  const std::string prefix = "/v0/b/tessary-test.appspot.com/o/";
  std::vector<std::string> asked;
  for (const auto& received : base.received()) {
    EXPECT_EQ(received.method, "GET");
    asked.push_back(received.target);
  }
  // The whole list is compared, so an extra request, such as a retry, or another order fails as
  // well.
  EXPECT_EQ(asked,
            (std::vector<std::string>{
                prefix + "downloads%2Fdesktop%2Flatest.json?alt=media",
                prefix + "downloads%2Fdesktop%2F1.2.0%2Bbuild%205%2Ftessary-1.2.0%2Bbuild%205-linux-x86_64"
                         "?alt=media",
            }));
}

// Only a whole answer of status 200 within the request's limits is the
// object: a redirect's or an error page's body must never be read as a
// manifest or a program.
TEST(UpdaterFetchTest, EveryAnswerButAWholeStatus200WithinItsLimitsIsAnError) {
  struct Case {
    std::string name;
    Reply reply;
    std::uint64_t most;
    // An empty part is found in whatever message comes, so the last two cases check only that the
    // fetch fails, not how it words the failure.
    std::string error_part;
  };
  // The bodies of the last two cases differ in what stops them: 1025 bytes are one more than the
  // cap of 1024, while 100 bytes fit, so there only the time-out can end the fetch.
  const std::vector<Case> cases = {
      {"not found", Reply::json(404, "{}"), 1024, "status 404"},
      {"unavailable", Reply::json(503, "{}"), 1024, "status 503"},
      {"redirect",
       Reply{.status = 302, .body = "{}", .headers = {{"Location", "https://elsewhere.example/"}}}, 1024,
       "status 302"},
      {"no content", Reply{.status = 204, .body = ""}, 1024, "status 204"},
      {"over the cap", Reply{.status = 200, .body = std::string(1025, 'x')}, 1024, ""},
      {"stalled", Reply{.status = 200, .body = std::string(100, 'x'), .stall_after = 10}, 1024, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A double for each case keeps one case's scripted reply from answering the next.
    DownloadsDouble base(identity());
    base.script_object(std::string(kManifestPath), c.reply);
    auto fetch = downloads_fetch(base.base(), identity().ca_pem);
    const auto started = std::chrono::steady_clock::now();
    auto got = fetch->fetch(kManifestPath, c.most, 1s);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << got.error();
    // The request may take 1 s. The 5 s leave room for a slow machine and still catch a fetch that
    // ignores its time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // A held answer is let go before the double is destroyed at the end of the round.
    base.release_stalls();
  }
}

// With the case of 1025 bytes above, this pins the cap as inclusive: 1024 of 1024 pass, one more
// does not.
TEST(UpdaterFetchTest, AnObjectOfExactlyTheCapIsTaken) {
  DownloadsDouble base(identity());
  base.put(std::string(kManifestPath), std::string(1024, 'x'));
  auto got = downloads_fetch(base.base(), identity().ca_pem)->fetch(kManifestPath, 1024, 5s);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size(), 1024u);
}

}  // namespace
}  // namespace tessary::platform::updater
