#include "sync/upload/pass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/uploads_fixture.h"
#include "sync/upload/characters.h"
#include "sync/upload/report.h"
#include "sync/upload/thread.h"

namespace tessary::sync::upload {
namespace {

using namespace std::chrono_literals;
using test::UploadsFixture;
using ::testing::ElementsAre;
using Kind = SyncNotice::Kind;
namespace outcome = round::outcome;

std::vector<Kind> kinds(UploadsFixture& up) {
  std::vector<Kind> out;
  for (const SyncNotice& notice : report(*up.uploads, up.now).view.notices) out.push_back(notice.kind);
  return out;
}

class UploadPassTest : public ::testing::Test {
 protected:
  UploadPassTest() : up(true) { up.synced({{"i1", test::kRetail, "ONE"}, {"i2", test::kRetail, "TWO"}}); }
  bool run() { return pass(*up.uploads, up.now); }
  UploadsFields fields() { return *up.uploads->fields().lock(); }

  UploadsFixture up;
};

TEST_F(UploadPassTest, DoneSettlesTheInstallsAndAnUnaskedPassSkipsThemUntilTheyChange) {
  up.rounds = {outcome::Done{}, outcome::Done{}};
  run();
  EXPECT_THAT(up.ids_rounded(), ElementsAre("i1", "i2"));
  EXPECT_EQ(up.round_calls[0].label, "_retail_ ONE");
  EXPECT_EQ(up.round_calls[0].os, "Linux 6.1.0");
  EXPECT_EQ(fields().settled.at("i1"), std::string(64, 'a') + " ");
  ASSERT_EQ(up.inbox->passes.size(), 1u);
  EXPECT_EQ(up.inbox->passes[0].uid, "m");

  up.now += 10s;
  run();
  EXPECT_EQ(up.round_calls.size(), 2u);  // both settled, nothing new
  EXPECT_EQ(up.inbox->passes.size(), 2u);

  // Another set of characters is another signature.
  up.synced({{"i1", test::kRetail, "ONE", {"Ann"}}, {"i2", test::kRetail, "TWO"}});
  up.rounds = {outcome::Done{}};
  run();
  EXPECT_THAT(up.ids_rounded(), ElementsAre("i1", "i2", "i1"));
}

struct OutcomeCase {
  const char* name;
  std::vector<round::RoundOutcome> rounds;  // for i1, one per pass
  std::vector<Kind> notices;                // after the last pass
  bool settled;
  bool stopped;  // the inbox step and the other install were skipped
};

TEST_F(UploadPassTest, EachOutcomeActsAsItsRowSays) {
  const std::vector<OutcomeCase> cases = {
      {"another member", {outcome::AnotherMember{}}, {Kind::AnotherMember}, true, false},
      {"copied", {outcome::Copied{}}, {Kind::Copied}, false, false},
      {"headers too large", {outcome::HeadersTooLarge{}}, {Kind::TooLarge}, true, false},
      {"unreadable once", {outcome::BadUpload{}}, {}, true, false},
      {"unreadable twice", {outcome::BadUpload{}, outcome::BadUpload{}}, {}, true, false},
      {"unreadable thrice",
       {outcome::BadUpload{}, outcome::BadUpload{}, outcome::BadUpload{}},
       {Kind::NotAccepted},
       true,
       false},
      {"unreadable thrice then done",
       {outcome::BadUpload{}, outcome::BadUpload{}, outcome::BadUpload{}, outcome::Done{}},
       {},
       true,
       false},
      {"forbidden", {outcome::NotAccepted{}}, {Kind::Forbidden}, false, true},
      {"update required", {outcome::UpdateRequired{}}, {Kind::UpdateRequired}, false, true},
      {"signed out", {outcome::SignedOut{}}, {}, false, true},
      // Tried again after the back-off, as try later is.
      {"failed on an answer", {outcome::Failed{}}, {}, false, true},
      // Only the game's next write can change it.
      {"failed on the install's data",
       {outcome::Failed{.from = outcome::Failed::From::data}},
       {},
       true,
       false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    UploadsFixture fresh(true);
    fresh.synced({{"i1", test::kRetail, "ONE"}, {"i2", test::kRetail, "TWO"}});
    for (const round::RoundOutcome& result : c.rounds) {
      fresh.rounds = {result};
      if (!c.stopped) fresh.rounds.push_back(outcome::Done{});
      request_round(*fresh.uploads);  // asked, so settled installs go again
      pass(*fresh.uploads, fresh.now);
    }
    EXPECT_TRUE(fresh.rounds.empty());
    auto f = fresh.uploads->fields().lock();
    EXPECT_EQ(f->settled.contains("i1"), c.settled);
    EXPECT_EQ(fresh.inbox->passes.empty(), c.stopped);
    f.native().unlock();
    std::vector<Kind> shown;
    for (const SyncNotice& n : report(*fresh.uploads, fresh.now).view.notices) shown.push_back(n.kind);
    EXPECT_EQ(shown, c.notices);
  }
}

TEST_F(UploadPassTest, TryLaterOnTheSecondOfFourLeavesItAndTheRestWaiting) {
  up.synced({{"i1", test::kRetail, "A"},
             {"i2", test::kRetail, "B"},
             {"i3", test::kRetail, "C"},
             {"i4", test::kRetail, "D"}});
  up.rounds = {outcome::Done{}, outcome::Done{}, outcome::Done{}, outcome::Done{}};
  run();
  // i2 and i4 change; i3 stays settled with its signature.
  up.synced({{"i1", test::kRetail, "A"},
             {"i2", test::kRetail, "B", {"Bee"}},
             {"i3", test::kRetail, "C"},
             {"i4", test::kRetail, "D", {"Dee"}}});
  up.rounds = {outcome::Done{}, outcome::TryLater{30s}};
  request_round(*up.uploads);
  run();
  EXPECT_EQ(fields().waiting_ids, (std::set<std::string>{"i2", "i4"}));
  EXPECT_EQ(up.inbox->passes.size(), 1u);  // only the first pass's
  ASSERT_TRUE(fields().back_off);
  EXPECT_EQ(fields().back_off->until, up.now + 30s);

  // Waiting: nothing runs. At the wait's end the retry uploads the waiting
  // installs, settled or not, and the clean pass ends the back-off.
  up.now += 29s;
  run();
  EXPECT_EQ(up.round_calls.size(), 6u);
  up.now += 1s;
  up.rounds = {outcome::Done{}, outcome::Done{}};
  run();
  ASSERT_EQ(up.round_calls.size(), 8u);
  EXPECT_EQ(up.round_calls[6].install_id, "i2");
  EXPECT_EQ(up.round_calls[7].install_id, "i4");
  EXPECT_TRUE(up.inbox->passes.back().retry);
  EXPECT_FALSE(fields().back_off);
  EXPECT_TRUE(fields().waiting_ids.empty());
}

TEST_F(UploadPassTest, AFailedRoundIsTriedAgainAfterTheBackOffWithoutANewWrite) {
  up.rounds = {outcome::Failed{}};
  run();
  EXPECT_THAT(up.ids_rounded(), ElementsAre("i1"));
  EXPECT_FALSE(fields().settled.contains("i1"));
  EXPECT_EQ(fields().waiting_ids, (std::set<std::string>{"i1", "i2"}));
  ASSERT_TRUE(fields().back_off);
  EXPECT_EQ(fields().back_off->until, up.now + 5s);  // the first step, the random byte at its top

  // Nothing new from the game, and nobody asks: the retry comes from the
  // back-off alone.
  up.now += 4s;
  run();
  EXPECT_EQ(up.round_calls.size(), 1u);
  up.now += 1s;
  up.rounds = {outcome::Done{}, outcome::Done{}};
  run();
  EXPECT_THAT(up.ids_rounded(), ElementsAre("i1", "i1", "i2"));
  EXPECT_FALSE(fields().back_off);
}

// Pressed every 300 s while the first install's round fails: a failed
// answer holds the second install and the guild's data back and, after
// 600 s, says the service cannot be reached; the first install's own data
// failing holds back nothing else and says nothing of the service.
TEST_F(UploadPassTest, AFailedRoundStopsThePassOnlyWhenAnAnswerFailed) {
  using From = outcome::Failed::From;
  struct Case {
    const char* name;
    From from;
    std::vector<std::string> rounded;  // in the first pass
    bool settled;                      // i1, after it
    std::set<std::string> waiting;
    bool backed_off;
    std::size_t inbox_passes;   // after all three
    std::vector<Kind> notices;  // after 600 s
  };
  const std::vector<Case> cases = {
      {"an answer", From::answer, {"i1"}, false, {"i1", "i2"}, true, 0, {Kind::Unreachable}},
      {"the install's data", From::data, {"i1", "i2"}, true, {}, false, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UploadsFixture fresh(true);
    fresh.synced({{"i1", test::kRetail, "ONE"}, {"i2", test::kRetail, "TWO"}});
    const bool goes_on = c.from == From::data;
    for (int press = 0; press < 3; ++press) {
      SCOPED_TRACE(press);
      fresh.rounds = {outcome::Failed{.from = c.from}};
      if (goes_on) fresh.rounds.push_back(outcome::Done{});
      request_round(*fresh.uploads);
      pass(*fresh.uploads, fresh.now);
      EXPECT_TRUE(fresh.rounds.empty());
      if (press == 0) {
        EXPECT_EQ(fresh.ids_rounded(), c.rounded);
        auto f = fresh.uploads->fields().lock();
        EXPECT_EQ(f->settled.contains("i1"), c.settled);
        EXPECT_EQ(f->settled.contains("i2"), goes_on);
        EXPECT_EQ(f->waiting_ids, c.waiting);
        EXPECT_EQ(f->back_off.has_value(), c.backed_off);
      }
      if (press < 2) fresh.now += 300s;
    }
    EXPECT_EQ(fresh.inbox->passes.size(), c.inbox_passes);
    EXPECT_EQ(kinds(fresh), c.notices);
  }
}

TEST_F(UploadPassTest, AnInstallWhoseOwnDataFailedGoesAgainWithTheGamesNextWrite) {
  up.rounds = {outcome::Failed{.from = outcome::Failed::From::data}, outcome::Done{}};
  run();
  EXPECT_THAT(up.ids_rounded(), ElementsAre("i1", "i2"));
  ASSERT_TRUE(fields().settled.contains("i1"));
  EXPECT_EQ(fields().settled.at("i1"), std::string(64, 'a') + " ");

  // Nothing new from the game: it would fail alike, so it is not tried.
  up.now += 10min;
  run();
  EXPECT_EQ(up.round_calls.size(), 2u);
  EXPECT_FALSE(fields().back_off);

  up.synced({{"i1", test::kRetail, "ONE", {"Ann"}}, {"i2", test::kRetail, "TWO"}});
  up.rounds = {outcome::Done{}};
  run();
  EXPECT_THAT(up.ids_rounded(), ElementsAre("i1", "i2", "i1"));
  EXPECT_EQ(up.inbox->passes.size(), 3u);
}

TEST_F(UploadPassTest, SyncNowGoesPastSettledInstallsTheHourWaitAndABackOffButNotATooOldProgram) {
  up.rounds = {outcome::NotAccepted{}};
  run();
  ASSERT_TRUE(fields().hour_wait);
  up.now += 30min;
  run();
  EXPECT_EQ(up.round_calls.size(), 1u);  // the hour holds
  EXPECT_TRUE(up.api->renewed.empty());

  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::TryLater{}};
  run();
  EXPECT_THAT(up.api->renewed, ElementsAre("m"));  // before the rounds
  EXPECT_FALSE(fields().hour_wait);
  ASSERT_TRUE(fields().back_off);

  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::UpdateRequired{}};
  run();
  EXPECT_EQ(up.round_calls.size(), 5u);
  EXPECT_TRUE(fields().newer_needed);

  request_round(*up.uploads);
  run();
  EXPECT_EQ(up.round_calls.size(), 5u);
  EXPECT_THAT(kinds(up), ElementsAre(Kind::UpdateRequired));
}

TEST_F(UploadPassTest, AMemberChangeStartsAfreshButKeepsCopiedInstalls) {
  up.rounds = {outcome::Copied{}, outcome::BadUpload{}};
  run();
  EXPECT_EQ(up.inbox->resets, 1);  // nobody → "m"
  up.tree.probe->set(std::nullopt);
  run();
  EXPECT_EQ(up.inbox->resets, 2);
  EXPECT_TRUE(kinds(up).empty());
  EXPECT_EQ(up.round_calls.size(), 2u);
  EXPECT_EQ(up.inbox->passes.size(), 1u);

  up.tree.probe->set("m");
  up.rounds = {outcome::Done{}};
  run();
  // i1 stays copied and is not tried; i2, settled for the member before, goes again.
  EXPECT_THAT(up.ids_rounded(), ElementsAre("i1", "i2", "i2"));
  EXPECT_THAT(kinds(up), ElementsAre(Kind::Copied));
  EXPECT_TRUE(fields().bad_answers.empty());
}

TEST_F(UploadPassTest, InboxOutcomesBackOffOrWaitTheHour) {
  up.rounds = {outcome::Done{}, outcome::Done{}};
  up.inbox->outcomes = {inbox_outcome::BackOff{12s}};
  run();
  ASSERT_TRUE(fields().back_off);
  EXPECT_EQ(fields().back_off->until, up.now + 12s);

  log::Capture log;
  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::Done{}};
  up.inbox->outcomes = {inbox_outcome::NotAccepted{}};
  run();
  EXPECT_FALSE(fields().back_off);
  EXPECT_EQ(fields().hour_wait, up.now + 3600s);
  EXPECT_TRUE(log.contains(log::Level::Info, kLogTarget,
                           "the member is not accepted, so the guild's data waits an hour"));
}

TEST_F(UploadPassTest, ChangedFollowsWhatTheScreensShow) {
  state::InstallState kept;
  kept.pending = {{"r1", 1}, {"r2", 2}, {"r3", 3}};
  up.on_round = [&](state::InstallState&, round::UploadLimits&, round::Keep& keep) { keep.keep(kept); };
  up.rounds = {outcome::Done{}, outcome::Done{}};
  EXPECT_TRUE(run());  // waiting 3 appears
  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::Done{}};
  EXPECT_FALSE(run());  // the same again

