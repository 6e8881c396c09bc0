// The inbox pass: which folders it targets and writes, when it fetches, and
// what it keeps and tells.

#include "sync/inbox/inbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/inbox_fixture.h"
#include "support/log_print.h"
#include "support/sync_engine_fixture.h"

namespace tessary::sync::inbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::Anchor;
using state::InstallState;

using FakeApi = test::FakeApi;

// Runs the inbox pass against a fake API, a fake game probe and a folder tree on disk, then checks
// what was requested, written to Data.lua, cached and reported. Most tests use PassRun: its go()
// calls pass_over, and what one call leaves in the inbox's state is what the next starts from.
// Tests plant or inspect that state through state().lock(), and each guard ends before the next
// call into the inbox. Time is an argument, so ages are exact and no test waits. Helpers such as
// should_write, target_folders and refresh_folders are also tested directly.
const Instant kStart{1000h};

struct PassRun {
  // One folder with the addon installed is the starting point; tests that need none, or a second
  // one, edit tree.targets before calling go().
  PassRun() {
    tree.install_addon();
    tree.targets = {tree.target()};
  }
  // Passes tree.targets as it stands at the call, so a change to a target between two calls is
  // seen by the second.
  InboxOutcome go(Instant now, bool asked = false, bool retry = false) {
    PassInput input{now, "uid-1", &api, &states, "1.2.3", asked, retry};
    return pass_over(*tree.inbox, tree.targets, input);
  }
  std::size_t fetches() const { return api.requests.size(); }

  test::InboxTree tree;
  FakeApi api;
  state::Installs states;
};

