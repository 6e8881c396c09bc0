#include "sync/upload/backoff_step.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/uploads_fixture.h"
#include "sync/upload/pass.h"
#include "sync/upload/report.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;
using test::UploadsFixture;

// One failure at `at`, with the wait the service named or none.
BackOff fail_at(UploadsFixture& up, Instant at, std::optional<std::chrono::seconds> wait = std::nullopt) {
  auto fields = up.uploads->fields().lock();
  back_off(*up.uploads, *fields, wait, at);
  return *fields->back_off;
}

TEST(UploadsBackOffTest, AStreakFollowsTheScheduleFromItsFirstFailure) {
  UploadsFixture up;
  log::Capture log;
  const Instant start = up.now;
  up.random = 0;  // the shortest spread: half of each step
  EXPECT_EQ(fail_at(up, start), (BackOff{.since = start, .until = start + 2500ms, .failures = 1}));
  EXPECT_TRUE(
      log.contains(log::Level::Info, kLogTarget, "Tessary could not be reached, so uploads wait 2.5s"));
  // A named wait is used exactly, counts as a failure, and the next unnamed
  // delay goes on from the raised count.
  EXPECT_EQ(fail_at(up, start + 3s, 30s), (BackOff{.since = start, .until = start + 33s, .failures = 2}));
  up.random = 255;
  EXPECT_EQ(fail_at(up, start + 40s).until, start + 40s + 20s);
  EXPECT_TRUE(log.contains(log::Level::Info, kLogTarget, "uploads wait 20s"));
  for (int i = 0; i < 6; ++i) fail_at(up, start + 100s);
  EXPECT_EQ(fail_at(up, start + 100s).until, start + 100s + 600s);  // the tenth failure
  EXPECT_EQ(up.uploads->fields().lock()->back_off->failures, 10u);
}

TEST(UploadsBackOffTest, RetryNowKeepsTheStreakSoUnreachableStillComesAt600s) {
  UploadsFixture up;
  up.synced({{"i1"}});
  up.rounds = {round::outcome::TryLater{}};
  pass(*up.uploads, up.now);  // the member is "m", one failure
  const Instant first = up.now;
  up.now += 4s;
  retry_now(*up.uploads);
  up.rounds = {round::outcome::TryLater{}};
  pass(*up.uploads, up.now);  // the retry fails again
  const BackOff after = *up.uploads->fields().lock()->back_off;
  EXPECT_EQ(after.since, first);
  EXPECT_EQ(after.failures, 2u);
  EXPECT_EQ(after.until, up.now + 10s);
  EXPECT_TRUE(report(*up.uploads, first + 599900ms).view.notices.empty() ||
              report(*up.uploads, first + 599900ms).view.notices[0].kind != SyncNotice::Kind::Unreachable);
  EXPECT_EQ(report(*up.uploads, first + 600s).view.notices[0].kind, SyncNotice::Kind::Unreachable);
}

TEST(UploadsBackOffTest, NamedWaitsAreBoundedByADayAndNeverWrap) {
  UploadsFixture up;
  EXPECT_EQ(fail_at(up, up.now, 86'400s).until, up.now + 86'400s);
  EXPECT_EQ(fail_at(up, up.now, std::chrono::seconds::max()).until, up.now + 86'400s);
  EXPECT_EQ(fail_at(up, Instant::max() - 1s, 30s).until, Instant::max());
}

}  // namespace
}  // namespace tessary::sync::upload
