/*
 * Checks what the engine reports about installs once it holds reads: the view and its JSON form,
 * the subset that is synced, and the two calls that store a decision. Tests seed up to three
 * inputs, the reads in the engine's state, the member given by the probe and the settings file on
 * disk, then call the function under test. Its result follows those inputs as they stand at the
 * call, so a test can change one and call again. Choosing and answering go the other way and are
 * checked through the settings file.
 */
#include "sync/state/installs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "support/saved_reads.h"
#include "support/sync_engine_fixture.h"
#include "support/temp_dir.h"

namespace tessary::sync {
namespace {

namespace fs = std::filesystem;
using shape::ShapeObject;
using shape::ShapeValue;

using test::kClassic;
using test::kRetail;
using test::make_read;
using test::ReadSpec;
using test::saved_at;
using test::set_reads;

// The view of one read, short: "<path> live chosen answer=<..> copies=[..] elsewhere=<..>".
std::string brief(const InstallView& view) {
  // The words live and chosen appear only when set, while answer, copies and elsewhere are printed
  // every time. Each copy ends with a semicolon, so a single one reads "copies=[/a;]".
  std::string out = view.path.string();
  if (view.live) out += " live";
  if (view.chosen) out += " chosen";
  // The answer has three states: null means not answered, which must stay distinct from an answer
  // of false.
  out += " answer=" + (view.answer ? std::string(*view.answer ? "true" : "false") : std::string("null"));
  out += " copies=[";
  for (const fs::path& copy : view.copies) out += copy.string() + ";";
  out += "] elsewhere=" + (view.elsewhere ? view.elsewhere->string() : std::string("null"));
  return out;
}

// GoogleTest builds a new fixture for each test, so reads, settings and the signed-in member do
// not carry over from one test to the next. Within one test they do.
class InstallsTest : public ::testing::Test {
 protected:
  // Takes raw text rather than a settings object, so that a test can also store something that is
  // not JSON.
  void write_settings(std::string_view json) { test::write_file(tree.engine->settings_path(), json); }