// A fetch is due after 900 s while the game runs in a target folder, after 3600 s otherwise, and
// after 60 s when a folder has to be written and no data is held. A first pass, a request by the
// player or an ended back-off fetches at once. The rows sit on both sides of each bound.
TEST(InboxPassTest, FetchesByItsTimingRule) {
  const struct {
    const char* name;
    std::optional<std::chrono::seconds> since;  // the last fetch; none: never
    bool running = false;
    bool asked = false;
    bool retry = false;
    bool needs_data = false;  // a folder to write while no data is held
    bool fetches = false;
  } cases[] = {
      {"the first pass", std::nullopt, false, false, false, false, true},
      {"899 s, the game running there", 899s, true, false, false, false, false},
      {"900 s, the game running there", 900s, true, false, false, false, true},
      {"900 s, no game running", 900s, false, false, false, false, false},
      {"3599 s, no game running", 3599s, false, false, false, false, false},
      {"3600 s", 3600s, false, false, false, false, true},
      {"59 s, a folder needs data", 59s, false, false, false, true, false},
      {"60 s, a folder needs data", 60s, false, false, false, true, true},
      {"10 s, asked", 10s, false, true, false, false, true},
      {"10 s, a back-off just ended", 10s, false, false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PassRun r;
    if (c.since) {
      auto state = r.tree.inbox->state().lock();
      // The member has to match the uid that go() sends: the state of another member is started
      // afresh, which would lose fetched_at and turn every row into a first pass.
      state->member = "uid-1";
      state->cache_loaded = true;
      // For the 899 s row this makes the last fetch exactly 899 s old when go(kStart) runs, one
      // second short of the bound.
      state->fetched_at = kStart - *c.since;
    }
    // Gives the inbox data and records the folder as written, so that nothing is waiting for data.
    // Without this the 60 s rule would apply, and the 899 s row would fetch.
    if (c.since && !c.needs_data) {
      r.tree.give_data(R"({"roster": []})");
      r.tree.inbox->state().lock()->written_acks[r.tree.targets[0].key] = {};
    }
    r.tree.probe->set_running(r.tree.game(), c.running);
    // The outcome is the default one whether or not a fetch was made, since the fake gives a good
    // answer when none is queued.
    EXPECT_EQ(r.go(kStart, c.asked, c.retry), InboxOutcome{});
    EXPECT_EQ(r.fetches(), c.fetches ? 1u : 0u);
  }
}

TEST(InboxPassTest, TheFetchAsksForTheMembersInboxWithTheDesktopVersion) {
  PassRun r;
  r.go(kStart);
  ASSERT_EQ(r.fetches(), 1u);
  EXPECT_EQ(r.api.uids[0], "uid-1");
  EXPECT_EQ(r.api.requests[0].path, "/v1/sync/addon/inbox");
  EXPECT_EQ(r.api.requests[0].method, auth::Method::Get);
  EXPECT_FALSE(r.api.requests[0].body);
  EXPECT_EQ(r.api.requests[0].desktop_version, "1.2.3");
  // Fetched and written: the next pass a second later does nothing.
  EXPECT_NE(r.tree.data_lua().find("\"Ana\""), std::string::npos);
  r.go(kStart + 1s);
  EXPECT_EQ(r.fetches(), 1u);
  // Age alone settles both passes: the first was never fetched, and the second comes 1 s later,
  // far below the 900 s from which a running game matters. So the probe is not asked.
  EXPECT_EQ(r.tree.probe->running_questions, 0);
}

TEST(InboxPassTest, WithNoChosenFolderNothingIsFetchedEvenWhenAsked) {
  PassRun r;
  r.tree.targets.clear();
  r.go(kStart, true, true);
  EXPECT_EQ(r.fetches(), 0u);
  // install_addon() does not create this folder, so its absence shows that the pass wrote nothing.
  EXPECT_FALSE(fs::exists(r.tree.addon_folder()));
}

// Calls should_write on hand-made states. A read-only or no-access notice holds the folder back
// until the player asks, even if its acks changed. A held file waits for its retry time. Otherwise
// a write needs a reason: acks or sharing that differ from the last write, or a pending retry that
// is due or asked for. Asking alone is no reason.
TEST(InboxPassTest, TheWriteRuleFollowsNoticesRetriesAndAcks) {
  const std::vector<Ack> acks{{"a", 5, "x"}, {"b", 7, "y"}};
  // The folder is not shared, so a state recorded as written while shared differs from it even
  // when the acks are equal.
  TargetFolder folder{"/g", "/g", "g", acks, false};
  const Instant now = kStart;
  // An argument left empty leaves no entry under "/g", the folder's key; for the acks that is what
  // "never written" means. The shared flag is recorded only together with acks.
  auto with = [&](std::optional<InboxTrouble> notice, std::optional<Instant> retry,
                  std::optional<std::vector<Ack>> written, bool written_shared = false) {
    InboxState state;
    if (notice) state.notices["/g"] = FolderNotice{"g", "/g", *notice};
    if (retry) state.retry_at["/g"] = *retry;
    if (written) state.written_acks["/g"] = *written;
    if (written) state.written_shared["/g"] = written_shared;
    return state;
  };
  // Differs from acks only in the seq of "b", 8 instead of 7, so comparing install ids or list
  // lengths would miss the change.
  std::vector<Ack> other_seq = acks;
  other_seq[1].seq = 8;
  const struct {
    const char* name;
    InboxState state;
    bool asked;
    bool writes;
  } cases[] = {
      {"never written", with({}, {}, {}), false, true},
      {"the same acks", with({}, {}, acks), false, false},
      {"another seq", with({}, {}, other_seq), false, true},
      {"fewer acks", with({}, {}, std::vector<Ack>{acks[0]}), false, true},
      {"held, retry not due", with(InboxTrouble::Held, now + 1s, acks), false, false},
      {"held, retry due", with(InboxTrouble::Held, now, acks), false, true},
      {"read-only, acks changed", with(InboxTrouble::ReadOnly, {}, other_seq), false, false},
      {"read-only, asked", with(InboxTrouble::ReadOnly, {}, acks), true, true},
      {"no access, never written", with(InboxTrouble::NoAccess, {}, {}), false, false},
      {"retry not due, asked", with({}, now + 50s, acks), true, true},
      {"same acks, asked, no notice", with({}, {}, acks), true, false},
      {"same acks, written while shared", with({}, {}, acks, true), false, true},
      {"read-only, written while shared", with(InboxTrouble::ReadOnly, {}, acks, true), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_write(c.state, folder, now, c.asked), c.writes) << c.name;
  }
}

TEST(InboxPassTest, AFolderThatBecomesSharedLosesThePlayersOwnDataAtTheNextPassWithoutAFetch) {
  PassRun r;
  // The answer mixes the player's own "notes" with a "roster" that may stay in a shared folder.
  // "Ana" occurs in both, so the text to look for is MY NOTE.
  r.api.answers.push_back(auth::ApiAnswer{
      "", R"({"generatedAt": 1700000000, "datasets": {"notes": {"Ana": "MY NOTE"}, "roster": ["Ana"]}})",
      std::nullopt, 200});
  r.go(kStart);
  ASSERT_EQ(r.fetches(), 1u);
  ASSERT_NE(r.tree.data_lua().find("MY NOTE"), std::string::npos);

  // Another account of the folder is answered "not mine".
  r.tree.targets[0].shared = true;
  // Five seconds is too soon for a fetch, so this rewrite has to come from the data already held.
  // What triggers it is the folder's shared flag, which no longer matches the one recorded at the
  // last write.
  r.go(kStart + 5s);
  EXPECT_EQ(r.fetches(), 1u);
  EXPECT_EQ(r.tree.data_lua().find("MY NOTE"), std::string::npos);
  EXPECT_NE(r.tree.data_lua().find("Ana"), std::string::npos);
  const std::string shared = r.tree.data_lua();
  r.go(kStart + 10s);  // nothing more to do
  EXPECT_EQ(r.tree.data_lua(), shared);

  // The answer taken back: the player's own data returns, still unfetched.
  r.tree.targets[0].shared = false;
  r.go(kStart + 15s);
  EXPECT_EQ(r.fetches(), 1u);
  // Sharing filters what goes into the file, not what the inbox holds, so the notes are still
  // there to be written again.
  EXPECT_NE(r.tree.data_lua().find("MY NOTE"), std::string::npos);
}

// Under the count of values the checks allow, but past the file's byte
// budget once written: the answer is taken, and that dataset alone is left out
// as one the game could not load.
TEST(InboxPassTest, ADatasetPastTheFilesByteBudgetIsLeftOutOfAnAcceptedAnswer) {
  PassRun r;
  std::string zeros = "0";
  // Adds 999,999 zeros to the first, which makes a list of one million. Wrapped in 32 lists below,
  // the dataset has 1,000,032 values but takes about 2 MB even as compact JSON.
  for (int i = 1; i < 1'000'000; ++i) zeros += ",0";
  r.api.answers.push_back(
      auth::ApiAnswer{"",
                      R"({"generatedAt": 1700000000, "datasets": {"roster": ["Ana"], "deep": )" +
                          std::string(32, '[') + zeros + std::string(32, ']') + "}}",
                      std::nullopt, 200});
  // The capture has to exist before the pass runs, or the warning would be missed.
  log::Capture capture;
  r.go(kStart);
  ASSERT_EQ(r.fetches(), 1u);
  EXPECT_TRUE(notices(*r.tree.inbox, "uid-1").empty());  // not refused
  // The answer was accepted as a whole; the dataset is dropped when the file is written.
  ASSERT_NE(r.tree.inbox->state().lock()->data, nullptr);
  const std::string written = r.tree.data_lua();
  EXPECT_NE(written.find("\"Ana\""), std::string::npos);
  EXPECT_EQ(written.find("deep"), std::string::npos);
  EXPECT_LE(written.size(), inbox_file::kDataByteBudget);
  // Compares the complete list of lines, so a second warning, or the same one twice, fails the
  // test.
  EXPECT_EQ(test::logged_lines(capture),
            std::vector<std::string>{"[WARN][tessary_lib::sync::inbox] the guild's data deep is left out in "
                                     "_retail_, since the game could not load it"});
}

TEST(InboxPassTest, TargetFoldersCarryTheirInstallsAcksAndWhetherOthersShareThem) {
  const fs::path retail = "/games/World of Warcraft/_retail_";
  const fs::path classic = "/games/World of Warcraft/_classic_";
  auto synced = [](std::string id, fs::path folder, std::int64_t seq) {
    SyncedInstall install;
    install.install_id = std::move(id);
    install.folder = std::move(folder);
    install.seq = seq;
    return install;
  };
  auto kept = [](std::optional<Anchor> anchor, bool another = false) {
    InstallState state;
    state.anchor = std::move(anchor);
    state.another_member = another;
    return state;
  };
  auto seen = [](std::string id, fs::path path, std::optional<bool> answer) {
    InstallView view;
    view.install_id = std::move(id);
    view.path = std::move(path);
    view.answer = answer;
    return view;
  };
  // "zz" stands before "aa" on purpose, since the acks must come out ordered by install id. Of the
  // retail installs only these two give acks: "ahead" has an anchor at 4, past its synced seq of
  // 3, "fresh" has no anchor, and "cc" is marked as another member's.
  const std::vector<SyncedInstall> installs{synced("zz", retail, 10),
                                            synced("aa", retail, 10),
                                            synced("ahead", retail, 3),
                                            synced("fresh", retail, 10),
                                            synced("cc", "/games/World of Warcraft/_RETAIL_/", 10),
                                            synced("dd", classic, 10)};
  state::Installs states{{"zz", kept(Anchor{9, "z9"})},         {"aa", kept(Anchor{10, "a10"})},
                         {"ahead", kept(Anchor{4, "h4"})},      {"fresh", kept(std::nullopt)},
                         {"cc", kept(Anchor{1, "c1"}, true)},   {"dd", kept(Anchor{2, "d2"})},
                         {"theirs", kept(Anchor{1, "t"}, true)}};
  InstallsView view;
  // Sharing is read from this view: an answer of false, or a state marked another_member, makes
  // the folder shared. "theirs" lies under _retail_x, whose name merely begins with _retail_, so
  // matching paths by text prefix would wrongly mark retail as shared.
  view.installs = {seen("aa", retail / "WTF/Account/A/SavedVariables/TessaryKeepmark.lua", true),
                   seen("un", retail / "WTF/Account/U/SavedVariables/TessaryKeepmark.lua", std::nullopt),
                   seen("no", classic / "WTF/Account/N/SavedVariables/TessaryKeepmark.lua", false),
                   seen("theirs", "/games/World of Warcraft/_retail_x/WTF/T.lua", std::nullopt)};

  auto targets = target_folders({retail, classic, "/games/World of Warcraft/_ptr_/"}, installs, states, view);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].name, "_retail_");
  EXPECT_EQ(targets[0].key, game::path_key(retail));
  ASSERT_EQ(targets[0].acks.size(), 2u);
  EXPECT_EQ(targets[0].acks[0].install_id, "aa");
  EXPECT_EQ(targets[0].acks[0].id, "a10");
  EXPECT_EQ(targets[0].acks[1].install_id, "zz");
  EXPECT_FALSE(targets[0].shared);  // unanswered installs count as the player's
  ASSERT_EQ(targets[1].acks.size(), 1u);
  EXPECT_EQ(targets[1].acks[0].install_id, "dd");
  EXPECT_TRUE(targets[1].shared);
  // The chosen path ends in a slash, for which fs::path::filename() is empty, so the name has to
  // be taken without it. A folder with no installs is still a target.
  EXPECT_EQ(targets[2].name, "_ptr_");
  EXPECT_TRUE(targets[2].acks.empty());

  // Another member's install in the folder makes it shared.
  view.installs.push_back(seen("theirs", retail / "WTF/Account/T/SavedVariables/TessaryKeepmark.lua", {}));
  // "theirs" has no answer, but its state says another member, and that is enough by itself.
  EXPECT_TRUE(target_folders({retail}, installs, states, view)[0].shared);
}

