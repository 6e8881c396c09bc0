#include "addon/thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "addon/addon_fixture.h"
#include "addon/install.h"
#include "platform/log.h"
#include "platform/work.h"
#include "support/disk_faults.h"

namespace tessary::addon {
namespace {

using namespace std::chrono_literals;
using fixture::World;
using game::AddonCheckSchedule;
using game::MonotonicInstant;
using platform::WakeReceiver;
using tessary::test::FileTree;
using ::testing::ElementsAre;

const MonotonicInstant t0{std::chrono::hours(1000)};
using Told = std::pair<std::chrono::nanoseconds, bool>;

TEST(AddonThreadTest, TheNextStepFollowsTheWholeSeconds) {
  struct Case {
    const char* name;
    AddonCheckSchedule schedule;
    std::chrono::nanoseconds since_start;
    Step step;
  };
  const std::vector<Case> cases = {
      {"first round at once", {}, 0ns, Step::Full},
      {"3599.9 s is not due", {.last_full_round = t0, .last_round = t0}, 3599900ms, Step::Wait},
      {"3600.0 s is due", {.last_full_round = t0, .last_round = t0}, 3600s, Step::Full},
      {"a wake is due at once", {.last_full_round = t0, .last_round = t0, .asked = true}, 1s, Step::Full},
      {"no restart notice: no quick round", {.last_full_round = t0, .last_round = t0}, 45s, Step::Wait},
      {"quick round not yet",
       {.last_full_round = t0, .last_round = t0, .waiting = true},
       29999ms,
       Step::Wait},
      {"quick round after 30 s",
       {.last_full_round = t0, .last_round = t0, .waiting = true},
       30s,
       Step::Quick},
      {"30 s from the last round of either kind",
       {.last_full_round = t0, .last_round = t0 + 20s, .waiting = true},
       49s,
       Step::Wait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_step(c.schedule, t0 + c.since_start), c.step);
    // Whenever it waits, the wait is not zero, so the loop never spins.
    if (c.step == Step::Wait) {
      EXPECT_GT(game::wait_before_next_check(c.schedule, t0 + c.since_start), 0ns);
    }
  }
}

// The thread's loop on a fake clock: each wait jumps the clock to its end,
// `at` changes the world at a given time, and the loop ends once the clock
// passes `end`. Full rounds are told by the releases list being asked for;
// every listing of the programs outside them is a quick round.
class ThreadLoopTest : public ::testing::Test {
 protected:
  ThreadLoopTest() {
    world.make_game(game, "2.0.3");
    world.settings({game}, {game});
    world.downloads->put(std::string(kReleasesListPath), fixture::releases_json({{"2.0.3", false}}));
    world.downloads->during([this](std::string_view path) {
      if (path == kReleasesListPath) full_rounds.push_back(now - t0);
      if (during_full) during_full();
    });
  }

  void run_until(std::chrono::nanoseconds end) {
    auto channel = platform::wake_channel();
    wakes = &channel.sender;
    ThreadSide side{
        .set_addon_attention =
            [this](bool attention) {
              told.push_back({now - t0, attention});
            },
        .emit = [this](std::string_view event) { events.emplace_back(event); },
        .refresh_inbox = [this] { ++refreshed; },
    };
    auto wait = [&, end](std::chrono::nanoseconds pause) {
      if (channel.receiver.wait_for(0ms) == WakeReceiver::Wait::Message) return WakeReceiver::Wait::Message;
      waits.push_back(pause);
      now += pause;
      if (now - t0 > end) return WakeReceiver::Wait::Closed;
      if (at) at(now - t0);
      return WakeReceiver::Wait::TimedOut;
    };
    world.programs.set(programs);
    thread_loop(
        world.watcher, [this] { return now; }, wait, side);
    wakes = nullptr;
  }