  kept.pending["r4"] = 4;  // waiting 3 → 4
  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::Done{}};
  EXPECT_TRUE(run());

  kept.last_upload_at = 1'700'000'000;
  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::Done{}};
  EXPECT_TRUE(run());
  kept.last_upload_at = 1'700'000'060;
  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::Done{}};
  EXPECT_TRUE(run());
}

TEST_F(UploadPassTest, TheListAfterTheRoundsShowsTheirStandingsAndFollowsASignOut) {
  up.synced({{"i1", test::kRetail, "ONE", {"Ann"}}});
  state::InstallState held;
  held.characters = {{"Player-1", Standing::Held}};
  up.on_round = [&](state::InstallState&, round::UploadLimits&, round::Keep& keep) { keep.keep(held); };
  up.rounds = {outcome::Done{}};
  EXPECT_TRUE(run());  // Ann is offered once the service has answered
  ASSERT_EQ(characters(*up.uploads).size(), 1u);

  // Nothing else changes, so only a list made for the member signed in after
  // the round tells the screens.
  up.on_round = [&](state::InstallState&, round::UploadLimits&, round::Keep&) {
    up.tree.probe->set(std::nullopt);
  };
  request_round(*up.uploads);
  up.rounds = {outcome::Done{}};
  EXPECT_TRUE(run());
}

