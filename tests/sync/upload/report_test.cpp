/*
 * Checks how stored upload fields, kept install states and the inbox's notices become one report,
 * and how that report turns into JSON for the screens and a summary for the tray. Most tests
 * script the round outcomes, run pass() so that the uploads follow the signed-in member, and then
 * read the report for a chosen instant. Time moves only through up.now or the instant handed in,
 * so the 600 s limits are tested without sleeping. A test that sets the locked fields by hand lets
 * go of the lock before it asks for a report.
 */
#include "sync/upload/report.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/disk_faults.h"
#include "support/uploads_fixture.h"
#include "sync/upload/pass.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;
using test::UploadsFixture;
using Kind = SyncNotice::Kind;

// Compares the dumped text and not parsed values, so the key order and the absence of unused keys
// are part of the check: a general notice carries no account or installId.
TEST(SyncNoticeJsonTest, EveryKindIsWrittenWithItsKeysInOrder) {
  const std::vector<std::pair<SyncNotice, std::string>> cases = {
      {SyncNotice::about_install(Kind::AnotherMember, "ACC", "i1"),
       R"({"kind":"anotherMember","account":"ACC","installId":"i1"})"},
      {SyncNotice::about_install(Kind::Copied, "ACC", "i1"),
       R"({"kind":"copied","account":"ACC","installId":"i1"})"},
      {SyncNotice::about_install(Kind::NotAccepted, "ACC", "i1"),
       R"({"kind":"notAccepted","account":"ACC","installId":"i1"})"},
      {SyncNotice::about_install(Kind::TooLarge, "ACC", "i1"),
       R"({"kind":"tooLarge","account":"ACC","installId":"i1"})"},
      {[] {
         auto n = SyncNotice::about_install(Kind::Waiting, "Ä \"q\"", "i1");
         // The largest unsigned 64-bit value. Passed through a double it would round to
         // 18446744073709551616, so the exact digits show that the count stays an integer all the
         // way.
         n.count = 18446744073709551615u;
         return n;
       }(),
       R"({"kind":"waiting","account":"Ä \"q\"","installId":"i1","count":18446744073709551615})"},
      {SyncNotice::general(Kind::Forbidden), R"({"kind":"forbidden"})"},
      {SyncNotice::general(Kind::UpdateRequired), R"({"kind":"updateRequired"})"},
      {SyncNotice::general(Kind::Unreachable), R"({"kind":"unreachable"})"},
      {[] {
         auto n = SyncNotice::general(Kind::InboxInvalid);
         // The flag is written either way: the next row leaves it at its default and still expects
         // "previous":false.
         n.previous = true;
         return n;
       }(),
       R"({"kind":"inboxInvalid","previous":true})"},
      {SyncNotice::general(Kind::InboxInvalid), R"({"kind":"inboxInvalid","previous":false})"},
      {SyncNotice::about_folder(Kind::InboxHeld, "_retail_", "/g/_retail_"),
       R"({"kind":"inboxHeld","folder":"_retail_","path":"/g/_retail_"})"},
      {SyncNotice::about_folder(Kind::InboxReadOnly, "_retail_", "/g/_retail_"),
       R"({"kind":"inboxReadOnly","folder":"_retail_","path":"/g/_retail_"})"},
      {SyncNotice::about_folder(Kind::InboxNoAccess, "_retail_", "/g/_retail_"),
       R"({"kind":"inboxNoAccess","folder":"_retail_","path":"/g/_retail_"})"},
      {SyncNotice::about_folder(Kind::InboxNotInstalled, "_retail_", "/g/_retail_"),
       R"({"kind":"inboxNotInstalled","folder":"_retail_","path":"/g/_retail_"})"},
      {[] {
         auto n = SyncNotice::general(Kind::NotKept);
         // The cause ends in a parenthesis right before the closing quote, which would end a plain
         // raw string early, so the expected text below needs the delimiter j.
         n.cause = "No space left on device (os error 28)";
         return n;
       }(),
       R"j({"kind":"notKept","cause":"No space left on device (os error 28)"})j"},
  };
  for (const auto& [notice, text] : cases) EXPECT_EQ(serialize_notice(notice).dump(), text);
}

