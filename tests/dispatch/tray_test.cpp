/*
 * Tests the tray logic against a fake icon and a fake menu item. Reports about sign-in, uploads
 * and addon data go into a Tray, which keeps a state, derives the tooltip and the enabled flag of
 * Sync now from it, and passes them on to whatever is attached. The icon's size is followed
 * separately by follow_scale, one turn at a time, or by a thread that start_thread runs. The fakes
 * record requests under a mutex because several tests reach them from other threads.
 */
#include "dispatch/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "support/log_print.h"

namespace tessary::tray {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Passed in as the current time in seconds, so the ages below do not depend on the real clock.
constexpr std::uint64_t kNow = 1'700'000'000;

// Records what the tray asked of the icon; a change can be made to fail.
class FakeIcon final : public TrayIcon {
 public:
  Status<std::string> set_tooltip(const std::string& text) override {
    std::lock_guard lock(mutex);
    // Recorded before the failure is returned, so failed attempts show up in the list too.
    tooltips.push_back(text);
    if (failing) return fail(std::string("the host went away"));
    return ok_unit;
  }
  Status<std::string> set_icon(const platform::icon::Image& image) override {
    std::lock_guard lock(mutex);
    icon_sizes.push_back(image.size);
    if (failing) return fail(std::string("the host went away"));
    return ok_unit;
  }
  // Returns a copy made under the lock, for tests in which another thread may still hold the icon.
  std::vector<std::string> tooltips_set() {
    std::lock_guard lock(mutex);
    return tooltips;
  }

