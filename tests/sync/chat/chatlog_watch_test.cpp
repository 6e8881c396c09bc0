#include "sync/chat/chatlog_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/path_key.h"
#include "support/disk_faults.h"
#include "support/running_games.h"
#include "support/saved_reads.h"
#include "support/sim_codes.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"

namespace tessary::sync::chatlog_watch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int64_t kNow = 1'800'000'000;

using test::FakeGames;

class WatchTest : public ::testing::Test {
 public:
  WatchTest() {
    tree.probe->set("m1");
    tree.folders->set({folder(0), folder(1)});
    test::set_reads(*tree.engine, {{"i1", folder(0), "ACC", {"Aelrin", std::nullopt}}});
    settings(nlohmann::json::object());
    watch = std::make_shared<ChatLogWatch>(WatchParts{
        .state = std::make_shared<chatlog::ChatLogState>(dir / "chatlog.json", disk),
        .queue = std::make_shared<requests::RequestsQueue>(requests::QueueParts{}),
        .sync = tree.engine,
        .games = games,
        .unix_now = [] { return kNow; },
    });
  }

  // config.json with the fields given, and both members' answer that i1 is theirs.
  void settings(nlohmann::json fields) {
    fields["uploadAnswers"] = {{"m1", {{"i1", true}}}, {"m2", {{"i1", true}}}};
    test::write_file(tree.engine->settings_path(), fields.dump());
  }

  // The read of i1 replaced by one whose saved data `change` edits, as the
  // sync thread makes it from a file with other bytes.
  void change_read(const std::function<void(saved::SavedData&)>& change) {
    auto state = tree.engine->state().lock();
    for (auto& [key, read] : state->reads) {
      auto data = std::make_shared<saved::SavedData>(*read.merged);
      change(*data);
      read.merged = data;
      read.saved = data;
      read.digest = std::string(64, static_cast<char>('b' + ++changes));
    }
  }
  int changes = 0;

  fs::path folder(int n) const { return dir / ("wow" + std::to_string(n)) / "_classic_"; }
  fs::path log(int n) const { return folder(n) / "Logs" / "WoWChatLog.txt"; }

  // Writes a one-line request to folder n's log.
  void say(int n, std::string_view key) {
    ASSERT_TRUE(test::append_request(log(n), "Aelrin", key, kNow - 10));
  }

  void size_log(int n, std::uint64_t size) {
    fs::create_directories(log(n).parent_path());
    std::ofstream(log(n), std::ios::binary | std::ios::app).flush();
    fs::resize_file(log(n), size);
  }

  // The ids queued since the last look, with their members.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& request : watch->parts().queue->snapshot().requests) {
      const std::string entry = request.uid + ":" + request.request_id;
      if (std::find(seen.begin(), seen.end(), entry) == seen.end()) {
        seen.push_back(entry);
        out.push_back(entry);
      }
    }
    return out;
  }

  // The real file system, every call recorded.
  test::FaultyFileSystem files;
  test::ManualClock clock;
  test::SyncTree tree{std::make_shared<platform::disk::SystemDisk>(files, clock)};
  const fs::path& dir = tree.dir.path();
  std::shared_ptr<platform::disk::Disk> disk = tree.disk;
  std::shared_ptr<FakeGames> games = std::make_shared<FakeGames>();
  std::shared_ptr<ChatLogWatch> watch;
  std::vector<std::string> seen;
};

// Each row runs steps; before each, it may change the world, and after each
// it expects what was queued and the offers.
struct Turn {
  std::function<void(WatchTest&)> before;
  std::vector<std::string> queued = {};
  std::vector<std::pair<int, std::uint64_t>> offers = {};  // folder index, megabytes
  bool changed = false;
};

struct WatchCase {
  std::string name;
  std::vector<Turn> turns;
};

class WatchTableTest : public WatchTest, public ::testing::WithParamInterface<WatchCase> {};