TEST(UploadPassSettingsTest, APassAndItsTrayReportReadTheSettingsOnceForTheSyncedInstalls) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  UploadsFixture up(true, std::make_shared<platform::disk::SystemDisk>(files, clock));
  up.synced({{"i1", test::kRetail, "ONE"}, {"i2", test::kRetail, "TWO"}});
  const std::filesystem::path config = up.tree.engine->settings_path();
  platform::work::WorkGate gate;
  const ThreadSide side{.gate = &gate};
  // How often one turn of the thread opens the settings file.
  auto opens_in_step = [&] {
    const long before = files.opens_of(config);
    thread_step(*up.uploads, side);
    return files.opens_of(config) - before;
  };

  up.rounds = {outcome::Done{}, outcome::Done{}};
  opens_in_step();  // makes this PC's id
  ASSERT_EQ(up.round_calls.size(), 2u);

  // One look serves the installs and this PC's id, once it is made; the
  // reports before and after the rounds, the lists and the tray's report read
  // nothing more.
  EXPECT_EQ(opens_in_step(), 1);  // idle: both settled
  request_round(*up.uploads);
  up.rounds = {outcome::Done{}, outcome::TryLater{30s}};
  EXPECT_EQ(opens_in_step(), 1);
  EXPECT_EQ(up.round_calls.size(), 4u);
  EXPECT_EQ(opens_in_step(), 1);  // backing off: no rounds
  // Signed out: nobody's answers sync anything, so the file is not read.
  up.tree.probe->set(std::nullopt);
  EXPECT_EQ(opens_in_step(), 0);
  EXPECT_EQ(up.round_calls.size(), 4u);
}