  std::mutex mutex;
  std::vector<std::string> tooltips;
  std::vector<int> icon_sizes;
  bool failing = false;
};

class FakeItem final : public MenuItem {
 public:
  Status<std::string> set_enabled(bool enabled) override {
    std::lock_guard lock(mutex);
    states.push_back(enabled);
    if (failing) return fail(std::string("the menu is gone"));
    return ok_unit;
  }
  std::mutex mutex;
  std::vector<bool> states;
  bool failing = false;
};

// Only the upload time is given: nothing waits offline, no upload needs attention, and nothing
// keeps Sync now enabled.
TraySummary uploaded_at(std::optional<std::uint64_t> time) {
  return TraySummary{time, std::nullopt, false, false};
}

TEST(TrayTooltipTest, FirstRuleThatAppliesGivesTheText) {
  struct Case {
    const char* name;
    TrayState state;
    std::string text;
  };
  // The rows follow the precedence: signed out beats offline, offline beats attention, attention
  // beats the age of the last upload, and the bare name is left for never synced. A waiting count
  // of 0 still means offline, unlike nullopt, and only 1 takes the singular.
  const Case cases[] = {
      {"untouched", TrayState{}, "Tessary \u2014 signed out"},
      {"signed out while offline and needing attention",
       TrayState{std::uint64_t{3}, std::uint32_t{2}, 9, false, true, true}, "Tessary \u2014 signed out"},
      {"offline with one install, attention too",
       TrayState{std::nullopt, std::uint32_t{1}, 1, true, false, true},
       "Tessary \u2014 offline, 1 install waiting"},
      {"offline with none", TrayState{std::nullopt, std::uint32_t{0}, 1, true, false, false},
       "Tessary \u2014 offline, 0 installs waiting"},
      {"offline with many", TrayState{std::uint64_t{5}, std::uint32_t{4294967295u}, 1, true, false, false},
       "Tessary \u2014 offline, 4294967295 installs waiting"},
      {"uploads need attention", TrayState{std::uint64_t{5}, std::nullopt, 1, true, true, false},
       "Tessary \u2014 needs attention"},
      {"an addon folder needs attention", TrayState{std::nullopt, std::nullopt, 1, true, false, true},
       "Tessary \u2014 needs attention"},
      {"never synced", TrayState{std::nullopt, std::nullopt, 1, true, false, false}, "Tessary"},
      {"synced just now", TrayState{std::uint64_t{0}, std::nullopt, 1, true, false, false},
       "Tessary \u2014 synced 0 min ago"},
      {"synced a minute ago", TrayState{std::uint64_t{1}, std::nullopt, 1, true, false, false},
       "Tessary \u2014 synced 1 min ago"},
  };
  for (const Case& c : cases) EXPECT_EQ(tooltip(c.state), c.text) << c.name;
  // The dash is the em dash, a blank on each side.
  EXPECT_EQ(tooltip(TrayState{}), "Tessary \xE2\x80\x94 signed out");
}

TEST(TrayTooltipTest, MinutesSinceTheLastUploadRoundDownAndNeverGoBelowZero) {
  struct Case {
    std::uint64_t last_upload;
    std::string text;
  };
  // Whole minutes only: 119 s gives 1. Times ahead of the clock must be caught before subtracting:
  // for UINT64_MAX, unsigned arithmetic would wrap round to 1,700,000,001 s and show 28,333,333
  // min.
  const Case cases[] = {
      {kNow - 59, "Tessary \u2014 synced 0 min ago"},  {kNow - 60, "Tessary \u2014 synced 1 min ago"},
      {kNow - 119, "Tessary \u2014 synced 1 min ago"}, {kNow - 3600, "Tessary \u2014 synced 60 min ago"},
      {kNow, "Tessary \u2014 synced 0 min ago"},       {kNow + 3600, "Tessary \u2014 synced 0 min ago"},
      {UINT64_MAX, "Tessary \u2014 synced 0 min ago"},  // far in the future: no overflow
  };
  for (const Case& c : cases) {
    Tray tray;
    // Needed first, since the signed-out text would otherwise win over the upload's age.
    tray.set_sign_in(1, true);
    tray.set_upload_status(uploaded_at(c.last_upload), kNow);
    EXPECT_EQ(tooltip(tray.state()), c.text) << c.last_upload;
  }
  // A clock before 1970 reads as 0.
  EXPECT_EQ(minutes_since(600, 0), 0u);
}

TEST(TrayTest, TheTooltipIsSetOnlyWhenItsTextChanges) {
  auto icon = std::make_shared<FakeIcon>();
  Tray tray;
  tray.attach_icon(icon);

  tray.set_addon_attention(true);  // signed out either way
  tray.set_sign_in(1, true);
  tray.set_sign_in(2, true);  // the same text
  tray.set_upload_status(uploaded_at(kNow - 120), kNow);
  tray.set_upload_status(uploaded_at(kNow - 150), kNow);  // still 2 min: attention wins anyway
  tray.set_addon_attention(false);
  tray.set_upload_status(uploaded_at(kNow - 150), kNow);

  // Seven reports make two changes of text. Signing in uncovers the attention text, and clearing
  // the attention uncovers the age. The last report repeats 150 s, which rounds down to the same 2
  // min, so nothing is set.
  EXPECT_THAT(icon->tooltips,
              ElementsAre("Tessary \u2014 needs attention", "Tessary \u2014 synced 2 min ago"));
}

TEST(TrayTest, UploadStatusReplacesWhatTheLastOneSaid) {
  Tray tray;
  tray.set_sign_in(1, true);
  tray.set_upload_status(TraySummary{kNow - 60, std::uint32_t{3}, true, false}, kNow);
  EXPECT_EQ(tray.state().offline_waiting, std::uint32_t{3});
  EXPECT_TRUE(tray.state().uploads_attention);

  tray.set_upload_status(TraySummary{}, kNow);
  // The empty summary clears the upload's minutes, the waiting count and the attention flag, but
  // leaves the sign-in number and signed_in alone, as they come from another report.
  EXPECT_EQ(tray.state(), (TrayState{std::nullopt, std::nullopt, 1, true, false, false}));
  EXPECT_EQ(tooltip(tray.state()), "Tessary");
}

TEST(TrayTest, ASignInViewWithAnEqualOrLowerNumberChangesNothing) {
  auto icon = std::make_shared<FakeIcon>();
  Tray tray;
  tray.attach_icon(icon);

  tray.set_sign_in(7, true);
  tray.set_sign_in(5, false);  // older, arriving late
  tray.set_sign_in(7, false);  // the same view again
  EXPECT_TRUE(tray.state().signed_in);
  EXPECT_EQ(tray.state().sign_in_number, 7u);
  // Only view 7 reached the icon. Had either later call been taken, a signed-out text would
  // follow.
  EXPECT_THAT(icon->tooltips, ElementsAre("Tessary"));

  tray.set_sign_in(8, false);
  EXPECT_THAT(icon->tooltips, ElementsAre("Tessary", "Tessary \u2014 signed out"));
}

TEST(TrayTest, WithoutTheIconChangesKeepTheStateAndAFailedChangeIsAWarning) {
  log::Capture capture;
  Tray tray;
  tray.set_sign_in(1, true);  // no icon yet: nothing to set
  EXPECT_EQ(tooltip(tray.state()), "Tessary");

  auto icon = std::make_shared<FakeIcon>();
  icon->failing = true;
  // Attaching does not catch up on the text made while there was no icon; the first attempt comes
  // with the next change.
  tray.attach_icon(icon);
  tray.set_addon_attention(true);
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre("[WARN][tessary_lib::tray] the tray's tooltip could not be changed: the host went away"));
  // Not retried until a later report changes the text.
  tray.set_addon_attention(true);
  // The fake records failed attempts, so a size of 1 shows that the repeated report did not try
  // again: the tray treats the text as dealt with even though setting it failed.
  EXPECT_EQ(icon->tooltips.size(), 1u);
}