TEST(UploadsReportTest, SignedOutTheViewIsEmptyAndTheSummaryAllOff) {
  UploadsFixture up;
  up.tree.probe->set(std::nullopt);
  pass(*up.uploads, up.now);
  const Report got = report(*up.uploads, up.now);
  EXPECT_EQ(serialize_view(got.view).dump(), R"({"notices":[],"lastUploads":{},"ready":true})");
  // The JSON covers only the view; this also compares what the tray's summary is made from.
  // Together with the line above it shows that a default view counts as ready.
  EXPECT_EQ(got, Report{});
  const tray::TraySummary summary = tray_summary(got);
  EXPECT_FALSE(summary.last_upload || summary.offline_waiting || summary.attention || summary.keep_enabled);
}

// Two installs with everything that raises a notice, the inbox's after them.
TEST(UploadsReportTest, NoticesComeGeneralFirstThenEachInstallInItsOrderThenTheInbox) {
  UploadsFixture up(true);
  up.synced({{"i1", test::kRetail, "ONE"}, {"i2", test::kRetail, "TWO"}, {"i3", test::kRetail, "THREE"}});
  up.inbox->shown = {SyncNotice::about_folder(Kind::InboxReadOnly, "_retail_", "/g/_retail_")};
  up.rounds = {round::outcome::Done{}, round::outcome::Done{}, round::outcome::Done{}};
  // Has to come before the states and fields set by hand: following a new member starts the
  // notices afresh, so a later first pass could drop them.
  pass(*up.uploads, up.now);  // the member is "m" from now on
  state::InstallState one;
  one.last_upload_at = 50;
  one.too_large_records = {{"x", 1}};
  // The waiting count is the number of entries, not the sum of their values: two records and one
  // snapshot give 3, where adding 1, 2 and 3 would give 6.
  one.pending = {{"a", 1}, {"b", 2}};
  one.pending_snapshots = {{"s", 3}};
  state::InstallState two;
  // This outranks the install's other notices: the view below shows neither a waiting notice for
  // i2's pending record nor the Copied notice stored for it.
  two.another_member = true;
  two.pending = {{"a", 1}};
  two.last_upload_at = 70;
  keep_install_state(*up.uploads, "m", "i1", one);
  keep_install_state(*up.uploads, "m", "i2", two);
  {
    auto fields = up.uploads->fields().lock();
    fields->newer_needed = true;
    fields->hour_wait = up.now + 10s;
    // The streak is exactly 600 s old, the youngest age that shows the service as unreachable.
    fields->back_off = BackOff{.since = up.now - 600s, .until = up.now + 1s, .failures = 8};
    fields->install_notices["i1"] = SyncNotice::about_install(Kind::NotAccepted, "ONE", "i1");
    fields->install_notices["i2"] = SyncNotice::about_install(Kind::Copied, "TWO", "i2");
    fields->waiting_ids = {"i3", "gone"};
  }
  const Report got = report(*up.uploads, up.now);
  EXPECT_EQ(serialize_view(got.view).dump(),
            R"({"notices":[{"kind":"updateRequired"},{"kind":"forbidden"},{"kind":"unreachable"},)"
            R"({"kind":"notAccepted","account":"ONE","installId":"i1"},)"
            R"({"kind":"tooLarge","account":"ONE","installId":"i1"},)"
            R"({"kind":"waiting","account":"ONE","installId":"i1","count":3},)"
            R"({"kind":"anotherMember","account":"TWO","installId":"i2"},)"
            R"({"kind":"inboxReadOnly","folder":"_retail_","path":"/g/_retail_"}],)"
            R"("lastUploads":{"i1":50,"i2":70},"ready":true})");
  EXPECT_TRUE(got.any_upload);
  EXPECT_EQ(got.latest_upload, 70u);
  EXPECT_EQ(got.waiting_count, 1u);  // "gone" is not synced
  EXPECT_TRUE(got.offline);
  EXPECT_TRUE(got.attention);
  EXPECT_TRUE(got.data_addon_trouble);
  const tray::TraySummary summary = tray_summary(got);
  EXPECT_EQ(summary.last_upload, 70u);
  EXPECT_EQ(summary.offline_waiting, 1u);
  EXPECT_TRUE(summary.keep_enabled);
}