TEST(UploadPassIdTest, WithoutAPcIdNothingIsUploadedButTheInboxStepRuns) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  UploadsFixture up(true, std::make_shared<platform::disk::SystemDisk>(files, clock));
  up.synced({{"i1"}});
  files.set_fault([](const test::FsCall& call) -> std::optional<int> {
    return call.op == test::FsOp::Write ? std::optional(ENOSPC) : std::nullopt;
  });
  log::Capture log;
  pass(*up.uploads, up.now);
  EXPECT_TRUE(up.round_calls.empty());
  EXPECT_EQ(up.inbox->passes.size(), 1u);
  EXPECT_TRUE(
      log.contains(log::Level::Warn, kLogTarget, "this PC's id could not be kept, so nothing is uploaded: "));
}

// Sync now pressed while the pass reads the installs and the settings: a
// round counts only for the tickets asked before it started, so this pass
// leaves the press to the next one, which runs at once.
TEST(UploadPassTicketTest, ATicketAskedDuringThePassesLookAtTheInstallsIsLeftToTheNextPass) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  UploadsFixture up(false, std::make_shared<platform::disk::SystemDisk>(files, clock));
  up.synced({{"i1"}});
  // The member is followed and the install settled; nothing is asked.
  up.rounds = {outcome::Done{}};
  pass(*up.uploads, up.now);
  ASSERT_EQ(up.round_calls.size(), 1u);

  const std::filesystem::path config = up.tree.engine->settings_path();
  std::uint64_t asked = 0;
  files.set_fault([&](const test::FsCall& call) -> std::optional<int> {
    if (asked == 0 && call.op == test::FsOp::Open && call.path == config) asked = request_round(*up.uploads);
    return std::nullopt;
  });
  pass(*up.uploads, up.now);
  ASSERT_EQ(asked, 1u);
  EXPECT_EQ(up.uploads->fields().lock()->done_ticket, 0u);
  EXPECT_TRUE(up.uploads->fields().lock()->round_asked);
  EXPECT_EQ(up.round_calls.size(), 1u);
  // The next pass is the asked one: it goes past the settled install.
  up.rounds = {outcome::Done{}};
  pass(*up.uploads, up.now);
  EXPECT_EQ(up.uploads->fields().lock()->done_ticket, asked);
  EXPECT_EQ(up.round_calls.size(), 2u);
}

