/*
 * Checks the decision and outcome functions against tables, then runs whole checks on a World and
 * compares what they leave behind. Most full checks fetch over TLS from a local downloads double,
 * whose request counts show when an archive was downloaded and when the one in memory served; the
 * last tests use the in-memory downloads instead. A test must write the settings, folders and
 * requests before it calls full_check, which does its work before it returns. Results are read
 * from the notices, the queued requests, the installed .toc version and the captured log.
 */
#include "addon/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "addon/addon_fixture.h"
#include "addon/fetch.h"
#include "addon/views.h"
#include "platform/log.h"
#include "support/doubles/downloads_double.h"

namespace tessary::addon {
namespace {

namespace fs = std::filesystem;
using fixture::World;
using log::Level;

// The rows hold the installed version, then kept, requested and ask, against the release 2.0.3. A
// request outranks asking first: 2.0.2 with kept and ask is an Offer, and the same row with a
// request is InstallNow. A version with an @ stays alone even when requested, and a missing addon
// is installed only on request, so one the player deleted does not come back by itself.
TEST(UpdateDecisionTest, FollowsTheTable) {
  using D = Decision;
  struct Case {
    std::optional<std::string> installed;
    bool kept, requested, ask;
    Decision decision;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, true, false, D::InstallNow},  {std::nullopt, true, false, false, D::LeaveAlone},
      {std::nullopt, false, false, true, D::LeaveAlone}, {"2.0.3", true, true, false, D::LeaveAlone},
      {"2.0.2@dev", true, true, false, D::LeaveAlone},   {"@", false, false, false, D::LeaveAlone},
      {"2.0.2", true, true, true, D::InstallNow},        {"2.0.2", true, false, true, D::Offer},
      {"2.0.2", true, false, false, D::InstallNow},      {"2.0.2", false, true, true, D::InstallNow},
      {"2.0.2", false, false, false, D::LeaveAlone},     {"", true, false, false, D::InstallNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed.value_or("none"));
    EXPECT_EQ(update_decision(c.installed, "2.0.3", c.kept, c.requested, c.ask), c.decision);
  }
}

// Taking over decides the notice before the kind of failure does: a checksum mismatch is
// ChecksumFailed for an ordinary install but TakeOverFailed, with the installed version, for a
// take-over, while its warning stays the same. The error text E appears only in the warnings of
// the other kinds.
TEST(OutcomeTest, TurnsEachFailureIntoItsNoticeAndWarning) {
  using K = FailureKind;
  using N = NoticeKind;
  struct Case {
    FailureKind kind;
    bool taking_over;
    std::optional<std::string> installed;
    Notice notice;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {K::ChecksumMismatch, false, "1", Notice::of(N::ChecksumFailed),
       "the addon's download did not match its checksum"},
      {K::ChecksumMismatch, true, "1", Notice::of(N::TakeOverFailed, "1"),
       "the addon's download did not match its checksum"},
      {K::Failed, false, std::nullopt, Notice::of(N::InstallFailed), "the addon could not be installed: E"},
      {K::Failed, false, "1", Notice::of(N::UpdateFailed, "1"), "the addon could not be updated: E"},
      {K::Failed, true, std::nullopt, Notice::of(N::TakeOverFailed),
       "another tool's addon could not be taken over: E"},
      {K::FailedNotPutBack, false, "1", Notice::of(N::NotPutBack),
       "the addon could not be updated, nor put back as it was: E"},
      {K::FailedNotPutBack, true, "1", Notice::of(N::TakeOverFailed),
       "another tool's addon could not be taken over, nor put back as it was: E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    // A new capture for each case, so the count of one below covers just the warning that outcome
    // itself writes while it picks the notice.
    log::Capture log;
    EXPECT_EQ(outcome(c.kind, "E", c.installed, c.taking_over), c.notice);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0], (log::Capture::Entry{Level::Warn, kLogTarget, c.warning}));
  }
}