TEST(TraySyncNowTest, DisabledOnlyWithoutAddonDataUnlessTheUploadsKeepItEnabled) {
  struct Case {
    bool no_addon_data;
    bool keep_enabled;
    bool enabled;
  };
  // The item is enabled when there is addon data or when the uploads keep it enabled; only {true,
  // false} turns it off.
  const Case cases[] = {{false, false, true}, {false, true, true}, {true, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    Tray tray;
    auto item = std::make_shared<FakeItem>();
    tray.register_sync_now(item);
    tray.set_no_addon_data(c.no_addon_data);
    tray.set_upload_status(TraySummary{std::nullopt, std::nullopt, false, c.keep_enabled}, kNow);
    // Each report sets the item once, so two reports give two states. Only the last one reflects
    // both flags.
    ASSERT_EQ(item->states.size(), 2u);
    EXPECT_EQ(item->states.back(), c.enabled) << c.no_addon_data << " " << c.keep_enabled;
  }
}

TEST(TraySyncNowTest, EitherFlagChangingEnablesItAgainAndEveryReportSetsIt) {
  Tray tray;
  auto item = std::make_shared<FakeItem>();
  tray.register_sync_now(item);
  tray.set_no_addon_data(true);
  tray.set_no_addon_data(true);  // set again although nothing changed
  tray.set_upload_status(TraySummary{std::nullopt, std::nullopt, false, true}, kNow);
  tray.set_upload_status(TraySummary{}, kNow);
  tray.set_no_addon_data(false);
  // In order: no addon data gives false, twice; the uploads keeping it enabled gives true; the
  // empty summary takes that back, giving false; addon data returning gives true.
  EXPECT_THAT(item->states, ElementsAre(false, false, true, false, true));
}

TEST(TraySyncNowTest, ReportsBeforeTheItemIsRegisteredAreDroppedAndAFailureIsAWarning) {
  log::Capture capture;
  Tray tray;
  tray.set_no_addon_data(true);  // nothing registered: dropped, flag not kept

  auto item = std::make_shared<FakeItem>();
  tray.register_sync_now(item);
  tray.set_upload_status(TraySummary{}, kNow);
  // Had the early report been kept, this state would be false.
  EXPECT_THAT(item->states, ElementsAre(true));

  item->failing = true;
  tray.set_no_addon_data(true);
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre("[WARN][tessary_lib::tray] the tray's Sync now could not be changed: the menu is gone"));
}