  test::SyncTree tree;
};

TEST_F(InstallsTest, TheViewFollowsTheLiveRuleAndTheAnswers) {
  const std::string retail = saved_at(kRetail).string();
  const std::string classic = saved_at(kClassic).string();
  const std::string gone = saved_at("/games/World of Warcraft/_ptr_").string();
  // Path-key order puts _classic_ before _retail_.
  struct Case {
    std::string name;
    std::vector<ReadSpec> reads;
    // No value stands for nobody being signed in.
    std::optional<std::string> uid;
    std::string settings;
    // The expected brief() of each install, in the order the view must list them.
    std::vector<std::string> views;
  };
  // The cases pin which copy is live. A choice in livePaths decides first, even when it points to
  // a path that no read holds: then nothing is live and elsewhere names that path. Without a
  // choice, a single copy is live by itself, and among several the one in syncedPaths is. With
  // retail and classic both holding i1 and a synced path of _ptr_, neither matches, so neither is
  // live. An answer counts only under the signed-in member's own id.
  const std::vector<Case> cases = {
      {"one path, never chosen",
       {{"i1"}},
       "m",
       "{}",
       {retail + " live answer=null copies=[] elsewhere=null"}},
      {"two copies, synced path on the first",
       {{"i1", kRetail}, {"i1", kClassic}},
       "m",
       R"({"syncedPaths": {"i1": ")" + classic + R"("}})",
       {classic + " live answer=null copies=[" + retail + ";] elsewhere=null",
        retail + " answer=null copies=[" + classic + ";] elsewhere=null"}},
      {"two copies, synced path elsewhere",
       {{"i1", kRetail}, {"i1", kClassic}},
       "m",
       R"({"syncedPaths": {"i1": ")" + gone + R"("}})",
       {classic + " answer=null copies=[" + retail + ";] elsewhere=null",
        retail + " answer=null copies=[" + classic + ";] elsewhere=null"}},
      {"two copies, no synced path",
       {{"i1", kRetail}, {"i1", kClassic}},
       "m",
       "{}",
       {classic + " answer=null copies=[" + retail + ";] elsewhere=null",
        retail + " answer=null copies=[" + classic + ";] elsewhere=null"}},
      {"after a choice of the second copy",
       {{"i1", kRetail}, {"i1", kClassic}},
       "m",
       R"({"syncedPaths": {"i1": ")" + classic + R"("}, "livePaths": {"i1": ")" + retail + R"("}})",
       {classic + " answer=null copies=[" + retail + ";] elsewhere=null",
        retail + " live chosen answer=null copies=[" + classic + ";] elsewhere=null"}},
      {"the chosen copy's folder dropped",
       {{"i1", kRetail}},
       "m",
       R"({"livePaths": {"i1": ")" + gone + R"("}})",
       {retail + " answer=null copies=[] elsewhere=" + gone}},
      {"the choice written with another case and separator",
       {{"i1", kRetail}, {"i1", kClassic}},
       "m",
       R"({"livePaths": {"i1": "\\GAMES\\world of warcraft\\_RETAIL_\\wtf\\account\\acc\\savedvariables\\tessarykeepmark.lua"}})",
       {classic + " answer=null copies=[" + retail + ";] elsewhere=null",
        retail + " live chosen answer=null copies=[" + classic + ";] elsewhere=null"}},
      {"answered, one of them not yours",
       {{"i1", kRetail}, {"i2", kClassic}},
       "m",
       R"({"uploadAnswers": {"m": {"i1": true, "i2": false}, "other": {"i1": false}}})",
       {classic + " live answer=false copies=[] elsewhere=null",
        retail + " live answer=true copies=[] elsewhere=null"}},
      {"another member's answers do not apply",
       {{"i1", kRetail}},
       "m",
       R"({"uploadAnswers": {"other": {"i1": true}}})",
       {retail + " live answer=null copies=[] elsewhere=null"}},
      {"signed out",
       {{"i1", kRetail}},
       std::nullopt,
       R"({"uploadAnswers": {"m": {"i1": true}}})",
       {retail + " live answer=null copies=[] elsewhere=null"}},
      {"settings that cannot be read count as the defaults",
       {{"i1", kRetail}, {"i1", kClassic}},
       "m",
       "not json",
       {classic + " answer=null copies=[" + retail + ";] elsewhere=null",
        retail + " answer=null copies=[" + classic + ";] elsewhere=null"}},
  };
  // The cases share one tree, so each sets all three inputs again; one left out would leak in from
  // the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_reads(*tree.engine, c.reads);
    tree.probe->set(c.uid);
    write_settings(c.settings);
    const InstallsView view = installs_view(*tree.engine);
    EXPECT_EQ(view.signed_in, c.uid.has_value());
    std::vector<std::string> views;
    for (const InstallView& install : view.installs) views.push_back(brief(install));
    // Comparing whole lists also catches an extra install, a missing one or a wrong order.
    EXPECT_EQ(views, c.views);
  }
}

TEST_F(InstallsTest, CharactersWithATextNameInByteOrderDuplicatesKept) {
  // The entry without a name is dropped and both "Zed" entries stay. Byte order puts capitals
  // before small letters, so "Zed" precedes "ann", and the name starting with byte 0xC3 comes
  // last.
  set_reads(*tree.engine,
            {{"i1", kRetail, "ACC", {"Zed", std::nullopt, "Ann", "Zed", "ann", "\xC3\x89lan"}}});
  const InstallsView view = installs_view(*tree.engine);
  ASSERT_EQ(view.installs.size(), 1u);
  EXPECT_EQ(view.installs[0].characters,
            (std::vector<std::string>{"Ann", "Zed", "Zed", "ann", "\xC3\x89lan"}));
  EXPECT_EQ(view.installs[0].flavor, "_retail_");
  EXPECT_EQ(view.installs[0].account, "ACC");
  EXPECT_EQ(view.installs[0].install_id, "i1");
}

TEST_F(InstallsTest, CopiesSortComponentByComponent) {
  // By whole text "a b" would sort before "a/"; by components "a" comes first.
  const std::map<std::string, SavedRead> reads = {
      {"1", make_read({"x", "/w/a b"})}, {"2", make_read({"x", "/w/a"})}, {"3", make_read({"y", "/w/a"})}};
  // Install x is given with "/w/a b" first, so the expected order can come only from sorting.
  // Install y has a single file and therefore gets no entry: the map lists only ids found in more
  // than one place.
  const game::PathsByKey copies = copies_by_install(reads);
  EXPECT_EQ(copies, (game::PathsByKey{{"x", {saved_at("/w/a"), saved_at("/w/a b")}}}));
}

TEST_F(InstallsTest, TheViewsOtherFields) {
  set_reads(*tree.engine, {});
  // With no reads, the stored flag alone decides accounts_read.
  write_settings(R"({"accountsRead": false})");
  tree.folders->set({kRetail, kClassic});
  InstallsView view = installs_view(*tree.engine);
  EXPECT_FALSE(view.accounts_read);
  EXPECT_EQ(view.folders, (std::vector<fs::path>{kRetail, kClassic}));

  // The settings still say accountsRead false here, yet one read in the state is enough to make
  // the view report true.
  set_reads(*tree.engine, {{"i1"}});
  // The lock is a temporary that ends with this statement, so it is no longer held when the view
  // is built.
  tree.engine->state().lock()->no_addon_data = true;
  view = installs_view(*tree.engine);
  EXPECT_TRUE(view.accounts_read);
  EXPECT_TRUE(view.no_addon_data);

  // The reverse case: no read is held now, but the stored flag keeps the answer true.
  set_reads(*tree.engine, {});
  write_settings(R"({"accountsRead": true})");
  EXPECT_TRUE(installs_view(*tree.engine).accounts_read);
}

TEST_F(InstallsTest, TheJsonFormKeepsTheScreensKeyOrderAndNulls) {
  InstallView install;
  install.install_id = "i1";
  // The byte 0xFF is not valid UTF-8. The expected text holds the replacement character U+FFFD,
  // bytes EF BF BD, in its place, so an odd path must not make the dump fail.
  install.path = "/w/\xFF.lua";
  install.flavor = "_retail_";
  install.account = "ACC";
  install.characters = {"Ann"};
  install.copies = {"/w/b.lua"};
  install.live = true;
  InstallsView view{true, {install}, true, {"/w"}, false, {}};
  // The dumped text is compared, not parsed values, because key order and explicit nulls are part
  // of what is checked.
  EXPECT_EQ(to_json(view).dump(),
            R"({"signedIn":true,"installs":[{"installId":"i1","path":"/w/)"
            "\xEF\xBF\xBD"
            R"(.lua","flavor":"_retail_",)"
            R"("account":"ACC","characters":["Ann"],"answer":null,"copies":["/w/b.lua"],"live":true,)"
            R"("chosen":false,"elsewhere":null}],"accountsRead":true,"folders":["/w"],"noAddonData":false,)"
            R"("unreadable":[]})");
  // An answer of false has to come out as false and not as the null of an unanswered install.
  install.answer = false;
  install.elsewhere = "/w/c.lua";
  EXPECT_THAT(to_json(install).dump(), ::testing::HasSubstr(R"("answer":false,)"));
  EXPECT_THAT(to_json(install).dump(), ::testing::HasSubstr(R"("elsewhere":"/w/c.lua")"));
}