TEST(UploadsReportTest, UnreachableOnceTheStreakIs600sOldAndOfflineOnlyWithInstallsWaiting) {
  UploadsFixture up;
  up.synced({{"i1"}});
  up.rounds = {round::outcome::Done{}};
  pass(*up.uploads, up.now);
  // The wait ends after both instants asked about below, so the back-off is still running in each
  // report and only the streak's age differs.
  up.uploads->fields().lock()->back_off = BackOff{.since = up.now, .until = up.now + 900s, .failures = 9};
  // A tenth of a second short of the limit: an age rounded up to whole seconds would show the
  // notice too early.
  Report got = report(*up.uploads, up.now + 599900ms);
  EXPECT_TRUE(got.view.notices.empty());
  EXPECT_FALSE(got.offline);  // a back-off but nobody waiting
  got = report(*up.uploads, up.now + 600s);
  ASSERT_EQ(got.view.notices.size(), 1u);
  EXPECT_EQ(got.view.notices[0].kind, Kind::Unreachable);
  // An unreachable service alone does not ask for the user's attention, unlike state that cannot
  // be kept, which does in the next test.
  EXPECT_FALSE(got.attention);
}

// A full disk or a read-only data folder: every keep of the uploads' state
// fails. Told as an unreachable service is, after 600 s, until a keep succeeds.
TEST(UploadsReportTest, StateThatCannotBeKeptFor600sIsANoticeUntilAKeepSucceeds) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  UploadsFixture up(false, std::make_shared<platform::disk::SystemDisk>(files, clock));
  up.synced({{"i1"}});
  bool full = true;
  files.set_fault([&](const test::FsCall& call) -> std::optional<int> {
    // Matches only the temporary file that state.json is written to before the rename, so other
    // writes, such as the one for this PC's id, still succeed and the round can run.
    if (full && call.op == test::FsOp::Write && call.path.filename().string().starts_with(".state.json."))
      return ENOSPC;
    return std::nullopt;
  });
  up.on_round = [](state::InstallState& state, round::UploadLimits&, round::Keep& keep) {
    state.last_upload_at = 50;
    keep.keep(state);
  };
  up.rounds = {round::outcome::Done{}};
  pass(*up.uploads, up.now);
  const sync::Instant failed_at = up.now;

  // Later keeps fail too; the streak counts from the first.
  up.now += 300s;
  up.rounds = {round::outcome::Done{}};
  // The first pass settled i1, so without a request this pass would skip its round and the state
  // would not be kept a second time.
  request_round(*up.uploads);
  pass(*up.uploads, up.now);

  EXPECT_TRUE(report(*up.uploads, failed_at + 599s).view.notices.empty());
  // Had the second failure restarted the streak, the notice would be due only at failed_at + 900s
  // and this report would still be empty.
  const Report due = report(*up.uploads, failed_at + 600s);
  ASSERT_EQ(due.view.notices.size(), 1u);
  EXPECT_EQ(due.view.notices[0].kind, Kind::NotKept);
  EXPECT_EQ(due.view.notices[0].cause, "No space left on device (os error 28)");
  EXPECT_TRUE(due.attention);

  // Space again: the next keep clears it.
  full = false;
  up.now = failed_at + 700s;
  up.rounds = {round::outcome::Done{}};
  request_round(*up.uploads);
  pass(*up.uploads, up.now);
  // Asked for 1000 s after the good write, well past the limit: a streak that was still counted
  // from failed_at would show here.
  EXPECT_TRUE(report(*up.uploads, up.now + 1000s).view.notices.empty());
}

// Right after a start or a sign-in the view would read "never synced": it
// says it is not ready until the uploads follow the member and the saved
// files were read once.
TEST(UploadsReportTest, TheScreensViewIsReadyOnceTheMemberIsFollowedAndTheFilesRead) {
  UploadsFixture up;
  EXPECT_FALSE(report_task(*up.uploads).ready);
  pass(*up.uploads, up.now);  // follows "m"
  EXPECT_FALSE(report_task(*up.uploads).ready) << "the saved files are not read yet";
  // Both conditions are needed: the pass above followed the member, and only this read of the
  // saved files makes the view ready.
  up.tree.pass();  // finds nothing to read: the first reads are done
  EXPECT_TRUE(report_task(*up.uploads).ready);

  up.tree.probe->set("m2");
  EXPECT_FALSE(report_task(*up.uploads).ready) << "another member, not followed yet";
  EXPECT_TRUE(pass(*up.uploads, up.now)) << "following the member is news for the screens";
  // No second read of the files is needed for m2: the first reads count once per start, not once
  // per member.
  EXPECT_TRUE(report_task(*up.uploads).ready);
}

}  // namespace
}  // namespace tessary::sync::upload
