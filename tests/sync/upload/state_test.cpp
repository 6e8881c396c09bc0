/*
 * Exercises the state that the upload thread shares with others: tickets that ask for a pass,
 * waits that a wake-up cuts short, and the writing of state.json. request_round hands out a rising
 * ticket and sets round_asked, which ends idle_wait; the pass then clears the flag and raises
 * done_ticket, which wait_for_round compares with its ticket. Kept states change in memory under
 * the fields' lock, while their text is written outside it with a version number, so a slow disk
 * blocks no request and a late write cannot undo a newer one.
 */
#include "sync/upload/state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/log.h"
#include "support/uploads_fixture.h"
#include "sync/upload/pass.h"
#include "sync/upload/thread.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;
using test::UploadsFixture;
using test::wait_for_round;

TEST(UploadsTicketTest, AskedWhileAsleepRunsAPassAtOnceThatAnswersTheTicket) {
  UploadsFixture up;
  std::promise<void> slept;
  std::thread thread([&] {
    // The thread's wait, woken by the request long before its 60 s.
    idle_wait(*up.uploads, 60s);
    slept.set_value();
    // The wait leaves the flag set; it is the pass that takes it, as the check after the join
    // shows.
    EXPECT_TRUE(up.uploads->fields().lock()->round_asked);
    pass(*up.uploads, up.now);
  });
  // Gives the thread time to fall asleep. If it is slower than that, the flag is already set when
  // it starts to wait and the wait ends at once, so the test passes in either order.
  std::this_thread::sleep_for(20ms);
  const std::uint64_t ticket = request_round(*up.uploads);
  EXPECT_EQ(ticket, 1u);
  EXPECT_EQ(slept.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(wait_for_round(*up.uploads, ticket, 10s));
  thread.join();
  EXPECT_FALSE(up.uploads->fields().lock()->round_asked);
}

TEST(UploadsTicketTest, AskedDuringAPassIsAnsweredByTheNextPass) {
  UploadsFixture up;
  up.synced({{"i1"}});
  const std::uint64_t first = request_round(*up.uploads);
  std::uint64_t second = 0;
  // Runs in the middle of the pass and takes the fields' lock, so the pass must not hold that lock
  // during a round. The pass answers ticket 1 only, because ticket 2 was asked after it started.
  up.on_round = [&](auto&, auto&, auto&) { second = request_round(*up.uploads); };
  up.rounds.push_back(round::outcome::Done{});
  pass(*up.uploads, up.now);
  EXPECT_TRUE(wait_for_round(*up.uploads, first, 0s));
  EXPECT_FALSE(wait_for_round(*up.uploads, second, 10ms));
  // The flag stays set, so the thread does not sleep before that pass.
  EXPECT_TRUE(up.uploads->fields().lock()->round_asked);
  const auto before = std::chrono::steady_clock::now();
  idle_wait(*up.uploads, 60s);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // Left in place, the hook would ask for a third ticket during the next pass and overwrite
  // second, and the last wait would then fail.
  up.on_round = nullptr;
  up.rounds.push_back(round::outcome::Done{});
  pass(*up.uploads, up.now);
  EXPECT_TRUE(wait_for_round(*up.uploads, second, 0s));
}

TEST(UploadsTicketTest, AWaitWithNoPassEndsFalseAfterItsTime) {
  UploadsFixture up;
  const std::uint64_t ticket = request_round(*up.uploads);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_round(*up.uploads, ticket, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
  EXPECT_TRUE(wait_for_round(*up.uploads, 0, 0s));  // not above done_ticket
}

// The tray's Sync now takes the uploads' lock on the window's thread, so a
// slow write of state.json (an fsync on a slow disk) must not hold that lock.
TEST(UploadsKeepTest, ARoundIsAskedWhileStateJsonsWriteIsHeld) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  UploadsFixture up(false, std::make_shared<platform::disk::SystemDisk>(files, clock));
  const std::filesystem::path state_json = up.uploads->state_path();
  std::promise<void> writing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> hold = true;
  files.set_fault([&](const test::FsCall& call) -> std::optional<int> {
    // The exchange lets only the first rename block. A second one would set the promise again,
    // which throws.
    if (call.op == test::FsOp::Rename && call.to == state_json && hold.exchange(false)) {
      writing.set_value();
      released.wait();
    }
    return std::nullopt;
  });
  state::InstallState install;
  install.anchor = state::Anchor{.seq = 7, .id = "a-7"};
  std::thread keeper([&] { keep_install_state(*up.uploads, "m", "i1", install); });
  // From here the keeper is known to be inside the rename, so the request below really meets a
  // write in progress.
  writing.get_future().wait();
  // Asked on another thread so that a blocked request shows up as a timeout and not as a hung
  // test. The check is an EXPECT because the write must be released and the keeper joined even
  // when it fails.
  auto asked = std::async(std::launch::async, [&] { return request_round(*up.uploads); });
  EXPECT_EQ(asked.wait_for(5s), std::future_status::ready) << "the write holds the uploads' lock";
  release.set_value();
  keeper.join();
  EXPECT_EQ(asked.get(), 1u);
  platform::disk::SystemDisk disk;
  EXPECT_EQ(state::load(state_json, disk).at("m").at("i1").anchor, install.anchor);
}

// Writes made outside the lock can finish in any order: an older text never
// replaces a newer one.
TEST(UploadsKeepTest, AnOlderTextNeverReplacesANewerOne) {
  UploadsFixture up;
  state::UploadState older = {{"m", {{"i1", {}}}}};
  state::UploadState newer = older;
  newer["m"]["i1"].last_upload_at = 1'700'000'000;
  EXPECT_TRUE(write_kept(*up.uploads, KeptText{2, state::serialize(newer)}));
  // An outdated text counts as written, since version 2 on disk already covers it: the call
  // returns true but leaves the file and written_version alone.
  EXPECT_TRUE(write_kept(*up.uploads, KeptText{1, state::serialize(older)}));
  platform::disk::SystemDisk disk;
  EXPECT_EQ(state::load(up.uploads->state_path(), disk), newer);
  EXPECT_EQ(up.uploads->writes().lock()->written_version, 2u);
}

// With no inbox to refresh, a wake-up would only cause a needless pass, so the wait has to last
// its full 50 ms.
TEST(UploadsWakeTest, RefreshWithoutAnInboxSetsNothingAndWakesNobody) {
  UploadsFixture up;
  refresh_inbox(*up.uploads);
  EXPECT_FALSE(up.uploads->fields().lock()->inbox_refresh);
  const auto before = std::chrono::steady_clock::now();
  idle_wait(*up.uploads, 50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
}

TEST(UploadsWakeTest, RefreshWithAnInboxMarksItStaleAndEndsTheWaitOnce) {
  UploadsFixture up(true);
  refresh_inbox(*up.uploads);
  refresh_inbox(*up.uploads);
  EXPECT_EQ(up.inbox->stale_marks, 2);
  const auto before = std::chrono::steady_clock::now();
  idle_wait(*up.uploads, 10s);  // two refreshes, one early pass
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // The wait itself takes this flag, unlike round_asked, which stays set until a pass. That is why
  // two refreshes end one wait only.
  EXPECT_FALSE(up.uploads->fields().lock()->inbox_refresh);
}

TEST(UploadsWakeTest, RetryNowEndsTheWaitButKeepsTheStreak) {
  UploadsFixture up;
  retry_now(*up.uploads);  // without a back-off: only a wake-up
  EXPECT_FALSE(up.uploads->fields().lock()->back_off);
  const Instant since = up.now - 100s;
  up.uploads->fields().lock()->back_off = BackOff{.since = since, .until = up.now + 300s, .failures = 4};
  up.now += 10s;
  retry_now(*up.uploads);
  // Only until moves, from 300 s ahead to now. since and failures stay, so the streak is 110 s old
  // and still counts towards the unreachable notice.
  EXPECT_EQ(*up.uploads->fields().lock()->back_off,
            (BackOff{.since = since, .until = up.now, .failures = 4}));
}

TEST(UploadsWakeTest, AnExpiredWaitIsClearedWithTheInstallsItHeld) {
  UploadsFixture up;
  {
    auto fields = up.uploads->fields().lock();
    fields->back_off = BackOff{.since = up.now, .until = up.now + 5s, .failures = 1};
    fields->waiting_ids = {"i1"};
  }
  clear_expired_wait(*up.uploads, up.now + 4s);
  EXPECT_TRUE(up.uploads->fields().lock()->back_off);
  // The end belongs to the expired side: at 4 s the wait holds, at exactly 5 s it is gone together
  // with its waiting installs.
  clear_expired_wait(*up.uploads, up.now + 5s);
  auto fields = up.uploads->fields().lock();
  EXPECT_FALSE(fields->back_off);
  EXPECT_TRUE(fields->waiting_ids.empty());
}

TEST(UploadsKeepTest, AClaimedHeldCharacterIsKeptWaitingAndTheFileIsWritten) {
  UploadsFixture up;
  up.uploads->fields().lock()->claimed = {"g-held", "g-linked"};
  state::InstallState install;
  // Only a character that is both claimed and held turns to waiting: g-linked is claimed but
  // already linked, and g-other is held but not claimed, so both keep their standing.
  install.characters = {
      {"g-held", Standing::Held}, {"g-linked", Standing::Linked}, {"g-other", Standing::Held}};
  keep_install_state(*up.uploads, "new-member", "i1", install);

  platform::disk::SystemDisk disk;
  const state::UploadState on_disk = state::load(up.uploads->state_path(), disk);
  ASSERT_TRUE(on_disk.contains("new-member"));
  EXPECT_EQ(on_disk.at("new-member").at("i1").characters,
            (std::map<std::string, Standing>{
                {"g-held", Standing::Waiting}, {"g-linked", Standing::Linked}, {"g-other", Standing::Held}}));
  auto fields = up.uploads->fields().lock();
  EXPECT_EQ(install_state(*up.uploads, *fields, "new-member", "i1"), on_disk.at("new-member").at("i1"));
  // An install that was never kept reads as an empty state, not as an error.
  EXPECT_EQ(install_state(*up.uploads, *fields, "new-member", "unknown"), state::InstallState{});
}

TEST(UploadsKeepTest, AFailedWriteIsAWarningAndTheStateIsWrittenNextTime) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  UploadsFixture up;
  // The disk works on files by reference, as the fault set later takes effect through it, so files
  // is declared before the fixture and outlives it.
  auto faulty = std::make_shared<platform::disk::SystemDisk>(files, clock);
  up.uploads = std::make_shared<UploadsState>(UploadsParts{.data_folder = up.tree.dir / "data",
                                                           .sync = up.tree.engine,
                                                           .api = up.api,
                                                           .disk = faulty,
                                                           .version = "1"});
  files.set_fault([](const test::FsCall& call) -> std::optional<int> {
    return call.op == test::FsOp::Write ? std::optional(ENOSPC) : std::nullopt;
  });
  log::Capture log;
  state::InstallState first;
  first.last_upload_at = 100;
  keep_install_state(*up.uploads, "m", "i1", first);
  EXPECT_TRUE(log.contains(log::Level::Warn, kLogTarget, "state.json could not be written: "));
  // A failed write leaves no partial state.json behind for a restart to read.
  EXPECT_FALSE(std::filesystem::exists(up.uploads->state_path()));

  files.set_fault(nullptr);
  state::InstallState second;
  second.last_upload_at = 200;
  // Each write holds the whole state and not just the install being kept, so this one also brings
  // i1's 100 to disk, which had stayed in memory since the failure.
  keep_install_state(*up.uploads, "m", "i2", second);
  platform::disk::SystemDisk disk;
  const state::UploadState on_disk = state::load(up.uploads->state_path(), disk);
  EXPECT_EQ(on_disk.at("m").at("i1").last_upload_at, 100);
  EXPECT_EQ(on_disk.at("m").at("i2").last_upload_at, 200);
}

TEST(UploadsClientTest, TheOsTextNamesTheKernelRelease) {
  EXPECT_EQ(client_os_text("6.1.0-18-amd64"), "Linux 6.1.0-18-amd64");
  EXPECT_EQ(client_os_text(std::nullopt), "Linux");
  // An empty release is treated as a missing one, which avoids a trailing space after the name.
  EXPECT_EQ(client_os_text(""), "Linux");
}

}  // namespace
}  // namespace tessary::sync::upload