// ---- Synced installs ------------------------------------------------------------

TEST_F(InstallsTest, SyncedInstallsAreTheLiveOnesAnsweredYours) {
  // Only i1 passes both conditions. i2 is answered false, i3 has no answer, and i4 is answered
  // true but has two copies with neither chosen nor synced, so none of them is live.
  set_reads(*tree.engine, {{"i1", kRetail, "ONE", {"Ann"}, 41},
                           {"i2", kClassic, "TWO"},
                           {"i3", "/games/other/_retail_", "THREE"},
                           {"i4", "/games/x/_retail_"},
                           {"i4", "/games/y/_retail_"}});
  tree.probe->set("m");
  write_settings(R"({"uploadAnswers": {"m": {"i1": true, "i2": false, "i4": true}}})");
  const std::vector<SyncedInstall> synced = synced_installs(*tree.engine);
  ASSERT_EQ(synced.size(), 1u);
  const SyncedInstall& one = synced[0];
  EXPECT_EQ(one.install_id, "i1");
  EXPECT_EQ(one.account, "ONE");
  EXPECT_EQ(one.folder, kRetail);
  EXPECT_EQ(one.path, saved_at(kRetail, "ONE"));
  EXPECT_EQ(one.digest, std::string(64, 'a'));
  EXPECT_EQ(one.seq, 41);
  {
    // The inner block gives the lock back before synced_installs is called again below.
    auto state = tree.engine->state().lock();
    const SavedRead& read = state->reads.at(game::path_key(saved_at(kRetail, "ONE")));
    EXPECT_EQ(one.merged, read.merged);  // shared, not copied
    EXPECT_EQ(one.saved, read.saved);
  }

  tree.probe->set(std::nullopt);
  EXPECT_TRUE(synced_installs(*tree.engine).empty());
}

TEST_F(InstallsTest, ASnapshotGoesByTheAnswersOfItsMember) {
  set_reads(*tree.engine, {{"i1", kRetail}, {"i2", kClassic}});
  tree.probe->set("m");
  write_settings(R"({"uploadAnswers": {"m": {"i1": true}, "n": {"i1": false, "i2": true}}})");
  auto ids = [](const SyncedSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const SyncedInstall& install : snapshot.installs) out.push_back(install.install_id);
    return out;
  };
  // Called without a member, the snapshot uses the one the probe reports.
  const SyncedSnapshot signed_in = synced_snapshot(*tree.engine);
  EXPECT_EQ(signed_in.uid, "m");
  EXPECT_THAT(ids(signed_in), ::testing::ElementsAre("i1"));
  // A member passed in wins over the probe, which still says m; n answered false for i1 and true
  // for i2.
  EXPECT_THAT(ids(synced_snapshot(*tree.engine, "n")), ::testing::ElementsAre("i2"));
  // Passing nullopt is not the same as passing nothing: it means nobody, and does not fall back to
  // the signed-in member.
  const SyncedSnapshot nobody = synced_snapshot(*tree.engine, std::nullopt);
  EXPECT_FALSE(nobody.uid);
  EXPECT_TRUE(nobody.installs.empty());
}