TEST(TrayMenuTest, EachItemRunsItsActionAndOtherIdsNothing) {
  std::vector<std::string> ran;
  MenuActions actions{[&] { ran.push_back("open"); }, [&] { ran.push_back("sync"); },
                      [&] { ran.push_back("quit"); }};
  // Ids are compared exactly, so a capital, a trailing blank or an underscore in place of the
  // hyphen runs nothing.
  for (std::string_view id : {"open", "sync-now", "quit", "Open", "quit ", "sync_now", "", "main"})
    on_menu_event(actions, id);
  EXPECT_THAT(ran, ElementsAre("open", "sync", "quit"));

  on_menu_event(MenuActions{}, "quit");  // no action: nothing happens
  EXPECT_EQ(kMenu[0].text, "Open Tessary");
  EXPECT_EQ(kMenu[1].text, "Sync now");
  EXPECT_EQ(kMenu[2].text, "Quit");
}

TEST(TrayScalingTest, TheIconIsReloadedOnlyWhenTheSizeChanges) {
  log::Capture capture;
  Tray tray;
  auto icon = std::make_shared<FakeIcon>();
  tray.attach_icon(icon);
  // Starting from 22, the turns go: 22 and 22 load nothing, 44 loads, 44 again does not, 33 loads
  // and fails, and 22 loads because the failed 33 has still become the last size.
  std::vector<int> sizes = {22, 22, 44, 44, 33, 22};
  std::size_t turn = 0;
  std::vector<int> loaded;
  // Made up of the source of the current size, the loader for an image of that size, and the size
  // last acted on. The last one starts at 22, so a first reading of 22 counts as no change.
  Scaling scaling{[&] { return sizes[turn++]; },
                  [&](int size) -> std::optional<platform::icon::Image> {
                    loaded.push_back(size);
                    if (size == 33) return std::nullopt;  // the loader logs its own failure
                    return platform::icon::Image{size, {}};
                  },
                  22};
  for (std::size_t i = 0; i < sizes.size(); ++i) follow_scale(tray, scaling);
  EXPECT_THAT(loaded, ElementsAre(44, 33, 22));
  // The 33 is missing because its load gave no image, so the icon was never asked to change.
  EXPECT_THAT(icon->icon_sizes, ElementsAre(44, 22));
  EXPECT_EQ(scaling.last_size, 22);
  EXPECT_THAT(test::logged_lines(capture), IsEmpty());
}

TEST(TrayScalingTest, AFailedChangeIsAWarningAndIsNotRetriedUntilTheSizeChangesAgain) {
  log::Capture capture;
  Tray tray;
  auto icon = std::make_shared<FakeIcon>();
  icon->failing = true;
  tray.attach_icon(icon);
  int size = 33;
  int loads = 0;
  Scaling scaling{[&] { return size; },
                  [&](int s) -> std::optional<platform::icon::Image> {
                    ++loads;
                    return platform::icon::Image{s, {}};
                  },
                  22};
  follow_scale(tray, scaling);
  follow_scale(tray, scaling);
  // The failed change to 33 still counts as the last size, so the second turn sees no difference
  // and does not load.
  EXPECT_EQ(loads, 1);
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre(
          "[WARN][tessary_lib::tray] the tray's icon could not be changed to 33px: the host went away"));

  // Without the icon the turn ends quietly.
  Tray bare;
  size = 44;
  follow_scale(bare, scaling);
  // The size is noted even with no icon attached to take the image.
  EXPECT_EQ(scaling.last_size, 44);
}

