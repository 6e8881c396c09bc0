/*
 * Checks the periodic round that keeps the known game folders up to date, from single calls up to
 * the thread that repeats it. A round reads the settings file, compares which chosen folders exist
 * with what the previous round saw, and makes a full search on the first round with a choice, when
 * a chosen folder vanishes, when one was asked for, or after a day. SearchState carries the found
 * folders, the ask and the time of the last search between rounds and commands. Time is passed in,
 * so the tests move it freely, and the later tests check what a round tells its neighbours and how
 * the loop ends.
 */
#include "game/rescan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "core/path_key.h"
#include "game/rescan_thread.h"
#include "game/wow_folders.h"
#include "platform/log.h"
#include "settings/changes.h"
#include "settings/settings.h"
#include "support/disk_faults.h"
#include "support/search_fixture.h"

namespace tessary::game::rescan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::SearchFixture;
using ::testing::ElementsAre;

json paths(const std::vector<fs::path>& list) {
  json array = json::array();
  for (const fs::path& path : list) array.push_back(path.string());
  return array;
}

// Reads the file back through a plain disk of its own, so the faulty and probing disks used below
// neither fail nor count this read.
settings::Settings read_settings(const SearchFixture& search) {
  platform::disk::SystemDisk disk;
  return settings::load(disk, search.config);
}

// Keeps the order in which offers answers, which the ElementsAre checks below rely on.
std::vector<fs::path> offered_paths(SearchState& state) {
  std::vector<fs::path> list;
  for (const SempralFolder& folder : offers(state)) list.push_back(folder.path);
  return list;
}

class RescanTest : public ::testing::Test {
 protected:
  // Folders chosen (and, when given, seen) with the World of Warcraft folder known.
  void choose(const std::vector<fs::path>& chosen, std::optional<std::vector<fs::path>> seen = std::nullopt) {
    json keys{{"wowFolders", paths({search.wow})}, {"sempralFolders", paths(chosen)}};
    // Without a seen list the key is left out altogether, as in an older file; that is different
    // from writing an empty list.
    if (seen) keys["seenSempralFolders"] = paths(*seen);
    search.write_settings(keys);
  }

  SearchFixture search;
  // Bound to the state owned by search, so it has to be declared after it: members are initialised
  // in the order of their declaration.
  SearchState& state = *search.state;
};

TEST_F(RescanTest, BeforeTheFirstChoiceNothingIsSearchedOrWrittenEvenAfterADay) {
  search.write_settings({{"wowFolders", paths({search.wow})}});
  const std::string before = test::read_file(search.config);
  for (auto later : {0h, 25h, 49h}) EXPECT_EQ(rescan(state, search.t0 + later), Changes{});
  EXPECT_EQ(search.full_searches(), 0);
  // A default snapshot means that no search time was recorded either. A later first choice
  // therefore still finds no earlier search and searches at once.
  EXPECT_EQ(state.snapshot(), SearchState::Shared{});
  EXPECT_EQ(test::read_file(search.config), before);
  EXPECT_TRUE(offers(state).empty());
}

TEST_F(RescanTest, TheFirstRoundWithAChoiceSearchesAtOnceAndKeepsAnOlderFilesSeenFolders) {
  choose({search.retail()});
  // The retail folder exists, yet existence stays false: there is no earlier round to compare
  // with, so its state is merely recorded.
  EXPECT_EQ(rescan(state, search.t0), (Changes{.found = true, .existence = false}));
  EXPECT_EQ(search.full_searches(), 1);
  EXPECT_EQ(search.found_paths(), (std::vector<fs::path>{search.classic(), search.retail()}));
  // The file had no seen list, so the round fills it with the chosen folders alone. The classic
  // folder was found as well but stays out, which leaves it free to be offered.
  EXPECT_EQ(read_settings(search).seen_sempral_folders, std::vector<fs::path>{search.retail()});

  const SearchState::Shared after = state.snapshot();
  EXPECT_EQ(after.last_full_search, search.t0);
  // The remembered existence is keyed by folder_key rather than by the path as written, and holds
  // the chosen folder but not the merely found classic one.
  EXPECT_EQ(after.existence, (std::unordered_map<std::string, bool>{{folder_key(search.retail()), true}}));

  // Nothing changed, so nothing to tell.
  EXPECT_EQ(rescan(state, search.t0 + 5s), Changes{});
  EXPECT_EQ(search.full_searches(), 1);
}