TEST(InboxPassTest, AGoodAnswerIsCachedCompactUidFirstAndReadBackOnlyForThatMember) {
  PassRun r;
  r.go(kStart);
  const std::string cache = test::read_file(r.tree.dir / "data" / "inbox-cache.json");
  // The whole text is compared, so spacing and the order of the fields count, with uid before the
  // rest.
  EXPECT_EQ(
      cache,
      R"({"uid":"uid-1","generatedAt":1700000000,"datasets":{"roster":["Ana","Bo"],"mains":{"version":1,"generatedAt":1700000000,"members":[]}}})");

  // Read back at the start of a member's state, with nothing fetched yet.
  auto loaded = [&](const std::string& uid) {
    // A new tree has nothing in memory, so the cache file is the one thing carried over from the
    // first run.
    test::InboxTree fresh;
    test::write_file(fresh.dir / "data" / "inbox-cache.json", cache);
    FakeApi api;
    // The fetch is made to fail, so data held after the pass can only have come from the cache.
    api.answers.push_back(fail(auth::CallFailure("unreachable")));
    state::Installs none;
    fresh.targets = {fresh.target()};
    pass_over(*fresh.inbox, fresh.targets, PassInput{kStart, uid, &api, &none, "1", false, false});
    return fresh.inbox->state().lock()->data != nullptr;
  };
  EXPECT_TRUE(loaded("uid-1"));
  EXPECT_FALSE(loaded("uid-2"));
}