TEST(TrayScalingTest, TheThreadFollowsTheScaleUnderItsName) {
  auto tray = std::make_shared<Tray>();
  auto icon = std::make_shared<FakeIcon>();
  tray->attach_icon(icon);
  // Shared with the thread, which outlives the test.
  struct Seen {
    std::atomic<int> turns{0};
    std::atomic<bool> named{false};
  };
  auto seen = std::make_shared<Seen>();
  // The source says 44 on each turn while the last size starts at 22, so just one turn changes the
  // icon however many follow.
  Scaling scaling{[] { return 44; }, [](int s) { return std::optional<platform::icon::Image>({s, {}}); }, 22};
  // The last argument is the wait between turns and runs on the tray's own thread. That is why it
  // can read the thread's name, and why blocking in it stops further turns.
  start_thread(tray, scaling, [seen] {
    if (seen->turns >= 3) {
      while (true) std::this_thread::sleep_for(std::chrono::hours(1));  // parked for the process's life
    }
    // Linux limits a thread name to 16 bytes with its terminating zero; "tray scaling" needs 13.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen->named = std::string(name) == "tray scaling";
    ++seen->turns;
  });
  // Polls up to 1,000 times, 2 ms apart, so a thread that never turns fails the test after a few
  // seconds instead of hanging it.
  for (int i = 0; i < 1000 && seen->turns < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(seen->turns.load(), 3);
  EXPECT_TRUE(seen->named);
  EXPECT_THAT(icon->tooltips_set(), IsEmpty());
  // Taken only after tooltips_set has returned, because that call locks the same mutex, which is
  // not recursive; the other way round would deadlock.
  std::lock_guard lock(icon->mutex);
  EXPECT_THAT(icon->icon_sizes, ElementsAre(44));
}

struct ToldCase {
  const char* name;
  // The size ToldSize is built with, while seen is the one the waiter has already acted on. They
  // differ only where a change came before the wait.
  int told_at_start;
  int seen;
  std::vector<int> tells;  // told while the waiter waits
  bool still_waits;        // after the tells
  int answer;              // once `after` is told, when it still waits
  int after;
};

class ToldSizeTest : public ::testing::TestWithParam<ToldCase> {};

TEST_P(ToldSizeTest, AWaiterWakesOnlyForASizeOtherThanTheOneItSaw) {
  const ToldCase& c = GetParam();
  ToldSize told(c.told_at_start);
  // The future of std::async blocks in its destructor until the task has ended, so the waiter must
  // be released before the test returns; telling `after` below sees to that.
  std::future<int> answer = std::async(std::launch::async, [&] { return told.wait_other_than(c.seen); });
  // These may come before the waiter has begun to wait. The outcome is the same, since it compares
  // the current size with the one it saw rather than relying on being woken.
  for (int size : c.tells) told.tell(size);
  // An answer that is ready ends this wait at once; only the cases that keep waiting spend the
  // full 50 ms.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout, c.still_waits);
  if (c.still_waits) told.tell(c.after);
  EXPECT_EQ(answer.get(), c.answer);
  EXPECT_EQ(told.size(), c.answer);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToldSizeTest,
                         ::testing::Values(ToldCase{"NothingTold", 22, 22, {}, true, 44, 44},
                                           ToldCase{"TheSameSizeToldAgain", 22, 22, {22, 22}, true, 33, 33},
                                           ToldCase{"ANewSize", 22, 22, {44}, false, 44, 0},
                                           // Changed between two turns of the thread: not missed.
                                           ToldCase{"ChangedBeforeTheWait", 44, 22, {}, false, 44, 0}),
                         [](const ::testing::TestParamInfo<ToldCase>& info) {
                           // Becomes part of the test's name, where googletest accepts only
                           // letters, digits and underscores, hence case names without blanks.
                           return std::string(info.param.name);
                         });

TEST(TrayScalingTest, TheThreadWaitingOnToldSizesTurnsOnlyWhenTheSizeChanges) {
  auto tray = std::make_shared<Tray>();
  auto icon = std::make_shared<FakeIcon>();
  tray->attach_icon(icon);
  // Shared with the thread, which outlives the test.
  auto told = std::make_shared<ToldSize>(22);
  auto turns = std::make_shared<std::atomic<int>>(0);
  Scaling scaling{[told] { return told->size(); },
                  [turns](int s) {
                    // Counts loads rather than wake-ups, so a turn that finds the size unchanged
                    // leaves no trace here.
                    ++*turns;
                    return std::optional<platform::icon::Image>({s, {}});
                  },
                  22};
  // The lambda is mutable so that seen carries over from one wait to the next. A size told while
  // the thread was busy then differs from seen, and the next wait returns immediately.
  start_thread(tray, scaling, [told, seen = 22]() mutable { seen = told->wait_other_than(seen); });
  const auto loads_reach = [&](int n) {
    for (int i = 0; i < 1000 && *turns < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Compares for equality, so one load too many fails just like one too few.
    return turns->load() == n;
  };
  told->tell(22);
  told->tell(44);
  // This wait has to come before 22 is told again. Otherwise 22 could replace 44 before the thread
  // read it, and neither size would be loaded.
  EXPECT_TRUE(loads_reach(1));
  told->tell(44);
  told->tell(22);
  EXPECT_TRUE(loads_reach(2));
  // Gives a surplus load time to show, and the second image time to reach the icon, since a load
  // is counted before its image is set.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(turns->load(), 2);
  std::lock_guard lock(icon->mutex);
  EXPECT_THAT(icon->icon_sizes, ElementsAre(44, 22));
}

TEST(TrayConcurrencyTest, ReportsFromManyThreadsLeaveTheNewestSignInAndAConsistentState) {
  auto icon = std::make_shared<FakeIcon>();
  auto item = std::make_shared<FakeItem>();
  Tray tray;
  tray.attach_icon(icon);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&tray, t] {
      for (std::uint64_t i = 1; i <= 200; ++i) {
        // Numbers differ between threads: thread t sends t + 4 up to t + 800. The highest is 803,
        // from thread 3, and must win in whatever order the threads run.
        tray.set_sign_in(i * 4 + t, true);
        tray.set_upload_status(TraySummary{kNow - i, std::nullopt, false, i % 2 == 0}, kNow);
        tray.set_addon_attention(i % 3 == 0);
        tray.set_no_addon_data(i % 5 == 0);
      }
    });
  }
  tray.register_sync_now(item);  // while the reports run
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(tray.state().sign_in_number, 200u * 4 + 3);
  EXPECT_TRUE(tray.state().signed_in);
  // Signing in changes the text at least once, so an empty list would mean the icon was never
  // reached.
  EXPECT_FALSE(icon->tooltips_set().empty());
}