// Made once and shared, because the double serves with this identity and the client is given its
// certificate as the CA. With two separate identities the client would refuse the connection.
const tessary::test::TlsIdentity& identity() {
  static const tessary::test::TlsIdentity made = tessary::test::make_test_identity();
  return made;
}

std::shared_ptr<Downloads> downloads_at(const std::string& base) {
  auto made = make_downloads(base, FetchOptions{.ca_pem = identity().ca_pem});
  EXPECT_TRUE(made) << made.error();
  return std::shared_ptr<Downloads>(std::move(*made));
}

using tessary::test::DownloadsDouble;

// Until this is called the double has no list to serve, which is how a test gets a check that is
// offline from the start.
void list(DownloadsDouble& base, const std::vector<std::pair<std::string, bool>>& releases) {
  base.put(std::string(kReleasesListPath), fixture::releases_json(releases));
}

// The tag names the paths and the version goes into the .toc, so the two can be made to differ.
// Publishing a tag again overwrites its objects, which lets a test repair a wrong checksum.
void publish(DownloadsDouble& base, const std::string& tag, const std::string& version,
             bool wrong_checksum = false) {
  for (const auto& [path, bytes] :
       fixture::release_objects(tag, fixture::release_tree(version), wrong_checksum))
    base.put(path, bytes);
}

// How often the double was asked for the object (the path as it decodes).
std::size_t asked(const DownloadsDouble& base, const std::string& name) {
  return base.count("/v0/b/tessary-test.appspot.com/o/" + name);
}

std::size_t archives(const DownloadsDouble& base, const std::string& tag) {
  return asked(base, release_file_path(tag, archive_name(tag)));
}
std::size_t sums(const DownloadsDouble& base, const std::string& tag) {
  return asked(base, release_file_path(tag, kChecksumFileName));
}

// The full check against the downloads double over HTTP.
class FullCheckTest : public ::testing::Test {
 protected:
  // The addon:: prefix is needed in these helpers: inside the class the plain name finds the
  // member, which hides the function of the namespace.
  void list(const std::vector<std::pair<std::string, bool>>& releases) { addon::list(base, releases); }
  void publish(const std::string& tag, bool wrong_checksum = false) {
    addon::publish(base, tag, tag, wrong_checksum);
  }
  // A release whose .toc reads as `version`.
  void publish_reading(const std::string& tag, const std::string& version) {
    addon::publish(base, tag, version);
  }
  std::size_t archives(const std::string& tag) const { return addon::archives(base, tag); }
  std::size_t sums(const std::string& tag) const { return addon::sums(base, tag); }

  // The double comes first because the World's downloads are built from its address, and being
  // destroyed last it also outlives them.
  DownloadsDouble base{identity()};
  World world{downloads_at(base.base())};
  log::Capture log;
};

enum class Request { None, Asked, Queued };

// The defaults describe a chosen, kept folder without a request, and each case names only what
// differs. The fields after the check default to no notice, the same version and no request left.
struct FolderCase {
  std::string name;
  std::optional<std::string> installed;
  bool kept = true;
  Request request = Request::None;
  // Whether another tool is remembered as holding the addon here, which turns a request into a
  // take-over.
  bool holder = false;
  bool running = false;
  bool chosen = true;
  // After the check:
  std::optional<Notice> notice = std::nullopt;
  // Defaults to the version before the check, so a case that leaves it out asserts that the folder
  // was not changed. This works because installed is declared, and so initialized, earlier.
  std::optional<std::string> installed_after = installed;
  std::optional<bool> request_after = std::nullopt;  // its asked flag, when one remains
};

// The notice of a finished update. older marks a step back, such as 2.1.0-beta to 2.0.3 after a
// switch to the stable channel, and running an update made while the game ran.
Notice updated(const std::string& version, bool older = false, bool running = false) {
  Notice notice = Notice::of(NoticeKind::Updated, version);
  notice.older = older;
  notice.wow_running = running;
  return notice;
}