  tessary::test::FaultyFileSystem files;  // no faults unless a test sets them; sees every call
  tessary::test::ManualClock clock;
  World world{nullptr, {}, std::make_shared<platform::disk::SystemDisk>(files, clock)};
  const std::filesystem::path game = world.game("World of Warcraft");
  std::vector<std::filesystem::path> programs;
  MonotonicInstant now = t0;
  platform::WakeSender* wakes = nullptr;
  std::function<void()> during_full;
  std::function<void(std::chrono::nanoseconds)> at;
  std::vector<std::chrono::nanoseconds> full_rounds;
  std::vector<std::chrono::nanoseconds> waits;
  std::vector<Told> told;
  std::vector<std::string> events;
  int refreshed = 0;
};

TEST_F(ThreadLoopTest, AFullRoundAtOnceThenHourlyWithNothingInBetween) {
  run_until(7200s);
  EXPECT_THAT(full_rounds, ElementsAre(0s, 3600s, 7200s));
  EXPECT_THAT(waits, ElementsAre(3600s, 3600s, 3600s));
  // Each full round answers true: the tray, the screens and the uploads hear of it.
  EXPECT_THAT(told, ElementsAre(Told{0ns, false}, Told{3600s, false}, Told{7200s, false}));
  EXPECT_THAT(events, ElementsAre("addon-changed", "addon-changed", "addon-changed"));
  EXPECT_EQ(refreshed, 3);
}

// An update finished while the game ran: quick rounds every 30 s until the
// game stops; the round that drops the notice is told, the others are not;
// then nothing until the hour is up.
TEST_F(ThreadLoopTest, QuickRoundsOnlyWhileARestartNoticeStands) {
  Notice updated = Notice::of(NoticeKind::Updated, "2.0.3");
  updated.wow_running = true;
  world.watcher->lock()->notices[game::path_key(game)] = updated;
  programs = {world.exe(game)};
  at = [this](std::chrono::nanoseconds since) {
    if (since >= 75s) world.programs.set({});
  };
  run_until(3600s);

  EXPECT_THAT(full_rounds, ElementsAre(0s, 3600s));
  // One listing per full round, and one per quick round at 30, 60 and 90 s.
  EXPECT_EQ(world.programs.listings(), 2 + 3);
  EXPECT_THAT(waits, ElementsAre(30s, 30s, 30s, 3510s, 3600s));
  EXPECT_THAT(told, ElementsAre(Told{0ns, false}, Told{90s, false}, Told{3600s, false}));
  EXPECT_EQ(refreshed, 3);
  EXPECT_EQ(world.notice(game), std::nullopt);
}

TEST_F(ThreadLoopTest, ThreeWakesDuringARoundBringThreeMoreFullRounds) {
  int sent = 0;
  during_full = [&] {
    if (sent++ == 0)
      for (int i = 0; i < 3; ++i) wakes->send();
  };
  run_until(10s);
  EXPECT_THAT(full_rounds, ElementsAre(0s, 0s, 0s, 0s));
  EXPECT_EQ(refreshed, 4);
}

// A listing that fails in a quick round changes nothing, and quick rounds go
// on; in a full round every folder then counts as not running.
TEST_F(ThreadLoopTest, AFailedListingInAQuickRoundChangesNoNotice) {
  log::Capture log;
  Notice updated = Notice::of(NoticeKind::Updated, "2.0.3");
  updated.wow_running = true;
  world.watcher->lock()->notices[game::path_key(game)] = updated;
  programs = {world.exe(game)};
  at = [this](std::chrono::nanoseconds since) {
    if (since >= 30s) world.programs.fail_listing();
  };
  run_until(100s);
  EXPECT_EQ(world.notice(game), updated);
  EXPECT_THAT(waits, ElementsAre(30s, 30s, 30s, 30s));
  EXPECT_EQ(told.size(), 1u);  // the first full round only
  EXPECT_TRUE(
      log.contains(log::Level::Warn, kLogTarget, "the running programs could not be listed: no /proc"));

  // The next full round: no program runs, so the notice goes.
  ASSERT_TRUE(round(*world.watcher, false));
  EXPECT_EQ(world.notice(game), std::nullopt);
}

// An install left half done (a swap and every swap back refused, as a kill
// between them would leave it) is put back before the first round looks at
// the folder.
TEST_F(ThreadLoopTest, AnUnfinishedInstallIsPutBackBeforeTheFirstRound) {
  const FileTree old_addon = fixture::release_tree("2.0.3");
  tessary::test::write_tree(world.data / "addon-update" / "new", fixture::release_tree("2.0.4"));
  {
    tessary::test::FaultyFileSystem files;
    files.set_fault([count =
                         std::make_shared<int>(0)](const tessary::test::FsCall& call) -> std::optional<int> {
      return call.op == tessary::test::FsOp::Exchange && ++*count >= 2 ? std::optional(EBUSY) : std::nullopt;
    });
    tessary::test::ManualClock clock;
    platform::disk::SystemDisk faulty{files, clock};
    ASSERT_EQ(install::install(faulty, game, world.data / "addon-update", "2.0.4").outcome,
              install::Outcome::Kept);
  }
  ASSERT_NE(tessary::test::file_tree(world.addons(game)), old_addon);
  std::optional<FileTree> at_first_round;
  during_full = [&] {
    if (!at_first_round) at_first_round = tessary::test::file_tree(world.addons(game));
  };
  run_until(0s);
  EXPECT_EQ(at_first_round, old_addon);
  EXPECT_FALSE(std::filesystem::exists(install::previous_path(world.data / "addon-update", game)));
}

// The recovery at start and every round, full or quick, run inside the work
// gate: self-update never installs while they change the game's folders.
TEST_F(ThreadLoopTest, TheRecoveryAndEveryRoundRunInsideTheWorkGate) {
  auto inside = [] { return platform::work::WorkGate::global().state().active > 0; };
  const std::filesystem::path kept_copies = world.data / "addon-update" / "previous";
  std::vector<bool> recovery;
  std::vector<bool> full;
  std::vector<bool> quick;
  files.set_fault([&](const tessary::test::FsCall& call) -> std::optional<int> {
    if (call.op == tessary::test::FsOp::OpenDir && call.path == kept_copies) recovery.push_back(inside());
    return std::nullopt;
  });
  during_full = [&] { full.push_back(inside()); };
  world.programs.during([&] { quick.push_back(inside()); });  // each round lists the programs
  Notice updated = Notice::of(NoticeKind::Updated, "2.0.3");
  updated.wow_running = true;
  world.watcher->lock()->notices[game::path_key(game)] = updated;
  programs = {world.exe(game)};
  run_until(60s);
  EXPECT_THAT(recovery, ElementsAre(true));
  EXPECT_THAT(full, ElementsAre(true));
  EXPECT_THAT(quick, ElementsAre(true, true, true));  // the full round's, then two quick rounds'
  EXPECT_EQ(platform::work::WorkGate::global().state().active, 0u);
}

// The quick pass lists nothing while no restart notice stands.
TEST(AddonStateTest, TheQuickPassListsOnlyWhileARestartNoticeStands) {
  World world;
  const auto game = world.game("World of Warcraft");
  world.make_game(game, "2.0.3");
  world.settings({game}, {game});
  world.watcher->lock()->notices[game::path_key(game)] = Notice::of(NoticeKind::UpdateFailed, "2.0.2");
  EXPECT_FALSE(round(*world.watcher, true));
  EXPECT_EQ(world.programs.listings(), 0);

  struct Case {
    Notice notice;
    bool running;
    bool removed;
  };
  Notice updated_running = Notice::of(NoticeKind::Updated, "2.0.3");
  updated_running.wow_running = true;
  const std::vector<Case> cases = {
      {Notice::of(NoticeKind::Installed, "2.0.3"), true, false},
      {Notice::of(NoticeKind::Installed, "2.0.3"), false, true},
      {Notice::of(NoticeKind::Updated, "2.0.3"), false, false},
      {Notice::of(NoticeKind::Updated, "2.0.3"), true, true},
      {updated_running, true, false},
      {updated_running, false, true},
  };
  for (const Case& c : cases) {
    world.watcher->lock()->notices[game::path_key(game)] = c.notice;
    world.programs.set(c.running ? std::vector{world.exe(game)} : std::vector<std::filesystem::path>{});
    EXPECT_EQ(round(*world.watcher, true), c.removed);
    EXPECT_EQ(world.notice(game).has_value(), !c.removed);
  }
}

// A channel chosen while a full round runs: that round leaves the checking
// set alone; the round the choice wakes empties it.
TEST(AddonStateTest, AChannelChosenMidRoundKeepsTheCheckingSet) {
  World world;
  const auto game = world.game("World of Warcraft");
  world.make_game(game, "2.0.2");
  world.settings({game}, {game}, "stable", true);
  world.downloads->put(std::string(kReleasesListPath), fixture::releases_json({{"2.0.3", false}}));
  ASSERT_TRUE(round(*world.watcher, false));
  ASSERT_EQ(world.notice(game), Notice::of(NoticeKind::Offered, "2.0.3"));

  bool chosen = false;
  world.downloads->during([&](std::string_view) {
    if (!std::exchange(chosen, true)) {
      ASSERT_TRUE(choose_channel(*world.watcher, Channel::Beta));
    }
  });
  ASSERT_TRUE(round(*world.watcher, false));
  EXPECT_EQ(world.watcher->lock()->checking, (std::set<std::string>{game::path_key(game)}));
  EXPECT_EQ(world.watcher->lock()->generation, 1u);

  ASSERT_TRUE(round(*world.watcher, false));
  EXPECT_TRUE(world.watcher->lock()->checking.empty());
  EXPECT_EQ(world.notice(game), Notice::of(NoticeKind::Offered, "2.0.3"));
}

TEST(AddonStateTest, ChoosingAChannelTurnsOffersIntoCheckingMarks) {
  World world;
  const auto a = world.game("A");
  const auto b = world.game("B");
  world.settings({a, b}, {a, b});
  {
    auto state = world.watcher->lock();
    state->channel_release = "2.0.3";
    state->notices[game::path_key(a)] = Notice::of(NoticeKind::Offered, "2.0.3");
    state->notices[game::path_key(b)] = Notice::of(NoticeKind::UpdateFailed, "2.0.1");
  }
  ASSERT_TRUE(choose_channel(*world.watcher, Channel::Beta));
  platform::disk::SystemDisk disk;
  EXPECT_EQ(settings::load(disk, world.data / "config.json").addon_channel, Channel::Beta);
  auto state = world.watcher->lock();
  EXPECT_EQ(state->channel_release, std::nullopt);
  EXPECT_EQ(state->checking, (std::set<std::string>{game::path_key(a)}));
  EXPECT_EQ(state->notices.size(), 1u);
  EXPECT_EQ(state->generation, 1u);
}

// The tray's mark: a chosen folder that is gone, or one whose install failed.
TEST(AddonStateTest, FollowFoldersMarksMissingFoldersAndFailedInstallsOnly) {
  World world;
  const auto here = world.game("Here");
  const auto gone = world.game("Gone");
  world.make_game(here);
  EXPECT_FALSE(follow_folders(*world.watcher));  // nothing chosen yet
  world.settings({here}, {});
  EXPECT_FALSE(follow_folders(*world.watcher));
  for (NoticeKind kind : {NoticeKind::UpdateFailed, NoticeKind::ChecksumFailed, NoticeKind::NotPutBack,
                          NoticeKind::TakeOverFailed, NoticeKind::Offered}) {
    world.watcher->lock()->notices[game::path_key(here)] = Notice::of(kind, "1");
    EXPECT_FALSE(follow_folders(*world.watcher));
  }
  world.watcher->lock()->notices[game::path_key(here)] = Notice::of(NoticeKind::InstallFailed);
  EXPECT_TRUE(follow_folders(*world.watcher));
  world.watcher->lock()->notices.clear();
  world.settings({here, gone}, {});
  EXPECT_TRUE(follow_folders(*world.watcher));  // no entry in the state, only its absence
}

// Sync now and the commands wake the thread; each wake is one message.
TEST(AddonStateTest, EachWakeIsOneMessage) {
  World world;
  auto channel = platform::wake_channel();
  AddonHandle handle(world.watcher, std::move(channel.sender));
  wake(handle);
  wake(handle);
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeReceiver::Wait::Message);
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeReceiver::Wait::Message);
  EXPECT_EQ(channel.receiver.wait_for(0ms), WakeReceiver::Wait::TimedOut);
}

}  // namespace
}  // namespace tessary::addon