TEST_P(WatchTableTest, Steps) {
  int n = 0;
  for (const Turn& turn : GetParam().turns) {
    if (turn.before) turn.before(*this);
    const bool changed = step(*watch);
    EXPECT_EQ(queued(), turn.queued) << "step " << n;
    std::vector<ChatLogOffer> expected;
    for (const auto& [index, megabytes] : turn.offers) expected.push_back({folder(index), megabytes});
    EXPECT_EQ(offers(*watch), expected) << "step " << n;
    EXPECT_EQ(changed, turn.changed) << "step " << n;
    ++n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Watch, WatchTableTest,
    ::testing::Values(
        WatchCase{"nobody_signed_in_reads_nothing_but_offers",
                  {Turn{[](WatchTest& t) {
                          t.tree.probe->set(std::nullopt);
                          t.say(0, "K00001");
                          t.size_log(1, 104'857'601);
                        },
                        {},
                        {{1, 100}},
                        true}}},
        WatchCase{"offer_threshold",
                  {Turn{[](WatchTest& t) {
                          t.size_log(0, 104'857'600);
                          t.size_log(1, 110'100'480);
                        },
                        {},
                        {{1, 105}},
                        true},
                   Turn{[](WatchTest& t) { t.size_log(0, 104'857'601); }, {}, {{0, 100}, {1, 105}}, true},
                   Turn{{}, {}, {{0, 100}, {1, 105}}, false}}},
        WatchCase{"running_game_read_every_step_and_once_after",
                  {Turn{[](WatchTest& t) {
                          t.say(0, "K00001");
                          t.games->running = {game::path_key(t.folder(0))};
                        },
                        {"m1:K00001"}},
                   Turn{[](WatchTest& t) { t.say(0, "K00002"); }, {"m1:K00002"}},
                   Turn{[](WatchTest& t) {
                          t.say(0, "K00003");
                          t.games->running.clear();
                        },
                        {"m1:K00003"}},
                   Turn{[](WatchTest& t) { t.say(0, "K00004"); }, {}},
                   Turn{[](WatchTest& t) { t.say(1, "K00005"); }, {}}}},
        WatchCase{"member_switch_reads_again",
                  {Turn{[](WatchTest& t) { t.say(0, "K00001"); }, {"m1:K00001"}},
                   Turn{[](WatchTest& t) { t.say(0, "K00002"); }, {}},
                   Turn{[](WatchTest& t) { t.tree.probe->set("m2"); }, {"m2:K00002"}},
                   Turn{[](WatchTest& t) { t.tree.probe->set(std::nullopt); }, {}},
                   Turn{[](WatchTest& t) {
                          t.say(0, "K00003");
                          t.tree.probe->set("m2");
                        },
                        {"m2:K00003"}}}},
        WatchCase{"no_names_reads_no_log_but_saved_requests",
                  {Turn{[](WatchTest& t) {
                          t.say(0, "K00001");
                          t.change_read([&](saved::SavedData& data) {
                            data.characters.clear();
                            data.characters["P"] = test::character(std::nullopt);
                            data.streams["sim_request"] = {saved::SavedRecord{
                                "r", "P", 1,
                                nlohmann::json{{"requestId", "K00009"},
                                               {"payload", test::sealed_request("K00009", kNow - 10)},
                                               {"characterName", "Aelrin"}}
                                    .dump()}};
                          });
                        },
                        {"m1:K00009"}}}},
        WatchCase{"any_game_running_no_offers",
                  {Turn{[](WatchTest& t) { t.size_log(1, 200'000'000); }, {}, {{1, 190}}, true},
                   Turn{[](WatchTest& t) { t.games->any = true; }, {}, {}, true},
                   Turn{[](WatchTest& t) { t.games->any = false; }, {}, {{1, 190}}, true}}},
        WatchCase{"not_now_from_the_settings",
                  {Turn{[](WatchTest& t) {
                          t.size_log(1, 200'000'000);
                          t.settings({{"chatLogNotNow", {{game::path_key(t.folder(1)), 150'000'000}}}});
                        },
                        {}}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(WatchTest, SameFolderTwiceIsReadOnceAsOneKey) {
  say(0, "K00001");
  tree.folders->set({folder(0), fs::path(folder(0).string() + "/")});
  step(*watch);
  EXPECT_THAT(queued(), ElementsAre("m1:K00001"));
}

TEST_F(WatchTest, OfferForgottenDuringAStepStaysGone) {
  size_log(0, 200'000'000);
  size_log(1, 300'000'000);
  step(*watch);
  ASSERT_EQ(offers(*watch).size(), 2u);
  // Answered while the next step runs: that step's list still holds it.
  games->on_any = [this] {
    forget_offer(*watch, folder(0));
    games->on_any = nullptr;
  };
  EXPECT_FALSE(step(*watch));
  EXPECT_EQ(offers(*watch), (std::vector<ChatLogOffer>{{folder(1), 286}}));
  // The next step computes afresh.
  EXPECT_TRUE(step(*watch));
  EXPECT_EQ(offers(*watch).size(), 2u);
}

// The step runs every 2 s for as long as the player plays. It looks at the
// running programs only when a log it may read is new to it or has changed
// since its last reading, and then once for both of its questions.
TEST_F(WatchTest, TheRunningProgramsAreLookedAtOnlyWhenALogChanged) {
  const struct {
    std::string name;
    std::function<void(WatchTest&)> before;
    std::vector<std::string> queued;
    int lists;  // looks at the running programs by this step
  } turns[] = {
      {"a game runs; the first step reads",
       [](WatchTest& t) {
         t.say(0, "K00001");
         t.games->running = {game::path_key(t.folder(0))};
       },
       {"m1:K00001"},
       1},
      {"the log unchanged", {}, {}, 0},
      {"still unchanged", {}, {}, 0},
      {"the game writes", [](WatchTest& t) { t.say(0, "K00002"); }, {"m1:K00002"}, 1},
      {"unchanged again", {}, {}, 0},
      {"the game stops after its last lines",
       [](WatchTest& t) {
         t.say(0, "K00003");
         t.games->running.clear();
       },
       {"m1:K00003"},
       1},
      // Not read, so still changed since its last reading at every step.
      {"a line without a game", [](WatchTest& t) { t.say(0, "K00004"); }, {}, 1},
      {"an offer stands: both questions, one look", [](WatchTest& t) { t.size_log(1, 200'000'000); }, {}, 1},
      {"while it stands, still one look a step", {}, {}, 1},
  };
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.name);
    if (turn.before) turn.before(*this);
    const int before = games->lists;
    step(*watch);
    EXPECT_EQ(queued(), turn.queued);
    EXPECT_EQ(games->lists - before, turn.lists);
  }
  EXPECT_EQ(offers(*watch), (std::vector<ChatLogOffer>{{folder(1), 190}}));
}

// What a step finds unchanged since a look it trusts, it does not look at
// again: the settings file is read and parsed, and a folder listed to match
// the log's name, only once a stamp moved, or while a change was too recent
// for its stamp to show the next one.
TEST_F(WatchTest, TheSettingsAndTheLogsNameAreLookedAtAgainOnlyOnceTheyMoved) {
  const auto settle = [](const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  const fs::path config = tree.engine->settings_path();
  // As a player's folders mostly are: one with no chat log yet, one with
  // an empty Logs folder.
  fs::create_directories(folder(0));
  fs::create_directories(log(1).parent_path());
  for (const fs::path& path : {config, folder(0), folder(1), log(1).parent_path()}) settle(path);
  const fs::path other_case = folder(0) / "logs" / "wowchatlog.txt";
  const struct {
    std::string name;
    std::function<void(WatchTest&)> before;
    long reads;     // of the settings file by this step
    long listings;  // of folders
    std::vector<std::pair<int, std::uint64_t>> offers = {};
  } turns[] = {
      // The first readings, with no log to read, match its name too.
      {"the first step looks at all", {}, 1, 4},
      {"nothing moved", {}, 0, 0},
      {"still nothing", {}, 0, 0},
      {"the settings written just now",
       [](WatchTest& t) {
         t.settings({{"chatLogNotNow", {{"x", 1}}}});
       },
       1, 0},
      {"too recent to trust its stamp", {}, 1, 0},
      {"settled", [&](WatchTest& t) { settle(t.tree.engine->settings_path()); }, 1, 0},
      {"settled and unchanged", {}, 0, 0},
      {"a log in other letter case appears",
       [&](WatchTest&) {
         fs::create_directories(other_case.parent_path());
         std::ofstream(other_case).flush();
         fs::resize_file(other_case, 200'000'000);
         settle(other_case.parent_path());
         settle(folder(0));
       },
       0,
       2,
       {{0, 190}}},
      {"it grows", [&](WatchTest&) { fs::resize_file(other_case, 210'000'000); }, 0, 0, {{0, 200}}},
  };
  const auto listings = [&] {
    const auto calls = files.calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const test::FsCall& call) { return call.op == test::FsOp::OpenDir; });
  };
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.name);
    if (turn.before) turn.before(*this);
    const long reads = files.opens_of(config);
    const long listed = listings();
    step(*watch);
    EXPECT_THAT(queued(), IsEmpty());
    EXPECT_EQ(files.opens_of(config) - reads, turn.reads);
    EXPECT_EQ(listings() - listed, turn.listings);
    std::vector<ChatLogOffer> expected;
    for (const auto& [index, megabytes] : turn.offers) expected.push_back({folder(index), megabytes});
    EXPECT_EQ(offers(*watch), expected);
  }
}