// An absent list and an empty one are different cases: the first fails to load, the second loads
// but offers nothing, and their warnings differ. A case that leaves archive_fetches at 0 asserts
// that nothing was downloaded for fetched_tag. Without a warning the log is not checked.
struct CheckCase {
  std::string name;
  std::optional<std::vector<std::pair<std::string, bool>>> releases;  // none: the list fails
  std::string channel = "stable";
  bool ask = false;
  std::vector<FolderCase> folders;
  std::string fetched_tag = "2.0.3";
  std::size_t archive_fetches = 0;
  std::optional<std::string> warning = std::nullopt;
};

// Position decides, not the version number: stable skips the prerelease at the front and takes
// 2.0.3, while beta takes 2.1.0-beta.
const std::vector<std::pair<std::string, bool>> kReleases = {
    {"2.1.0-beta", true}, {"2.0.3", false}, {"2.0.2", false}};

TEST_F(FullCheckTest, DecidesAndCarriesOutEachFolder) {
  using N = NoticeKind;
  // In the case with the running game, A is updated and its notice says the game ran. B is a first
  // install and gets an Installed notice because its game runs; C is the same without the game and
  // ends with no notice. One archive serves all three. In the case with the empty list, A's
  // request ends as InstallFailed, B's take-over fails but stays queued, and C, which nobody asked
  // about, gets no notice.
  const std::vector<CheckCase> cases = {
      {.name = "stable takes the first stable release",
       .releases = kReleases,
       .folders =
           {{.name = "A", .installed = "2.0.2", .notice = updated("2.0.3"), .installed_after = "2.0.3"}},
       .archive_fetches = 1},
      {.name = "beta takes the first release",
       .releases = kReleases,
       .channel = "beta",
       .folders = {{.name = "A",
                    .installed = "2.0.2",
                    .notice = updated("2.1.0-beta"),
                    .installed_after = "2.1.0-beta"}},
       .fetched_tag = "2.1.0-beta",
       .archive_fetches = 1},
      {.name = "every release a prerelease: the first",
       .releases = std::vector<std::pair<std::string, bool>>{{"3.0-b2", true}, {"3.0-b1", true}},
       .folders =
           {{.name = "A", .installed = "3.0-b1", .notice = updated("3.0-b2"), .installed_after = "3.0-b2"}},
       .fetched_tag = "3.0-b2",
       .archive_fetches = 1},
      {.name = "a switch from beta to stable goes back, older",
       .releases = kReleases,
       .folders = {{.name = "A",
                    .installed = "2.1.0-beta",
                    .notice = updated("2.0.3", true),
                    .installed_after = "2.0.3"}},
       .archive_fetches = 1},
      {.name = "two folders share one download",
       .releases = kReleases,
       .folders =
           {{.name = "A", .installed = "2.0.2", .notice = updated("2.0.3"), .installed_after = "2.0.3"},
            {.name = "B", .installed = "2.0.2", .notice = updated("2.0.3"), .installed_after = "2.0.3"}},
       .archive_fetches = 1},
      {.name = "an @ version is left alone, even when asked",
       .releases = kReleases,
       .folders = {{.name = "A", .installed = "2.0.2@dev", .request = Request::Asked}}},
      {.name = "the game runs: the update goes ahead and says so",
       .releases = kReleases,
       .folders = {{.name = "A",
                    .installed = "2.0.2",
                    .running = true,
                    .notice = updated("2.0.3", false, true),
                    .installed_after = "2.0.3"},
                   {.name = "B",
                    .installed = std::nullopt,
                    .kept = false,
                    .request = Request::Asked,
                    .running = true,
                    .notice = Notice::of(N::Installed, "2.0.3"),
                    .installed_after = "2.0.3"},
                   {.name = "C",
                    .installed = std::nullopt,
                    .kept = false,
                    .request = Request::Asked,
                    .installed_after = "2.0.3"}},
       .archive_fetches = 1},
      {.name = "a request for a folder no longer chosen waits",
       .releases = kReleases,
       .folders = {{.name = "A",
                    .installed = "2.0.2",
                    .kept = false,
                    .request = Request::Asked,
                    .chosen = false,
                    .request_after = true}}},
      {.name = "asking before updating: an offer",
       .releases = kReleases,
       .ask = true,
       .folders = {{.name = "A", .installed = "2.0.2", .notice = Notice::of(N::Offered, "2.0.3")},
                   {.name = "B", .installed = "2.0.2", .kept = false}}},
      {.name = "removed by hand, not asked: left alone",
       .releases = kReleases,
       .folders = {{.name = "A", .installed = std::nullopt}}},
      {.name = "asked at the channel's version: nothing to do",
       .releases = kReleases,
       .folders =
           {{.name = "A", .installed = "2.0.3", .kept = false, .request = Request::Asked, .holder = true}}},
      {.name = "an empty list: the offline step answers every request",
       .releases = std::vector<std::pair<std::string, bool>>{},
       .folders = {{.name = "A",
                    .installed = std::nullopt,
                    .request = Request::Asked,
                    .notice = Notice::of(N::InstallFailed)},
                   {.name = "B",
                    .installed = "1.0",
                    .request = Request::Asked,
                    .holder = true,
                    .notice = Notice::of(N::TakeOverFailed, "1.0"),
                    .request_after = true},
                   {.name = "C", .installed = "2.0.2"}},
       .warning = "the addon's releases could not be read: the mirror lists no release"},
      {.name = "offline at first: the same, and no folder is decided",
       .releases = std::nullopt,
       .folders = {{.name = "A",
                    .installed = "2.0.2",
                    .request = Request::Asked,
                    .notice = Notice::of(N::UpdateFailed, "2.0.2")},
                   {.name = "B", .installed = "2.0.2"}},
       .warning = "the addon could not be updated: offline"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new double and World for each case, since request counts, notices and an archive kept in
    // memory would otherwise carry over into the next one.
    DownloadsDouble double_base{identity()};
    World world{downloads_at(double_base.base())};
    if (c.releases) addon::list(double_base, *c.releases);
    // Published even when the case has no list, so a fetch count of 0 means the check chose not to
    // download, not that the archive was missing.
    for (const auto& [tag, prerelease] : kReleases) addon::publish(double_base, tag, tag);
    // This tag is not in kReleases and needs its own objects. 3.0-b1 needs none, as it is only
    // ever the installed version.
    addon::publish(double_base, "3.0-b2", "3.0-b2");

    std::vector<fs::path> chosen, kept, programs;
    for (const FolderCase& f : c.folders) {
      const fs::path game = world.game(f.name);
      world.make_game(game, f.installed);
      if (f.chosen) chosen.push_back(game);
      if (f.kept) kept.push_back(game);
      if (f.running) programs.push_back(world.exe(game));
      if (f.request != Request::None) world.request(game, f.request == Request::Asked);
      // It is the entry that makes the request a take-over, whatever its value: here it is false,
      // in the offline test below it is true, and both expect TakeOverFailed.
      if (f.holder) world.watcher->lock()->remembered_holders[game::path_key(game)] = false;
    }
    world.settings(chosen, kept, c.channel, c.ask);
    world.programs.set(programs);
    // Starts after the set-up, so the warning looked for below comes from the check.
    log::Capture seen;

    full_check(*world.watcher);

    for (const FolderCase& f : c.folders) {
      SCOPED_TRACE(f.name);
      const fs::path game = world.game(f.name);
      EXPECT_EQ(world.notice(game), f.notice);
      EXPECT_EQ(world.installed(game), f.installed_after);
      auto request = world.request_of(game);
      // Compares the asked flag alone; none stands for a request that has ended.
      EXPECT_EQ(request ? std::optional(request->asked) : std::nullopt, f.request_after);
    }
    EXPECT_EQ(addon::archives(double_base, c.fetched_tag), c.archive_fetches);
    // The same number as for the archives: each archive download goes with one download of its
    // checksums.
    EXPECT_EQ(addon::sums(double_base, c.fetched_tag), c.archive_fetches);
    if (c.warning) {
      EXPECT_TRUE(seen.contains(Level::Warn, kLogTarget, *c.warning));
    }
    // Nothing is left in the staging folder.
    EXPECT_FALSE(fs::exists(world.data / "addon-update" / "new"));
  }
}

// Offline after a success: the folders are still compared with the last
// known release, and its archive, kept in memory, serves without a download.
TEST_F(FullCheckTest, OfflineAfterASuccessKeepsTheLastReleaseAndItsArchive) {
  list(kReleases);
  publish("2.0.3");
  const fs::path a = world.game("A"), b = world.game("B");
  world.make_game(a, "2.0.2");
  world.make_game(b, "2.0.2");
  // B is left out of the settings here, so it stays at 2.0.2 and is still due an update when the
  // list can no longer be read.
  world.settings({a}, {a});
  full_check(*world.watcher);
  ASSERT_EQ(world.installed(a), "2.0.3");

  // Only the list fails; the archive could still be downloaded. That is why the counts at the end
  // can show that the copy in memory was used.
  base.script_object(std::string(kReleasesListPath), tessary::test::Reply::json(503, "{}"));
  // Requests waiting in this round are answered by the offline step and not
  // carried out, though the archive is at hand; a take-over stays queued.
  const fs::path asked = world.game("Asked"), taken = world.game("Taken");
  world.make_game(asked);
  world.make_game(taken, "1.0");
  world.request(asked, true);
  world.request(taken, true);
  // Makes this request a take-over, the kind that stays queued when the offline step answers it,
  // while the plain install request ends.
  world.watcher->lock()->remembered_holders[game::path_key(taken)] = true;
  world.settings({a, b, asked, taken}, {a, b});
  full_check(*world.watcher);
  // B moves from 2.0.2 to 2.0.3 although this round had no list: the release remembered from the
  // first check was enough.
  EXPECT_EQ(world.installed(b), "2.0.3");
  EXPECT_EQ(world.notice(b), updated("2.0.3"));
  EXPECT_EQ(world.installed(asked), std::nullopt);
  EXPECT_EQ(world.notice(asked), Notice::of(NoticeKind::InstallFailed));
  EXPECT_EQ(world.request_of(asked), std::nullopt);
  EXPECT_EQ(world.installed(taken), "1.0");
  EXPECT_EQ(world.notice(taken), Notice::of(NoticeKind::TakeOverFailed, "1.0"));
  EXPECT_EQ(world.request_of(taken), (AddonRequest{taken, true}));
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget, "the addon could not be installed: offline"));
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget, "another tool's addon could not be taken over: offline"));
  // The one download belongs to the first check; updating B added none.
  EXPECT_EQ(archives("2.0.3"), 1u);
  EXPECT_EQ(sums("2.0.3"), 1u);
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget, "the addon's releases could not be read: "));
}