TEST(InboxPassTest, ACacheThatBreaksItsShapeIsLoggedAndUnused) {
  test::InboxTree tree;
  test::write_file(tree.dir / "data" / "inbox-cache.json",
                   R"({"uid":"uid-1","generatedAt":1700000000,"datasets":{"x":[1,null]}})");
  tree.targets = {tree.target()};
  FakeApi api;
  // With the call failing as well, nothing can replace the refused cache, and the inbox has to end
  // without data.
  api.answers.push_back(fail(auth::CallFailure("unreachable")));
  state::Installs none;
  log::Capture capture;
  const InboxOutcome outcome =
      pass_over(*tree.inbox, tree.targets, PassInput{kStart, "uid-1", &api, &none, "1", false, false});
  EXPECT_EQ(outcome, (InboxOutcome{InboxOutcome::Kind::BackOff, std::nullopt}));
  EXPECT_FALSE(tree.inbox->state().lock()->data);
  // The path in the message counts list items from zero: in [1,null] the null is item 1.
  EXPECT_EQ(test::logged_lines(capture),
            std::vector<std::string>{"[WARN][tessary_lib::sync::inbox] inbox-cache.json breaks its shape at "
                                     "/datasets/x/1: a null in a list, so it is not used"});
}

TEST(InboxPassTest, AnotherMemberStartsAfreshAndFoldersThatLeftLoseWhatWasKept) {
  PassRun r;
  r.tree.install_addon("_classic_");
  r.tree.targets.push_back(r.tree.target("_classic_"));
  r.go(kStart);
  {
    auto state = r.tree.inbox->state().lock();
    EXPECT_EQ(state->written_acks.size(), 2u);
    // Planted by hand, so that the folder about to leave has a notice to lose as well as its acks.
    state->notices[r.tree.targets[1].key] = FolderNotice{"_classic_", "p", InboxTrouble::ReadOnly};
  }
  EXPECT_EQ(notices(*r.tree.inbox, "uid-1").size(), 1u);
  EXPECT_TRUE(notices(*r.tree.inbox, "uid-2").empty());

  r.tree.targets.pop_back();
  // One second later no fetch is due, yet entries of folders that are no longer targets are still
  // dropped.
  r.go(kStart + 1s);
  {
    auto state = r.tree.inbox->state().lock();
    EXPECT_EQ(state->written_acks.size(), 1u);
    EXPECT_TRUE(state->notices.empty());
  }

  // Only the uid is new here. For uid-1 an age of 2 s would be too soon to fetch, so a second
  // request proves that the state was replaced.
  PassInput other{kStart + 2s, "uid-2", &r.api, &r.states, "1", false, false};
  pass_over(*r.tree.inbox, r.tree.targets, other);
  EXPECT_EQ(r.fetches(), 2u);  // a fresh state was never fetched
  EXPECT_EQ(r.tree.inbox->state().lock()->member, "uid-2");
  reset(*r.tree.inbox);
  EXPECT_FALSE(r.tree.inbox->state().lock()->member);
}

