// The upload round against the service double, through the real request
// frame of a signed-in member.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/frame.h"
#include "support/auth_fixture.h"
#include "support/doubles/sync_addon_double.h"
#include "support/round_fixture.h"
#include "support/saved_variables.h"
#include "sync/state/round.h"

namespace tessary::sync::round {
namespace {

using namespace std::chrono_literals;
using state::Anchor;
using state::InstallState;
using test::Reply;
using Json = nlohmann::json;

// Holds a signed-in member, the service double and one saved file. Limits and kept states carry
// over from one go to the next, so a test can run a second round on the results of the first.
struct ServiceRun {
  explicit ServiceRun(test::AuthFixtureOptions options = {}) : f(std::move(options)) {
    f.sign_in("uid-1", std::nullopt, true);
    sync.attach(f.service);
    api = auth::make_api_call(f.runtime, f.auth);
    Result<saved::SavedData, saved::SavedRefusal> read =
        saved::read(test::generate_saved_variables(256 * 1024, 7), 0);
    EXPECT_TRUE(read);
    if (read) context = test::round_context(std::move(*read));
  }

  RoundOutcome go(InstallState state) { return run(*api, "uid-1", context, std::move(state), limits, keep); }
  const saved::SavedData& data() const { return *context.saved; }
  // The record with the highest seq across the streams, which is where the anchor must stand after
  // a full upload. The search starts at seq 0 with an empty id, which is also the result for a
  // file without records.
  Anchor last_record() const {
    Anchor last{0, ""};
    for (const auto& [name, records] : data().streams) {
      for (const saved::SavedRecord& record : records) {
        if (record.seq > last.seq) last = Anchor{record.seq, record.id};
      }
    }
    return last;
  }

  test::SyncAddonDouble sync;  // outlives the service that routes to it
  test::AuthFixture f;
  std::unique_ptr<auth::ApiCall> api;
  RoundContext context;
  UploadLimits limits;
  test::RecordingKeep keep;
};

TEST(RoundServiceTest, AFileGoesUpFromNothingToItsAnchorThenOnlyItsHeaders) {
  ServiceRun r;
  // Small limits split the file into several uploads, which the check for more than two relies on.
  r.limits = UploadLimits{200, 64 * 1024};
  ASSERT_FALSE(r.data().streams.empty());
  EXPECT_EQ(r.go(InstallState{}), RoundOutcome(outcome::Done{true}));
  const Anchor last = r.last_record();
  ASSERT_TRUE(r.sync.anchor(r.data().install_id));
  EXPECT_EQ(r.sync.anchor(r.data().install_id)->seq, last.seq);
  ASSERT_FALSE(r.keep.kept.empty());
  // A copy, because kept is cleared before the second round uses this state.
  const InstallState after = r.keep.kept.back();
  EXPECT_EQ(after.anchor, last);
  EXPECT_TRUE(after.accepted.empty());  // all at or below the anchor
  EXPECT_FALSE(after.sent.empty());
  EXPECT_FALSE(after.characters.empty());
  const std::size_t uploads = r.sync.bodies().size();
  EXPECT_GT(uploads, 2u);

  r.keep.kept.clear();
  EXPECT_EQ(r.go(after), RoundOutcome(outcome::Done{true}));
  // With everything settled, the second round sends one body that starts and ends at the anchor.
  ASSERT_EQ(r.sync.bodies().size(), uploads + 1);
  const Json headers = Json::parse(r.sync.bodies().back());
  EXPECT_EQ(headers["snapshots"], Json::array());
  EXPECT_EQ(headers["fromSeq"], last.seq);
  EXPECT_EQ(headers["toSeq"], last.seq);
}

TEST(RoundServiceTest, AMismatchIsRecoveredEndToEnd) {
  ServiceRun r;
  const Anchor last = r.last_record();
  // The service holds a record of the file as its anchor; this PC believes
  // in none and finds out.
  const saved::SavedRecord& held = r.data().streams.begin()->second.front();
  // The first record of the first stream becomes the service's anchor while the round starts with
  // none, so its first upload is refused as a mismatch.
  r.sync.set_anchor(r.data().install_id, test::ServiceAnchor{held.seq, held.id});
  EXPECT_EQ(r.go(InstallState{}), RoundOutcome(outcome::Done{true}));
  // The first state kept already holds the service's anchor, taken over before the remaining
  // records go up.
  EXPECT_EQ(r.keep.kept.front().anchor, (Anchor{held.seq, held.id}));
  EXPECT_EQ(r.keep.kept.back().anchor, last);
  EXPECT_EQ(r.sync.anchor(r.data().install_id)->seq, last.seq);
  std::size_t queries = 0;
  for (const test::Received& received : r.f.service.received()) {
    if (received.method == "GET" && received.path.starts_with("/v1/sync/addon/installs/")) ++queries;
  }
  EXPECT_EQ(queries, 1u);
}

TEST(RoundServiceTest, TooLargeUploadsShrinkUntilTheyPass) {
  ServiceRun r;
  // The byte limit halves from 1 MiB through 512, 256, 128 and 64 to 32 KiB, the first step below
  // 60 KiB; the halved unit count can make a body small enough sooner.
  r.sync.refuse_above(60 * 1024);
  EXPECT_EQ(r.go(InstallState{}), RoundOutcome(outcome::Done{true}));
  EXPECT_LT(r.limits.max_bytes, UploadLimits::kBytes);
  EXPECT_EQ(r.sync.anchor(r.data().install_id)->seq, r.last_record().seq);
}

TEST(RoundServiceTest, AStalledOrCutAnswerEndsTryLater) {
  // One reply stops before its first byte and the other breaks off after 5 of 100. Neither is a
  // complete answer, so nothing counts as accepted and no state is kept.
  for (const Reply& reply :
       {Reply{.body = "{}", .stall_after = 0}, Reply{.body = std::string(100, 'x'), .cut_after = 5}}) {
    // The short timeout bounds how long the stalled reply holds up the test.
    ServiceRun r(test::AuthFixtureOptions{.timeout = 1000ms});
    r.f.service.queue("POST", "/v1/sync/addon", {reply});
    EXPECT_EQ(r.go(InstallState{}), RoundOutcome(outcome::TryLater{}));
    EXPECT_TRUE(r.keep.kept.empty());
    r.f.service.release_stalls();
  }
}

TEST(RoundServiceTest, ASignedOutMemberEndsSignedOut) {
  ServiceRun r;
  // The member signed in is uid-1. A round for another uid must end before a body reaches the
  // service.
  EXPECT_EQ(run(*r.api, "uid-2", r.context, InstallState{}, r.limits, r.keep),
            RoundOutcome(outcome::SignedOut{}));
  EXPECT_TRUE(r.sync.bodies().empty());
}

}  // namespace
}  // namespace tessary::sync::round