TEST_F(RescanTest, AChosenFolderThatVanishesIsNoticedAndSearchedForAndItsReturnIsNoticed) {
  choose({search.retail(), search.classic()});
  ASSERT_EQ(rescan(state, search.t0), (Changes{.found = true, .existence = false}));

  fs::remove_all(search.retail());
  // A vanished folder may have moved, so its loss sets off a full search five seconds after the
  // last one, long before the daily search is due.
  EXPECT_EQ(rescan(state, search.t0 + 5s), (Changes{.found = true, .existence = true}));
  EXPECT_EQ(search.full_searches(), 2);
  EXPECT_EQ(search.found_paths(), std::vector<fs::path>{search.classic()});
  EXPECT_EQ(state.snapshot().last_full_search, search.t0 + 5s);

  // Still gone: no change, no search.
  EXPECT_EQ(rescan(state, search.t0 + 10s), Changes{});

  test::make_typical_wow_folder(search.wow);
  // A return is reported but sets off no search. The found list therefore stays as the search at 5
  // s left it, which is why found is false here.
  EXPECT_EQ(rescan(state, search.t0 + 15s), (Changes{.found = false, .existence = true}));
  EXPECT_EQ(search.full_searches(), 2);
  EXPECT_EQ(state.snapshot().last_full_search, search.t0 + 5s);
}

TEST_F(RescanTest, AFolderChosenSinceThePreviousRoundIsNoChange) {
  choose({search.retail()});
  ASSERT_TRUE(rescan(state, search.t0).found);
  // Chosen later in Settings: one that exists and one that does not.
  choose({search.retail(), search.classic(), search.wow / "_beta_"}, std::vector<fs::path>{search.retail()});
  // This round has no earlier record of the two added folders, so it notes classic as present and
  // _beta_ as missing without reporting either. That note is what the next round compares with.
  EXPECT_EQ(rescan(state, search.t0 + 5s), Changes{});
  // From now on it counts: the missing one appears.
  fs::create_directories(search.wow / "_beta_");
  EXPECT_EQ(rescan(state, search.t0 + 10s), (Changes{.found = false, .existence = true}));
}