TEST_F(InstallsTest, AReadWhoseInstallIdChangesBetweenTheLocksIsLeftOut) {
  set_reads(*tree.engine, {{"i1", kRetail}, {"i2", kClassic}});
  tree.probe->set("m");
  // i9 is answered true as well, so its absence below must come from the changed id and not from a
  // missing answer.
  write_settings(R"({"uploadAnswers": {"m": {"i1": true, "i2": true, "i9": true}}})");
  // The callback runs between the two times the function locks the state. It takes that lock
  // itself, so the function must not be holding it at that point.
  const auto synced = detail::synced_installs(*tree.engine, [&] {
    // The sync thread reads the retail file again and finds another install.
    auto state = tree.engine->state().lock();
    // The path key stays the same and only the install id behind it changes, so looking up the key
    // alone would not notice the swap.
    state->reads.insert_or_assign(game::path_key(saved_at(kRetail)), make_read({"i9", kRetail}));
  });
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(synced[0].install_id, "i2");

  // A read replaced by the same install's newer content is still synced, as it now is.
  const auto newer = detail::synced_installs(*tree.engine, [&] {
    auto state = tree.engine->state().lock();
    state->reads.insert_or_assign(game::path_key(saved_at(kClassic)),
                                  make_read({"i2", kClassic, "ACC", {}, 9}));
  });
  // The retail file has held i9 since the first half of the test, and i9 is answered true, so two
  // installs are synced now. Classic comes first in path-key order.
  ASSERT_EQ(newer.size(), 2u);
  EXPECT_EQ(newer[0].install_id, "i2");
  // The sequence number 9 exists only in the replaced read, so the details are taken after the
  // callback, not before it.
  EXPECT_EQ(newer[0].seq, 9);
}

// ---- Choosing and answering -----------------------------------------------------

TEST_F(InstallsTest, ChoosingACopyFindsTheReadByItsPathKey) {
  set_reads(*tree.engine, {{"i1", kRetail}, {"i1", kClassic}});
  write_settings("{}");
  const std::string upper =
      "/GAMES/World of Warcraft/_RETAIL_/WTF/Account/ACC/SavedVariables/TessaryKeepmark.lua";
  ASSERT_TRUE(choose_copy(*tree.engine, "i1", upper));
  // The path is stored as the caller wrote it, not in the spelling of the read it matched.
  EXPECT_EQ(settings::load(tree.engine->disk(), tree.engine->settings_path()).live_paths,
            (game::PathByKey{{"i1", upper}}));
  const InstallsView view = installs_view(*tree.engine);
  // Index 1 is the retail copy, since classic sorts first. It is live although the stored path
  // differs from it in case.
  EXPECT_TRUE(view.installs[1].live);
  EXPECT_TRUE(view.installs[1].chosen);
  EXPECT_FALSE(view.installs[0].live);
}

TEST_F(InstallsTest, ChoosingWhatNoReadHoldsWritesNothing) {
  set_reads(*tree.engine, {{"i1", kRetail}, {"i2", kClassic}});
  write_settings("{}");
  // Three ways to miss: a path that was read but belongs to i2, an id that differs only in case,
  // and a path that was not read at all. Ids are matched exactly, unlike paths.
  for (const auto& [id, path] : std::vector<std::pair<std::string, fs::path>>{
           {"i1", saved_at(kClassic)}, {"I1", saved_at(kRetail)}, {"i1", "/nowhere.lua"}}) {
    auto chosen = choose_copy(*tree.engine, id, path);
    ASSERT_FALSE(chosen) << id << " " << path;
    EXPECT_EQ(chosen.error(), "no install of that id was read there");
  }
  EXPECT_EQ(test::read_file(tree.engine->settings_path()), "{}");
}

TEST_F(InstallsTest, AnsweringNeedsAMemberAndKeepsTheAnswerUnderThem) {
  write_settings("{}");
  // The probe has not been given a member yet, so there is nobody to keep the answer under.
  auto refused = answer(*tree.engine, "i1", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "nobody is signed in");
  EXPECT_EQ(test::read_file(tree.engine->settings_path()), "{}");

  tree.probe->set("m");
  // An answer needs no read of that install. The second call replaces the first, which leaves one
  // entry with the value false.
  ASSERT_TRUE(answer(*tree.engine, "never-read", true));
  ASSERT_TRUE(answer(*tree.engine, "never-read", false));
  const auto kept = settings::load(tree.engine->disk(), tree.engine->settings_path()).upload_answers;
  EXPECT_EQ(kept, (std::map<std::string, std::map<std::string, bool>>{{"m", {{"never-read", false}}}}));
}

}  // namespace
}  // namespace tessary::sync