TEST(InboxPassTest, NoticesComeInvalidFirstThenByFolderKey) {
  test::InboxTree tree;
  {
    auto state = tree.inbox->state().lock();
    state->member = "uid-1";
    state->invalid = true;
    // The keys differ from the shown paths in case, and "/b" is added first, so the expected list
    // shows that the order follows the key while the notice carries the path.
    state->notices["/b"] = FolderNotice{"b", "/B", InboxTrouble::Held};
    state->notices["/a"] = FolderNotice{"a", "/A", InboxTrouble::NotInstalled};
  }
  const std::vector<InboxNotice> expected{{InboxNotice::Kind::Invalid, true, "", ""},
                                          {InboxNotice::Kind::NotInstalled, false, "a", "/A"},
                                          {InboxNotice::Kind::Held, false, "b", "/B"}};
  EXPECT_EQ(notices(*tree.inbox, "uid-1"), expected);
  EXPECT_TRUE(notices(*tree.inbox, "uid-9").empty());
}

// mark_stale sets a flag and refresh_folders uses it up. For a folder that now has the addon, the
// refresh removes the NotInstalled notice and makes a waiting retry due.
TEST(InboxPassTest, RefreshingFoldersActsOnlyWhenMarkedAndOnlyOnFoldersThatGotTheAddon) {
  test::InboxTree tree;
  const Instant now = kStart;
  const std::string retail = game::path_key(tree.game());
  const std::string classic = game::path_key(tree.game("_classic_"));
  {
    auto state = tree.inbox->state().lock();
    state->notices[retail] = FolderNotice{"_retail_", "r", InboxTrouble::NotInstalled};
    state->notices[classic] = FolderNotice{"_classic_", "c", InboxTrouble::NotInstalled};
    state->retry_at[retail] = now + 60s;
  }
  // Installs into _retail_ only; _classic_ stays without the addon and has to keep its notice.
  tree.install_addon();
  test::FixedFolders chosen({tree.game(), tree.game("_classic_")});
  refresh_folders(*tree.inbox, chosen, now);  // not marked: nothing
  EXPECT_EQ(tree.inbox->state().lock()->notices.size(), 2u);
  mark_stale(*tree.inbox);
  refresh_folders(*tree.inbox, chosen, now);
  auto state = tree.inbox->state().lock();
  EXPECT_FALSE(state->folders_changed);
  EXPECT_FALSE(state->notices.contains(retail));
  // Moved forward from now + 60 s to now, so the write rule finds the retry due at the next pass.
  EXPECT_EQ(state->retry_at.at(retail), now);
  EXPECT_TRUE(state->notices.contains(classic));
}

}  // namespace
}  // namespace tessary::sync::inbox