// An icon whose first tooltip is held up until the test lets it through, as
// a reporter's thread may be held up between making a text and setting it.
class HeldIcon final : public TrayIcon {
 public:
  Status<std::string> set_tooltip(const std::string& text) override {
    std::unique_lock lock(mutex);
    if (!first_seen) {
      first_seen = true;
      changed.notify_all();
      // Waiting releases the mutex, so the test can get at the flags. It also means a second call
      // could slip in and record its text ahead of this one, which is the reversal the test looks
      // for.
      changed.wait(lock, [&] { return let_through; });
    }
    tooltips.push_back(text);
    return ok_unit;
  }
  Status<std::string> set_icon(const platform::icon::Image&) override { return ok_unit; }

  std::mutex mutex;
  std::condition_variable changed;
  bool first_seen = false;
  bool let_through = false;
  std::vector<std::string> tooltips;
};

TEST(TrayConcurrencyTest, TwoReportsAtOnceLeaveTheNewestTextShowing) {
  auto icon = std::make_shared<HeldIcon>();
  Tray tray;
  tray.attach_icon(icon);
  std::thread first([&] { tray.set_sign_in(1, true); });  // "Tessary", held up as it is set
  {
    // Waits until the first report is inside set_tooltip, so the second one is certain to start
    // after the first text was made.
    std::unique_lock lock(icon->mutex);
    icon->changed.wait(lock, [&] { return icon->first_seen; });
  }
  std::atomic<bool> second_done = false;
  std::thread second([&] {
    tray.set_addon_attention(true);  // "Tessary — needs attention", made after the first
    second_done = true;
  });
  // Give the second report time to reach the icon, should nothing hold it back.
  for (int i = 0; i < 50 && !second_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  {
    std::lock_guard lock(icon->mutex);
    icon->let_through = true;
  }
  // Wakes the first report, which notices let_through only when notified.
  icon->changed.notify_all();
  first.join();
  second.join();
  // Texts must be set in the order they were made. Reversed, the icon would end on "Tessary" while
  // the state asks for attention, and no later report would be due to correct it.
  EXPECT_THAT(icon->tooltips, ElementsAre("Tessary", "Tessary \u2014 needs attention"));
  EXPECT_EQ(icon->tooltips.back(), tooltip(tray.state()));
}

}  // namespace
}  // namespace tessary::tray