// A mismatch queues a retry that is not the player's: the retry ends
// "updated". A player's own request stays asked through the retry.
TEST_F(FullCheckTest, AChecksumMismatchIsRetriedAtTheNextFullRound) {
  list(kReleases);
  publish("2.0.3", true);
  const fs::path kept = world.game("Kept"), asked = world.game("Asked");
  world.make_game(kept, "2.0.2");
  world.make_game(asked);
  world.settings({kept, asked}, {kept});
  world.request(asked, true);
  // With the game running, a successful first install leaves an Installed notice. Without it the
  // install would end with no notice, and the last check on this folder would have nothing to
  // compare.
  world.programs.set({world.exe(asked)});

  full_check(*world.watcher);
  EXPECT_EQ(world.notice(kept), Notice::of(NoticeKind::ChecksumFailed));
  EXPECT_EQ(world.notice(asked), Notice::of(NoticeKind::ChecksumFailed));
  // This folder had no request before. The check queued one itself, with asked false, so that the
  // next full round tries again.
  EXPECT_EQ(world.request_of(kept), (AddonRequest{kept, false}));
  EXPECT_EQ(world.request_of(asked), (AddonRequest{asked, true}));
  EXPECT_EQ(world.installed(kept), "2.0.2");
  // One download for each of the two folders, because an archive that fails its checksum is not
  // kept for the next folder.
  EXPECT_EQ(archives("2.0.3"), 2u);  // nothing verified, nothing kept

  publish("2.0.3");
  full_check(*world.watcher);
  // The retry request does not turn this into an install the player asked for: the notice is that
  // of an ordinary update.
  EXPECT_EQ(world.notice(kept), updated("2.0.3"));
  EXPECT_EQ(world.notice(asked), Notice::of(NoticeKind::Installed, "2.0.3"));
  EXPECT_EQ(world.request_of(kept), std::nullopt);
  EXPECT_EQ(world.request_of(asked), std::nullopt);
  // Two failed downloads and one good one, 2 + 1 = 3: the verified archive is kept and serves both
  // folders.
  EXPECT_EQ(archives("2.0.3"), 3u);
  EXPECT_TRUE(
      log.contains(Level::Info, kLogTarget, "Tessary Keepmark 2.0.3 is installed in a Sempral folder"));
}