// The synced installs are made again only when what they come from moved:
// an answer in the settings or a read of the sync thread each counts at once.
TEST_F(WatchTest, TheSyncedInstallsFollowTheAnswersAndTheReads) {
  const fs::path config = tree.engine->settings_path();
  const auto settle = [&] {
    fs::last_write_time(config, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  const auto request = [this](std::string key) {
    change_read([&](saved::SavedData& data) {
      data.streams["sim_request"].push_back(
          saved::SavedRecord{"r" + key, "Player-1", 1,
                             nlohmann::json{{"requestId", key},
                                            {"payload", test::sealed_request(key, kNow - 10)},
                                            {"characterName", "Aelrin"}}
                                 .dump()});
    });
  };
  test::write_file(config, nlohmann::json{{"uploadAnswers", {{"m1", {{"i1", false}}}}}}.dump());
  settle();
  request("K00009");
  step(*watch);
  EXPECT_THAT(queued(), IsEmpty()) << "not the member's install";
  step(*watch);
  EXPECT_THAT(queued(), IsEmpty());
  settings(nlohmann::json::object());
  settle();
  step(*watch);
  EXPECT_THAT(queued(), ElementsAre("m1:K00009")) << "answered the member's";
  step(*watch);
  EXPECT_THAT(queued(), IsEmpty());
  request("K00010");
  step(*watch);
  EXPECT_THAT(queued(), ElementsAre("m1:K00010")) << "a new read";
}

TEST(RemoveOfferTest, RemovesEveryOfferOfTheFolderKeepingTheOrder) {
  std::vector<ChatLogOffer> list = {{"/g/A/_classic_", 1}, {"/g/b/x", 2}, {"/g/a/_CLASSIC_/", 3}};
  remove_offer(list, "/g/a/_classic_");
  EXPECT_EQ(list, (std::vector<ChatLogOffer>{{"/g/b/x", 2}}));
}

TEST(CharacterNamesTest, TextNamesOfEveryInstallInOrder) {
  const auto one = test::make_read({"i1", test::kRetail, "A", {"Brannoc", std::nullopt, "Aelrin"}});
  const auto two = test::make_read({"i2", test::kClassic, "B", {"Aelrin"}});
  std::vector<SyncedInstall> installs(3);
  installs[0].merged = one.merged;
  installs[1].merged = two.merged;
  EXPECT_THAT(character_names(installs), ElementsAre("Brannoc", "Aelrin", "Aelrin"));
}

}  // namespace
}  // namespace tessary::sync::chatlog_watch