TEST_F(RescanTest, TheFullSearchIsDueADayAfterTheLastOnOnTheMonotonicClock) {
  struct Case {
    std::string what;
    std::chrono::seconds after;
    bool searched;
  };
  const std::vector<Case> cases{
      {"just short of a day", 86'399s, false},
      {"exactly a day", 86'400s, true},
      {"two days", 172'800s, true},
      {"a clock that went back counts as no time", -3'600s, false},
  };
  // Each case needs a fixture of its own, because the first round sets the time of the last search
  // from which the case's seconds are counted.
  for (const Case& c : cases) {
    SearchFixture fresh;
    fresh.write_settings({{"wowFolders", paths({fresh.wow})}, {"sempralFolders", paths({fresh.retail()})}});
    ASSERT_TRUE(rescan(*fresh.state, fresh.t0).found) << c.what;
    // Nothing on the disk changes between the two rounds, so found says that a full search was
    // made and not that its result differs. At 86,399 s the count stays at 1; at 86,400 s it
    // reaches 2.
    EXPECT_EQ(rescan(*fresh.state, fresh.t0 + c.after).found, c.searched) << c.what;
    EXPECT_EQ(fresh.full_searches(), c.searched ? 2 : 1) << c.what;
  }
}

TEST_F(RescanTest, AWakeAsksForAFullSearchThatClearsTheAsk) {
  choose({search.retail()});
  ASSERT_TRUE(rescan(state, search.t0).found);
  platform::WakeChannel channel = platform::wake_channel();
  // The handle takes the sending end, while the receiver stays in channel, where the test can look
  // at it without a running thread.
  SearchHandle handle(search.state, std::move(channel.sender));
  wake(handle);
  EXPECT_TRUE(state.snapshot().search_asked);
  // Waiting for zero milliseconds suffices because wake has already queued its message. The flag
  // in the state and the message are separate: the flag makes the round search, and the message
  // ends the thread's pause early.
  EXPECT_EQ(channel.receiver.wait_for(0ms), platform::WakeReceiver::Wait::Message);

  EXPECT_EQ(rescan(state, search.t0 + 5s), (Changes{.found = true, .existence = false}));
  EXPECT_FALSE(state.snapshot().search_asked);
  // If the ask outlived its search, this round would search again and the count below would be 3.
  EXPECT_EQ(rescan(state, search.t0 + 10s), Changes{});
  EXPECT_EQ(search.full_searches(), 2);
}

// A command's search replaces the found folders between rounds; an ask for a
// full search made before it still stands, and so does the last search's time.
TEST_F(RescanTest, FoundFoldersRememberedBetweenRoundsLeaveTheAskAndTheLastSearch) {
  choose({search.retail()});
  ASSERT_TRUE(rescan(state, search.t0).found);
  const std::optional<Instant> last = state.snapshot().last_full_search;
  platform::WakeChannel channel = platform::wake_channel();
  SearchHandle handle(search.state, std::move(channel.sender));
  wake(handle);

  // Reads just the folder it is given, as a command would, and does not count as a full search:
  // the 2 at the end is the first round and the one asked for.
  const std::vector<WowFolder> folders = read_wow_folders(state.disk(), {search.wow});
  remember_found(state, folders);
  const SearchState::Shared shared = state.snapshot();
  EXPECT_EQ(shared.found, folders);
  EXPECT_TRUE(shared.search_asked);
  EXPECT_EQ(shared.last_full_search, last);
  // The next round still makes the full search that was asked for.
  EXPECT_EQ(rescan(state, search.t0 + 5s), (Changes{.found = true, .existence = false}));
  EXPECT_EQ(search.full_searches(), 2);
}

// The life of an offer: a folder that appears after the first choice is
// offered until it is answered, and its answer is kept.
TEST_F(RescanTest, ASempralFolderThatAppearsLaterIsOfferedOnceAndItsAnswerKept) {
  search.write_settings({{"wowFolders", paths({search.wow})}});
  // Puts the folders into the state without a round, so that the choice below knows what the
  // player was shown.
  remember_found(state, read_wow_folders(state.disk(), {search.wow}));
  EXPECT_TRUE(offers(state).empty());  // no choice yet

  // The first choice: every folder the player saw counts as seen, ticked or not.
  ASSERT_EQ(choose_folders(state, {search.retail()}).value(), true);
  EXPECT_EQ(read_settings(search).seen_sempral_folders,
            (std::vector<fs::path>{search.retail(), search.classic()}));
  EXPECT_TRUE(offers(state).empty());
  ASSERT_TRUE(rescan(state, search.t0).found);
  EXPECT_TRUE(offers(state).empty());

  // Another installation appears and is known; the daily search finds it.
  const fs::path second = search.dir / "Second";
  test::make_typical_wow_folder(second);
  // The new folder has to be in the settings before the next search, since the rounds start from
  // the World of Warcraft folders kept there.
  auto known = settings::keep_picked_wow_folder(state.disk(), search.config, second);
  ASSERT_TRUE(known.ok());
  ASSERT_TRUE(rescan(state, search.t0 + 24h).found);
  // The earlier folders were marked as seen by the first choice, so just the two new ones are
  // offered.
  EXPECT_THAT(offered_paths(state), ElementsAre(second / "_classic_", second / "_retail_"));
  const std::vector<SempralFolder> offered = offers(state);
  EXPECT_EQ(offered[1].product, "wow");
  EXPECT_EQ(offered[1].executable, "Wow.exe");

  // Either answer adds the folder to the seen list, which ends the offer; a yes also adds it to
  // the chosen folders. The two lists read back below differ by exactly the folders left out or
  // refused.
  ASSERT_TRUE(settings::keep_offer_answer(state.disk(), search.config, second / "_classic_", false).ok());
  EXPECT_THAT(offered_paths(state), ElementsAre(second / "_retail_"));
  ASSERT_TRUE(settings::keep_offer_answer(state.disk(), search.config, second / "_retail_", true).ok());
  EXPECT_TRUE(offers(state).empty());
  const settings::Settings kept = read_settings(search);
  EXPECT_EQ(kept.sempral_folders, (std::vector<fs::path>{search.retail(), second / "_retail_"}));
  EXPECT_EQ(kept.seen_sempral_folders, (std::vector<fs::path>{search.retail(), search.classic(),
                                                              second / "_classic_", second / "_retail_"}));

  // Unticking a folder later never turns it into an offer.
  ASSERT_EQ(choose_folders(state, {}).value(), false);
  EXPECT_TRUE(offers(state).empty());
  // An empty list of chosen folders is still a choice: the daily search goes on, unlike before the
  // first choice, when the key was absent.
  ASSERT_TRUE(rescan(state, search.t0 + 48h).found);
  EXPECT_TRUE(offers(state).empty());
}

TEST_F(RescanTest, AnOfferedFolderDeletedFromDiskIsDroppedWithoutASearch) {
  // With just the retail folder seen, the classic one is an open offer from the first round on.
  choose({search.retail()}, std::vector<fs::path>{search.retail()});
  ASSERT_TRUE(rescan(state, search.t0).found);
  ASSERT_THAT(offered_paths(state), ElementsAre(search.classic()));

  fs::remove_all(search.classic());
  // Here found is true without a search: the round drops the missing folder from the found list
  // itself. The folder was not chosen, so existence stays false and no search is set off.
  EXPECT_EQ(rescan(state, search.t0 + 5s), (Changes{.found = true, .existence = false}));
  EXPECT_EQ(search.full_searches(), 1);
  EXPECT_EQ(search.found_paths(), std::vector<fs::path>{search.retail()});
  EXPECT_TRUE(offers(state).empty());
}

TEST_F(RescanTest, AFoundFolderWithTheKeyOfAChosenOrSeenOneIsNotOffered) {
  auto shout = [](const fs::path& path) {
    std::string text = path.string();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for bytes beyond ASCII.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // The chosen folder is written in capitals with two trailing slashes and the seen one with a
  // single slash. Neither equals the found path as text, so the empty answer must come from
  // comparing keys.
  search.write_settings({{"wowFolders", paths({search.wow})},
                         {"sempralFolders", json::array({shout(search.retail()) + "//"})},
                         {"seenSempralFolders", json::array({search.classic().string() + "/"})}});
  remember_found(state, read_wow_folders(state.disk(), {search.wow}));
  EXPECT_TRUE(offers(state).empty());
}

TEST_F(RescanTest, SeenFoldersThatCannotBeKeptAreWarnedOfAndTriedAgainNextRound) {
  // Writing the settings ends in a rename, so failing that one operation makes the write fail
  // while reading and searching still work. The disk keeps using files, which must therefore
  // outlive the fixture.
  test::FaultyFileSystem files([](const test::FsCall& call) -> std::optional<int> {
    return call.op == test::FsOp::Rename ? std::optional<int>(EXDEV) : std::nullopt;
  });
  test::ManualClock clock;
  SearchFixture faulty(std::make_shared<platform::disk::SystemDisk>(files, clock));
  faulty.write_settings({{"wowFolders", paths({faulty.wow})}, {"sempralFolders", paths({faulty.retail()})}});

  log::Capture log;
  // The search counts even though the seen folders could not be saved; the failure is logged and
  // not passed on to the caller.
  EXPECT_EQ(rescan(*faulty.state, faulty.t0), (Changes{.found = true, .existence = false}));
  EXPECT_TRUE(log.contains(log::Level::Warn, "tessary_lib::game::rescan",
                           "the Sempral folders seen could not be kept: Invalid cross-device link"));
  EXPECT_EQ(read_settings(faulty).seen_sempral_folders, std::nullopt);

  files.set_fault({});
  // The retry hangs on the missing key in the file and not on a search, so it happens in a round
  // that otherwise has nothing to report.
  EXPECT_EQ(rescan(*faulty.state, faulty.t0 + 5s), Changes{});
  EXPECT_EQ(read_settings(faulty).seen_sempral_folders, std::vector<fs::path>{faulty.retail()});
}

TEST_F(RescanTest, AChoiceThatCannotBeWrittenIsAnsweredAndChangesNothing) {
  test::FaultyFileSystem files([](const test::FsCall& call) -> std::optional<int> {
    return call.op == test::FsOp::Rename ? std::optional<int>(EXDEV) : std::nullopt;
  });
  test::ManualClock clock;
  SearchFixture faulty(std::make_shared<platform::disk::SystemDisk>(files, clock));
  faulty.write_settings({{"wowFolders", paths({faulty.wow})}});
  const std::string before = test::read_file(faulty.config);
  auto chosen = choose_folders(*faulty.state, {faulty.retail()});
  ASSERT_FALSE(chosen.ok());
  // The system's error code reaches the caller unchanged, and the comparison below shows that the
  // old file is still there byte for byte.
  EXPECT_EQ(chosen.error().os_code, EXDEV);
  EXPECT_EQ(test::read_file(faulty.config), before);
}

TEST(FoldersWithRunningWowTest, AnswersTheFoldersAGameRunsFromInTheirOrder) {
  const std::vector<fs::path> folders{"/w/_retail_", "/w/_classic_", "/w/_ptr_"};
  // The programs are listed with _ptr_ first, but the answer follows the order of folders. The
  // crash reporter below does not count as the game.
  EXPECT_EQ(folders_with_running_wow(folders, {"/w/_ptr_/WowT.exe", "/w/_retail_/Wow.exe", "/bin/sh"}),
            (std::vector<fs::path>{"/w/_retail_", "/w/_ptr_"}));
  EXPECT_TRUE(folders_with_running_wow(folders, {"/w/_classic_/BlizzardError.exe"}).empty());
}

// ---- What a round tells its neighbours -------------------------------------------

class Told {
 public:
  void note(std::string what) {
    std::lock_guard hold(lock_);
    notes_.push_back(std::move(what));
  }
  std::vector<std::string> take() {
    std::lock_guard hold(lock_);
    return std::exchange(notes_, {});
  }
  bool has(const std::string& what) {
    std::lock_guard hold(lock_);
    return std::find(notes_.begin(), notes_.end(), what) != notes_.end();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> notes_;
};

struct FakeAddon final : AddonFolders {
  FakeAddon(std::shared_ptr<Told> told, std::function<bool()> answer)
      : told(std::move(told)), answer(std::move(answer)) {}
  bool follow_folders() override {
    told->note("follow");
    return answer();
  }
  std::shared_ptr<Told> told;
  std::function<bool()> answer;
};

struct FakeInbox final : InboxRefresh {
  explicit FakeInbox(std::shared_ptr<Told> told) : told(std::move(told)) {}
  void refresh_inbox() override { told->note("refresh inbox"); }
  std::shared_ptr<Told> told;
};

// The addon answers that it needs attention while the watched folder is missing. The disk is asked
// at the time of the call, so removing or restoring the folder turns the answer without new
// neighbours.
Neighbours neighbours_telling(const std::shared_ptr<Told>& told, const fs::path& watched) {
  return Neighbours{
      .emit = [told](std::string_view event) { told->note(std::string(event)); },
      .addon = std::make_shared<FakeAddon>(told, [watched] { return !fs::exists(watched); }),
      .set_addon_attention = [told](bool attention) { told->note(attention ? "attention" : "no attention"); },
      .inbox = std::make_shared<FakeInbox>(told),
  };
}

TEST_F(RescanTest, ARoundTellsTheTrayTheAddonSideAndTheInboxOnlyWhenChosenFoldersComeOrGo) {
  auto told = std::make_shared<Told>();
  const Neighbours neighbours = neighbours_telling(told, search.retail());
  choose({search.retail()});

  run_round(state, search.t0, neighbours);
  EXPECT_THAT(told->take(), ElementsAre("game-changed"));
  run_round(state, search.t0 + 5s, neighbours);
  EXPECT_THAT(told->take(), ElementsAre());

  fs::remove_all(search.retail());
  run_round(state, search.t0 + 10s, neighbours);
  // The order matters: the addon side follows the folders first, its answer sets the attention
  // mark, and the events go out after the state they announce is in place.
  EXPECT_THAT(told->take(),
              ElementsAre("follow", "attention", "addon-changed", "refresh inbox", "game-changed"));

  test::make_typical_wow_folder(search.wow);
  run_round(state, search.t0 + 15s, neighbours);
  // No "game-changed" this time: a returning folder starts no search, so the found folders are the
  // same as before.
  EXPECT_THAT(told->take(), ElementsAre("follow", "no attention", "addon-changed", "refresh inbox"));

  // Before the addon manager and the uploads run, the events still go out.
  fs::remove_all(search.retail());
  // The addon, attention and inbox members stay empty, so a round has to cope with their absence
  // and skip those steps.
  Neighbours events_only;
  events_only.emit = neighbours.emit;
  run_round(state, search.t0 + 20s, events_only);
  EXPECT_THAT(told->take(), ElementsAre("addon-changed", "game-changed"));
}

// ---- The thread, with commands beside it ----------------------------------------------

class RescanConcurrencyTest : public ::testing::Test {
 protected:
  // Whatever a test did, its loop ends before the fixture goes.
  void TearDown() override { handle.reset(); }

  // The thread's loop on a thread of the test's own, so that it can be joined.
  void start(Neighbours neighbours) {
    platform::WakeChannel channel = platform::wake_channel();
    handle = std::make_shared<SearchHandle>(search.state, std::move(channel.sender));
    // The loop reads its time from clock_seconds, so a test can jump two days ahead while real
    // pauses last 2 ms.
    LoopTiming timing{.now = [this] { return search.t0 + std::chrono::seconds(clock_seconds.load()); },
                      .pause = 2ms};
    loop = std::async(std::launch::async, [state = search.state, wakes = std::move(channel.receiver),
                                           neighbours = std::move(neighbours), timing]() mutable {
      thread_loop(std::move(state), std::move(wakes), std::move(neighbours), std::move(timing));
    });
  }

  // Rounds made: each reads the settings file once, so wait for a few reads.
  void wait_rounds(int rounds) {
    // Two probes are counted for each round, so wait_rounds(3) waits for six more. The wait also
    // ends after 20 s, whether or not the count was reached.
    const int until = probe->probes() + rounds * 2;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (probe->probes() < until && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }

  static bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Declared before search, which is built from it.
  std::shared_ptr<test::LockProbeDisk> probe =
      std::make_shared<test::LockProbeDisk>(std::make_shared<platform::disk::SystemDisk>());
  SearchFixture search{probe};
  // Atomic because the test sets it while the loop's thread reads it.
  std::atomic<std::int64_t> clock_seconds{0};
  std::shared_ptr<SearchHandle> handle;
  // The future comes from std::async, so its destructor waits for the loop to end. Being the last
  // member it goes first, while the clock and the state are still alive, and TearDown has to drop
  // the handle before that or the wait would not end.
  std::future<void> loop;
};

TEST_F(RescanConcurrencyTest, TheThreadFollowsTheFoldersBesideCommandsWithoutHoldingItsLockAcrossTheDisk) {
  probe->watch(search.state);
  auto told = std::make_shared<Told>();
  search.write_settings({{"wowFolders", paths({search.wow})}});
  start(neighbours_telling(told, search.retail()));

  // Before the first choice, even a day later, the thread is silent.
  wait_rounds(3);
  clock_seconds = 2 * 86'400;
  wait_rounds(3);
  EXPECT_THAT(told->take(), ElementsAre());
  EXPECT_EQ(search.full_searches(), 0);

  // Commands run beside the thread's rounds.
  std::jthread commands([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      remember_found(*search.state, read_wow_folders(search.state->disk(), {search.wow}));
      (void)offers(*search.state);
    }
  });

  // The first choice wakes the thread, which searches at once.
  ASSERT_EQ(choose_folders(*search.state, {search.retail()}).value(), true);
  // Writing the choice does not itself wake the loop; the handle does that in a separate step.
  wake(*handle);
  EXPECT_TRUE(eventually([&] { return told->has("game-changed"); }));
  EXPECT_GE(search.full_searches(), 1);

  fs::remove_all(search.retail());
  EXPECT_TRUE(eventually([&] { return told->has("attention"); }));
  test::make_typical_wow_folder(search.wow);
  EXPECT_TRUE(eventually([&] { return told->has("no attention"); }));

  commands.request_stop();
  commands.join();

  // The handle gone, the loop ends.
  handle.reset();
  ASSERT_EQ(loop.wait_for(20s), std::future_status::ready);
  // Without this check, zero violations could also mean that the probe was never asked.
  EXPECT_GT(probe->probes(), 0);
  EXPECT_EQ(probe->violations(), 0);
}

TEST_F(RescanConcurrencyTest, StartThreadRunsTheLoopUntilTheHandleIsGone) {
  auto told = std::make_shared<Told>();
  search.write_settings({{"wowFolders", paths({search.wow})}, {"sempralFolders", paths({search.retail()})}});
  // A state of its own, because the fixture keeps a reference to search.state and the weak pointer
  // could then never expire. It is moved into the thread below for the same reason.
  auto state =
      std::make_shared<SearchState>(search.config, search.disk, [](const std::vector<fs::path>& known) {
        return DataFolders{known, {}};
      });
  std::weak_ptr<SearchState> held = state;
  auto started = start_thread(std::move(state), neighbours_telling(told, search.retail()));
  // The first round searches at once.
  EXPECT_TRUE(eventually([&] { return told->has("game-changed"); }));
  EXPECT_FALSE(held.expired());
  // The thread lets its state go only when its loop has ended.
  started.reset();
  EXPECT_TRUE(eventually([&] { return held.expired(); }));
}

}  // namespace
}  // namespace tessary::game::rescan