// A release packaged with "v2.0.3" in its .toc for the tag "2.0.3" is
// installed once; the text it reads as then stands for the tag until the
// channel moves on.
TEST_F(FullCheckTest, AReleaseThatReadsAsAnotherVersionIsInstalledOnce) {
  list(kReleases);
  publish_reading("2.0.3", "v2.0.3");
  const fs::path a = world.game("A");
  world.make_game(a, "2.0.2");
  world.settings({a}, {a});
  const std::string warning = "Tessary Keepmark 2.0.3 reads as version v2.0.3 once installed";
  // Counts entries whose whole text matches, so a repeated install or warning shows as 2 where a
  // plain search would not notice it.
  auto count = [&](Level level, std::string_view text) {
    std::size_t n = 0;
    for (const auto& entry : log.entries()) n += entry.level == level && entry.message == text;
    return n;
  };

  full_check(*world.watcher);
  // The second check is the point of the test: the folder reads v2.0.3, which differs from the tag
  // 2.0.3, and a bare comparison would install it again at every check.
  full_check(*world.watcher);
  EXPECT_EQ(world.installed(a), "v2.0.3");
  // The notice names the tag, not the text the .toc reads as.
  EXPECT_EQ(world.notice(a), updated("2.0.3"));
  EXPECT_EQ(count(Level::Info, "Tessary Keepmark 2.0.3 is installed in a Sempral folder"), 1u);
  EXPECT_EQ(count(Level::Warn, warning), 1u);

  // Asked again: still nothing to do.
  world.request(a, true);
  full_check(*world.watcher);
  EXPECT_EQ(count(Level::Info, "Tessary Keepmark 2.0.3 is installed in a Sempral folder"), 1u);
  // The request ends although nothing was installed, so the folder does not go on showing as
  // waiting.
  EXPECT_EQ(world.request_of(a), std::nullopt);

  // A new release on the channel is installed as usual.
  list({{"2.0.4", false}, {"2.0.3", false}});
  // Now the channel is at 2.0.4, which v2.0.3 does not stand for, so the folder is updated. This
  // .toc matches its tag, and the earlier warning still stands at one.
  publish("2.0.4");
  full_check(*world.watcher);
  EXPECT_EQ(world.installed(a), "2.0.4");
  EXPECT_EQ(count(Level::Warn, warning), 1u);
}