// A full disk refuses the write of a state the service acknowledged: the
// next pass writes it, even with nothing to upload, so that a restart finds
// the anchor the service gave. A write that keeps failing is said once.
TEST(UploadPassKeepTest, AStateWhoseWriteFailedIsWrittenByTheNextPass) {
  test::FaultyFileSystem files;
  test::ManualClock clock;
  UploadsFixture up(false, std::make_shared<platform::disk::SystemDisk>(files, clock));
  up.synced({{"i1"}});
  const std::filesystem::path state_json = up.uploads->state_path();
  std::atomic<int> refusals = 3;
  files.set_fault([&](const test::FsCall& call) -> std::optional<int> {
    if (call.op == test::FsOp::Rename && call.to == state_json && refusals > 0) {
      --refusals;
      return EIO;
    }
    return std::nullopt;
  });
  up.on_round = [](state::InstallState& install, round::UploadLimits&, round::Keep& keep) {
    install.anchor = state::Anchor{.seq = 42, .id = "a-42"};
    keep.keep(install);
  };
  log::Capture log;
  auto warnings = [&log] {
    std::size_t count = 0;
    for (const auto& entry : log.entries())
      if (entry.level == log::Level::Warn && entry.message.starts_with("state.json could not be written: "))
        ++count;
    return count;
  };
  up.rounds = {outcome::Done{}};
  pass(*up.uploads, up.now);
  EXPECT_EQ(warnings(), 1u);
  EXPECT_FALSE(std::filesystem::exists(state_json));
  // Two more passes with the disk still full, nothing to upload: said once.
  pass(*up.uploads, up.now);
  pass(*up.uploads, up.now);
  EXPECT_EQ(warnings(), 2u);
  EXPECT_EQ(refusals, 0);
  EXPECT_TRUE(up.uploads->fields().lock()->not_kept_since);
  // The disk has room again.
  pass(*up.uploads, up.now);
  EXPECT_EQ(up.round_calls.size(), 1u);
  platform::disk::SystemDisk disk;
  const state::UploadState on_disk = state::load(state_json, disk);
  EXPECT_EQ(on_disk, *up.uploads->fields().lock()->kept);
  EXPECT_EQ(on_disk.at("m").at("i1").anchor, (state::Anchor{.seq = 42, .id = "a-42"}));
  EXPECT_FALSE(up.uploads->fields().lock()->not_kept_since);
  EXPECT_EQ(warnings(), 2u);
}

}  // namespace
}  // namespace tessary::sync::upload