namespace tessary::sync::inbox {
namespace {

// should_write by itself holds back a NoAccess folder. Here a fetch brings new data, and that gets
// such a folder tried again, while ReadOnly still waits for the player.
TEST(InboxPassTest, NewDataTriesAFolderThatRefusedAccessButNotAReadOnlyOneUnlessAsked) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked" : "by itself");
    PassRun r;
    r.tree.install_addon("_classic_");
    r.tree.targets.push_back(r.tree.target("_classic_"));
    {
      auto state = r.tree.inbox->state().lock();
      state->member = "uid-1";
      // fetched_at stays unset, so the pass fetches in both rounds, asked or not.
      state->cache_loaded = true;
      state->notices[r.tree.targets[0].key] = FolderNotice{"_retail_", "r", InboxTrouble::ReadOnly};
      state->notices[r.tree.targets[1].key] = FolderNotice{"_classic_", "c", InboxTrouble::NoAccess};
    }
    r.go(kStart, asked);
    ASSERT_EQ(r.fetches(), 1u);
    EXPECT_EQ(fs::exists(r.tree.addon_folder() / "Data.lua"), asked);
    EXPECT_TRUE(fs::exists(r.tree.addon_folder("_classic_") / "Data.lua"));
    // A successful write clears the folder's notice: asked, both folders are written and none is
    // left; by itself, the read-only one remains.
    EXPECT_EQ(r.tree.inbox->state().lock()->notices.size(), asked ? 0u : 1u);
  }
}

}  // namespace
}  // namespace tessary::sync::inbox