// An offer stands while the update is due and goes once the folder reached
// the version by other means.
TEST_F(FullCheckTest, AnOfferIsMadeAndLaterCleared) {
  list(kReleases);
  const fs::path a = world.game("A");
  world.make_game(a, "2.0.2");
  world.settings({a}, {a}, "stable", true);
  full_check(*world.watcher);
  EXPECT_EQ(world.notice(a), Notice::of(NoticeKind::Offered, "2.0.3"));
  // Stands for the player or another tool bringing the folder to 2.0.3 outside the check.
  tessary::test::write_tree(world.addons(a), fixture::release_tree("2.0.3"));
  full_check(*world.watcher);
  EXPECT_EQ(world.notice(a), std::nullopt);
  // Neither making the offer nor clearing it downloads the archive.
  EXPECT_EQ(archives("2.0.3"), 0u);
}

// The player keeps the addon with the other tool while its install runs:
// the install's result is dropped.
TEST(FullCheckStateTest, ARequestRemovedMidCheckDropsTheResult) {
  World world;
  world.downloads->put(std::string(kReleasesListPath), fixture::releases_json({{"2.0.3", false}}));
  world.downloads->put(fixture::release_objects("2.0.3", fixture::release_tree("2.0.3")));
  const fs::path a = world.game("A");
  world.make_game(a, "1.0");
  // The folder is chosen but not kept, so only the request gets the addon installed.
  world.settings({a}, {});
  world.request(a, true);
  world.watcher->lock()->remembered_holders[game::path_key(a)] = true;
  // An older notice that the hook clears along with the request. Finding none at the end shows
  // that the check wrote no new one afterwards.
  world.watcher->lock()->notices[game::path_key(a)] = Notice::of(NoticeKind::TakeOverFailed, "1.0");
  world.downloads->during([&](std::string_view path) {
    // Only the archive's fetch triggers the change. By then the check has decided to install but
    // has no result yet; the fetches of the list and the checksums pass untouched.
    if (path.ends_with(".zip")) {
      // Taking the state's lock inside a fetch relies on the check not holding it while it
      // downloads.
      auto state = world.watcher->lock();
      state->install_requests.clear();
      state->remembered_holders.clear();
      state->notices.clear();
    }
  });
  full_check(*world.watcher);
  // The files are still installed; what is dropped is the record of it, so neither a notice nor a
  // request comes back.
  EXPECT_EQ(world.installed(a), "2.0.3");
  EXPECT_EQ(world.notice(a), std::nullopt);
  EXPECT_EQ(world.request_of(a), std::nullopt);
}

// Install was pressed, then the folder went away: the request ends and the
// folder shows as gone, not as installing.
TEST(FullCheckStateTest, ARequestForAFolderThatIsGoneEnds) {
  World world;
  world.downloads->put(std::string(kReleasesListPath), fixture::releases_json({{"2.0.3", false}}));
  // The release is there to be installed, so the request ends because the folder is missing and
  // not because a download failed.
  world.downloads->put(fixture::release_objects("2.0.3", fixture::release_tree("2.0.3")));
  const fs::path a = world.game("A");
  world.make_game(a, "1.0");
  world.settings({a}, {});
  world.request(a, true);
  // Removed after the request was queued and while the settings still list it as chosen, which is
  // why it still has a view below.
  fs::remove_all(a);
  full_check(*world.watcher);
  EXPECT_EQ(world.request_of(a), std::nullopt);
  const std::vector<AddonFolderView> views = folder_views(*world.watcher);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_FALSE(views[0].busy);
  EXPECT_TRUE(views[0].gone);
  // The check must not create the missing game folder again by installing into it.
  EXPECT_FALSE(fs::exists(a));
}

}  // namespace
}  // namespace tessary::addon
