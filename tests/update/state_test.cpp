// Self-update's rounds, step by step with made-up instants, over a scripted
// updater and host; the markers and the settings file are real files.
#include "update/state.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/log.h"
#include "update/update_fixture.h"

namespace tessary::settings::update::test {
namespace {

using tessary::test::FsCall;
using tessary::test::FsOp;
using tessary::test::read_file;
using tessary::test::write_file;
using Level = log::Level;

// Plays self-update rounds one at a time on the test's own thread. A test builds the state with
// make(), scripts what the updater and host will answer, runs a round with look() at an instant of
// its choice, and then checks the view, the next wait, the updater's call counts, the markers and
// the log. The state remembers its last look and its offer between rounds, so the order of
// instants matters, and look_now() is needed to check again within the hour. Whether the window is
// shown must be set before make_ready(), because the round in there may already install.
UpdateView shows(std::string_view version, std::string_view stage, bool failed = false, bool asked = false) {
  return UpdateView{UpdateView::Update{std::string(version), std::string(stage)}, failed, asked};
}

// The default view: no update, no failure, nothing asked. It also stands for an automatic download
// that is still under way.
const UpdateView kNothing{};

class UpdateStateTest : public ::testing::Test, public UpdateFixture {
 protected:
  log::Capture log;
};

TEST_F(UpdateStateTest, TheFirstRoundLooksAtOnceAndNothingFoundChangesNothing) {
  make();
  // No look has been made yet, so the first round is due at once instead of an hour after the
  // start.
  EXPECT_EQ(next_wait(*state, kStart), Duration::zero());
  EXPECT_FALSE(look(*state, kStart));
  EXPECT_EQ(updater->checks(), 1);
  EXPECT_EQ(view(*state), kNothing);
  // The hour runs from the look at kStart: 3,600 s less the 10 s gone by leaves 3,590 s. Two hours
  // on, the difference would be negative, and the wait is zero instead.
  EXPECT_EQ(next_wait(*state, kStart + 10s), kLookEvery - 10s);
  EXPECT_EQ(next_wait(*state, kStart + 2h), Duration::zero());
}

TEST_F(UpdateStateTest, ALookIsDueAfterAFullHourOrWhenAsked) {
  struct Row {
    const char* name;
    Duration after;
    bool asked;
    int checks;
  };
  // The limit is inclusive: 3,599,999 ms after the first look is too early, 3,600 s is due. The
  // count includes the first look, so 1 means that the second round did not check.
  const std::vector<Row> rows = {
      {"a millisecond short of the hour", 3'599'999ms, false, 1},
      {"the full hour", 3'600s, false, 2},
      {"long after", 5h, false, 2},
      {"asked a second later", 1s, true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new fixture for each row, since the state keeps the instant of its last look and the
    // updater keeps its count.
    UpdateFixture fixture;
    fixture.make();
    look(*fixture.state, kStart);
    if (row.asked) look_now(*fixture.state);
    look(*fixture.state, kStart + row.after);
    EXPECT_EQ(fixture.updater->checks(), row.checks);
  }
  UpdateFixture fixture;
  fixture.make();
  look(*fixture.state, kStart);
  EXPECT_EQ(next_wait(*fixture.state, kStart + 3'599'999ms), 1ms);
}

// What a check's answer makes of the offer, from three stages and both
// settings of automatic updates. The window is on screen, so nothing is
// installed by itself on the way.
TEST_F(UpdateStateTest, ACheckReplacesKeepsOrClearsTheOffer) {
  // Where the offer stands before the check under test. FailedAsked is an offer whose download was
  // requested through request_download() and then failed.
  enum class From { Offered, FailedAsked, Ready };
  struct Row {
    const char* name;
    From from;
    std::optional<std::string> found;
    bool automatic;
    UpdateView expected;
    int downloads;  // in all, the arrival's included
  };
  const std::string v(kVersion);
  const std::string w(kOther);
  // The same version found again keeps its stage and its failure, and a ready one is not
  // downloaded twice. Another version starts afresh as "offered" with the failure cleared, and
  // finding none removes even a ready one. With automatic updates on, whatever is not ready is
  // downloaded in the same round: a failed 1.2.0 has one download behind it, the round adds
  // another, so 2 in all and "ready".
  const std::vector<Row> rows = {
      {"ready, the same found", From::Ready, v, false, shows(v, "ready"), 1},
      {"ready, the same found, automatic", From::Ready, v, true, shows(v, "ready"), 1},
      {"ready, another found", From::Ready, w, false, shows(w, "offered"), 1},
      {"ready, another found, automatic", From::Ready, w, true, shows(w, "ready"), 2},
      {"ready, none found", From::Ready, std::nullopt, true, kNothing, 1},
      {"offered, none found", From::Offered, std::nullopt, false, kNothing, 0},
      {"failed, the same found", From::FailedAsked, v, false, shows(v, "offered", true, true), 1},
      {"failed, another found", From::FailedAsked, w, false, shows(w, "offered"), 1},
      {"failed, the same found, automatic", From::FailedAsked, v, true, shows(v, "ready"), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.make();
    // Set before make_ready(), whose own round would otherwise install the version at once and
    // spoil the check that nothing was installed.
    f.host->shown = true;
    if (row.from == From::Ready) {
      f.make_ready(v);
    } else {
      // Automatic updates must be off here, or this look would download the version itself and the
      // row would not start from "offered".
      f.set_automatic_in_file(false);
      f.updater->finds(v);
      look(*f.state, kStart);
      if (row.from == From::FailedAsked) {
        request_download(*f.state);
        f.updater->download_answers(fail(std::string("cut short")));
        look(*f.state, kStart + 1s);
        // Back to success, so that the automatic row's second download can come through; the
        // scripted answer stays until it is replaced.
        f.updater->download_answers(ok_unit);
      }
    }
    f.host->shown = true;
    f.set_automatic_in_file(row.automatic);
    f.updater->finds(row.found);
    // Only 10 s have passed, so without this the round would not check at all and the found
    // version would go unnoticed.
    look_now(*f.state);
    look(*f.state, kStart + 10s);
    EXPECT_EQ(view(*f.state), row.expected);
    EXPECT_EQ(f.updater->downloads(), row.downloads);
    EXPECT_TRUE(f.updater->installs().empty());
  }
}

TEST_F(UpdateStateTest, AFailedCheckLeavesTheOfferAndWaitsForTheNextLook) {
  make();
  host->shown = true;
  make_ready(kVersion);
  updater->check_fails("the downloads base answered 503");
  look_now(*state);
  // False because the view is the same before and after: a failed check is logged but sets no
  // failure in the view, unlike a failed download.
  EXPECT_FALSE(look(*state, kStart + 1s));
  EXPECT_EQ(view(*state), shows(kVersion, "ready"));
  EXPECT_TRUE(log.contains(Level::Info, kLogTarget,
                           "Tessary could not look for its own update: the downloads base answered 503"));
  EXPECT_EQ(updater->downloads(), 1);
}

// The screens hear of a round only when what they show changed.
TEST_F(UpdateStateTest, ARoundAnswersWhetherTheViewChanged) {
  make();
  set_automatic_in_file(false);
  EXPECT_FALSE(look(*state, kStart));
  updater->finds(std::string(kVersion));
  look_now(*state);
  EXPECT_TRUE(look(*state, kStart + 1s));
  // Without asking, a round one second later would skip the check, and its false would say nothing
  // about finding the same version twice.
  look_now(*state);
  EXPECT_FALSE(look(*state, kStart + 2s));
  updater->check_fails("offline");
  look_now(*state);
  EXPECT_FALSE(look(*state, kStart + 3s));
  updater->finds(std::nullopt);
  look_now(*state);
  EXPECT_TRUE(look(*state, kStart + 4s));
}

TEST_F(UpdateStateTest, ThePlayersUpdateDownloadsAtTheNextRoundAndAFailureIsShownAsAsked) {
  make();
  // This also keeps the ready version at the end from installing by itself, as the fixture's
  // window is not on screen.
  set_automatic_in_file(false);
  updater->finds(std::string(kVersion));
  look(*state, kStart);
  ASSERT_EQ(view(*state), shows(kVersion, "offered"));

  // Only marks the download as wanted: the stage changes at once, but the updater is not called
  // until the next look(), which is why its answer can still be scripted below.
  request_download(*state);
  EXPECT_EQ(view(*state), shows(kVersion, "downloading"));
  EXPECT_EQ(next_wait(*state, kStart + 1s), Duration::zero());
  updater->download_answers(fail(std::string("the connection was cut")));
  EXPECT_TRUE(look(*state, kStart + 1s));
  EXPECT_EQ(updater->checks(), 1);  // the download needs no look
  EXPECT_EQ(view(*state), shows(kVersion, "offered", true, true));
  EXPECT_TRUE(
      log.contains(Level::Warn, kLogTarget, "Tessary 1.2.0 could not be downloaded: the connection was cut"));

  // Again, and this time it comes through; "asked" is not shown without a failure.
  request_download(*state);
  EXPECT_EQ(view(*state), shows(kVersion, "downloading"));
  updater->download_answers(ok_unit);
  look(*state, kStart + 2s);
  EXPECT_EQ(view(*state), shows(kVersion, "ready"));
  // The field stays set after the success; view() hides it because there is no failure to show it
  // with.
  EXPECT_TRUE(state->snapshot().asked);
  EXPECT_TRUE(log.contains(Level::Info, kLogTarget, "downloading Tessary 1.2.0"));
  EXPECT_TRUE(log.contains(Level::Info, kLogTarget, "Tessary 1.2.0 is ready, applied on restart"));
}

TEST_F(UpdateStateTest, AnUpdateAskedWithNothingOfferedChangesNothing) {
  make();
  look(*state, kStart);
  request_download(*state);
  // A request left standing here would start a download as soon as something was offered, and
  // would make the next wait zero instead of the full hour.
  const UpdateState::Fields fields = state->snapshot();
  EXPECT_FALSE(fields.download_wanted);
  EXPECT_FALSE(fields.asked);
  EXPECT_EQ(fields.offer, UpdateOffer{});
  EXPECT_EQ(next_wait(*state, kStart), kLookEvery);
}

// A download the thread began by itself is not shown until it is ready; the
// player turning automatic updates off shows it at once.
TEST_F(UpdateStateTest, TurningAutomaticUpdatesOffShowsADownloadTheThreadBegan) {
  make();
  host->shown = true;
  updater->finds(std::string(kVersion));
  std::optional<UpdateView> before_turning;
  std::optional<UpdateView> after_turning;
  std::optional<Status<std::string>> turned;
  // The hook runs inside look(), on this same thread, in the middle of the download. view() and
  // set_automatic() can be called from it because the round holds no lock of the state while the
  // updater works.
  updater->on_download([&] {
    before_turning = view(*state);
    turned = set_automatic(*state, false);
    after_turning = view(*state);
  });
  look(*state, kStart);
  // The outer optional tells that the hook ran, the inner status that the choice was kept.
  ASSERT_TRUE(turned && *turned);
  EXPECT_EQ(before_turning, kNothing);
  EXPECT_EQ(after_turning, shows(kVersion, "downloading"));
  // Turning automatic updates off does not cancel the download under way; it ends as a ready
  // version.
  EXPECT_EQ(view(*state), shows(kVersion, "ready"));
  EXPECT_EQ(read_file(settings_file).find("\"updateAutomatically\": false") != std::string::npos, true);
  // set_automatic() asked for a look while the round was running, and the end of that round must
  // not wipe the request out.
  EXPECT_TRUE(state->snapshot().look_now);
}

TEST_F(UpdateStateTest, AChoiceThatCannotBeKeptChangesNothing) {
  make();
  // The new settings reach their final name by a rename, so a failing one must leave no settings
  // file behind, and the state must not ask for a look on the strength of a choice that was not
  // kept.
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Rename) return EIO;
    return std::nullopt;
  });
  Status<std::string> kept = set_automatic(*state, false);
  ASSERT_FALSE(kept);
  EXPECT_FALSE(kept.error().empty());
  EXPECT_FALSE(state->snapshot().look_now);
  EXPECT_FALSE(fs::exists(settings_file));
}

// With automatic updates on, a ready version waits while the window is on
// screen, is tried every 30 s and installs within 30 s of the window going,
// holding the work gate, with the marker written first.
TEST_F(UpdateStateTest, AnInstallByItselfWaitsForTheWindowToGo) {
  make();
  host->shown = true;
  // make_ready() removes the settings file again, as there was none before, so automatic updates
  // stay on for the rounds below.
  make_ready(kVersion);  // its round tried at once, under the window
  EXPECT_EQ(host->window_questions, 1);
  EXPECT_TRUE(updater->installs().empty());
  EXPECT_EQ(next_wait(*state, kStart), kSilentRetry);
  // The window was asked about at kStart and is asked again 30 s later: at 29,999 ms the count
  // stays 1, at 30 s it becomes 2.
  look(*state, kStart + 29'999ms);
  EXPECT_EQ(host->window_questions, 1);  // not yet due
  look(*state, kStart + 30s);
  EXPECT_EQ(host->window_questions, 2);
  EXPECT_TRUE(updater->installs().empty());

  host->shown = false;
  std::optional<platform::work::WorkGate::State> gate_during;
  std::optional<std::string> marker_during;
  std::optional<std::string> installed_during;
  // What matters is the state of things during the install, as all of it is undone once the
  // install fails; hence the copies taken inside the hook.
  updater->on_install([&](InstallMode) {
    gate_during = host->gate.state();
    marker_during = read_file(silent_marker);
    installed_during = state->snapshot().installed_by_itself;
  });
  // The scripted updater cannot start a new version, so each install fails after its hook has run,
  // and this round shows both the attempt and the clean-up.
  look(*state, kStart + 60s);
  EXPECT_EQ(updater->installs(), std::vector<InstallMode>{InstallMode::Silent});
  EXPECT_EQ(gate_during, (platform::work::WorkGate::State{0, true}));
  EXPECT_EQ(marker_during, std::string(kVersion));
  EXPECT_EQ(installed_during, std::string(kVersion));
  EXPECT_TRUE(log.contains(Level::Info, kLogTarget,
                           "installing Tessary 1.2.0 by itself: its window is not on screen, no World of "
                           "Warcraft runs and no work is under way"));

  // It failed: the marker and the hold are gone, and nothing is tried again
  // before the next due look.
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget,
                           "Tessary 1.2.0 could not be installed by itself, tried again after the next look: "
                           "the new version could not be started: no launcher"));
  EXPECT_FALSE(fs::exists(silent_marker));
  EXPECT_EQ(host->gate.state(), (platform::work::WorkGate::State{0, false}));
  EXPECT_FALSE(state->snapshot().installed_by_itself);
  // No delay at all means that no install by itself is planned. The next wait is then set by the
  // look alone: 3,600 s less 200 s.
  EXPECT_EQ(silent_install_delay(*state, kStart + 200s), std::nullopt);
  look(*state, kStart + 200s);
  EXPECT_EQ(updater->installs().size(), 1u);
  EXPECT_EQ(next_wait(*state, kStart + 200s), kLookEvery - 200s);

  updater->finds(std::string(kVersion));
  // The hourly look finds the same version, which keeps it ready without a new download and allows
  // one more attempt in the same round.
  look(*state, kStart + kLookEvery);
  EXPECT_EQ(updater->installs().size(), 2u);
  EXPECT_EQ(view(*state), shows(kVersion, "ready"));
}

TEST_F(UpdateStateTest, NoInstallByItselfBesideAGameARoundOrAWindowThatCameBack) {
  struct Row {
    const char* name;
    bool wow_running;
    bool round_active;
    std::deque<bool> window;
  };
  // The window list holds the answers in the order they are asked for. In the last row the first
  // "not shown" lets the round take the hold, and the second question, asked under the hold, finds
  // the window back, so the hold is given up.
  const std::vector<Row> rows = {
      {"a game runs", true, false, {false}},
      {"a round holds the gate", false, true, {false}},
      {"the window came back while the hold was granted", false, false, {false, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    f.make();
    f.host->shown = true;
    f.make_ready(kVersion);
    f.host->shown = false;
    f.host->wow_running = row.wow_running;
    f.host->shown_answers = row.window;
    // Declared after the fixture so that it is destroyed first, while the gate it has entered
    // still exists.
    std::optional<platform::work::RoundGuard> round;
    if (row.round_active) round.emplace(f.host->gate.enter());
    look(*f.state, kStart + kSilentRetry);
    EXPECT_TRUE(f.updater->installs().empty());
    EXPECT_FALSE(f.host->gate.state().held);
    EXPECT_FALSE(fs::exists(f.silent_marker));
    EXPECT_TRUE(f.host->shown_answers.empty());  // every question was asked
    // An attempt that was held back is tried again after 30 s, whereas an install that failed
    // waits for the next look.
    EXPECT_EQ(next_wait(*f.state, kStart + kSilentRetry), kSilentRetry);
  }
}

TEST_F(UpdateStateTest, AutomaticUpdatesOffNeverInstallByThemselves) {
  make();
  host->shown = true;
  make_ready(kVersion);
  host->shown = false;
  // Turned off only once the version is ready: the choice is read again at the round, so the
  // earlier download gives no right to install. No retry is planned either, which leaves 3,600 s
  // less 30 s.
  set_automatic_in_file(false);
  look(*state, kStart + kSilentRetry);
  EXPECT_TRUE(updater->installs().empty());
  EXPECT_EQ(next_wait(*state, kStart + kSilentRetry), kLookEvery - kSilentRetry);
}

TEST_F(UpdateStateTest, TheMarkerNamesTheVersionLastInstalledByItself) {
  struct Row {
    const char* name;
    std::optional<std::string> marker;
    std::optional<std::string> read;
    bool installs;
  };
  // The marker is trimmed before it is compared, so " 1.2.0\n" names the ready 1.2.0 and blocks
  // the install. The byte 0xff is read as the replacement character, EF BF BD in UTF-8, so that
  // text equals no ready version and blocks nothing.
  const std::vector<Row> rows = {
      {"no marker", std::nullopt, std::nullopt, true},
      {"the ready version", " 1.2.0\n", "1.2.0", false},
      {"another version", "1.1.0", "1.1.0", true},
      {"bytes that are no UTF-8", "1.2.0\xff", "1.2.0\xef\xbf\xbd", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateFixture f;
    // Before make(), which reads the marker once into the state; a file written later would not be
    // noticed.
    if (row.marker) write_file(f.silent_marker, *row.marker);
    f.make();
    EXPECT_EQ(f.state->snapshot().installed_by_itself, row.read);
    f.host->shown = true;
    f.make_ready(kVersion);
    f.host->shown = false;
    look(*f.state, kStart + kSilentRetry);
    EXPECT_EQ(!f.updater->installs().empty(), row.installs);
    if (!row.installs) {
      EXPECT_EQ(silent_install_delay(*f.state, kStart + kSilentRetry), std::nullopt);
      EXPECT_EQ(read_file(f.silent_marker), *row.marker);  // never removed but by a failed install
    }
  }
}

TEST_F(UpdateStateTest, AMarkerThatCannotBeWrittenDoesNotStopTheInstall) {
  make();
  host->shown = true;
  make_ready(kVersion);
  host->shown = false;
  // Searching within the name, instead of comparing all of it, also catches a temporary file whose
  // name contains the marker's.
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Open &&
        call.path.filename().string().find("silently-installed") != std::string::npos)
      return ENOSPC;
    return std::nullopt;
  });
  look(*state, kStart + kSilentRetry);
  EXPECT_EQ(updater->installs(), std::vector<InstallMode>{InstallMode::Silent});
  EXPECT_TRUE(
      log.contains(Level::Warn, kLogTarget, "Tessary 1.2.0 could not be kept as installed by itself: "));
}

TEST_F(UpdateStateTest, ARestartNeedsAReadyVersionAndLeavesTheWindowMarkerOnlyWhileItInstalls) {
  make();
  // Refused before anything is touched: neither the marker nor the updater sees a restart with no
  // version ready.
  Status<std::string> nothing = restart_to_update(*state);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), kNothingReady);
  EXPECT_FALSE(fs::exists(open_marker));
  EXPECT_TRUE(updater->installs().empty());

  host->shown = true;
  make_ready(kVersion);
  bool marker_during = false;
  // The marker has to exist before the installer takes over, as the program started afterwards
  // learns from it to open its window.
  updater->on_install([&](InstallMode) { marker_during = fs::exists(open_marker); });
  Status<std::string> failed = restart_to_update(*state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the new version could not be started: no launcher");
  EXPECT_EQ(updater->installs(), std::vector<InstallMode>{InstallMode::WithRestart});
  EXPECT_TRUE(marker_during);
  // Left behind after a failure, it would open the window at some later start that had nothing to
  // do with an update.
  EXPECT_FALSE(fs::exists(open_marker));
  EXPECT_TRUE(
      log.contains(Level::Warn, kLogTarget,
                   "the update could not be installed: the new version could not be started: no launcher"));
  // A failed restart keeps the download, so the player can try again without fetching it anew.
  EXPECT_EQ(view(*state), shows(kVersion, "ready"));
}

TEST_F(UpdateStateTest, ARestartWhoseMarkerCannotBeWrittenStillInstalls) {
  make();
  host->shown = true;
  make_ready(kVersion);
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Open && call.path.filename().string().find("open-after-update") != std::string::npos)
      return ENOSPC;
    return std::nullopt;
  });
  // The refusal comes from the scripted updater, which fails every install, and not from the
  // marker: that costs only a warning.
  ASSERT_FALSE(restart_to_update(*state));
  EXPECT_EQ(updater->installs(), std::vector<InstallMode>{InstallMode::WithRestart});
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget, "Tessary may restart without its window: "));
}

TEST_F(UpdateStateTest, QuitInstallsOnlyAReadyVersionAndWritesNoMarker) {
  make();
  // With nothing ready, quitting returns without calling the updater.
  install_on_quit(*state);
  EXPECT_TRUE(updater->installs().empty());

  host->shown = true;
  make_ready(kVersion);
  install_on_quit(*state);
  EXPECT_EQ(updater->installs(), std::vector<InstallMode>{InstallMode::Passive});
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget,
                           "the update could not be installed as Tessary quit: the new version could not be "
                           "started: no launcher"));
  EXPECT_FALSE(fs::exists(open_marker));
  EXPECT_FALSE(fs::exists(silent_marker));
}

TEST_F(UpdateStateTest, TheWindowMarkerIsTakenOnce) {
  platform::disk::Disk& files_disk = *disk;
  EXPECT_FALSE(take_open_after_update(files_disk, dir.path()));

  // An empty file is enough, since only its presence counts. Taking it removes it, so the same
  // marker answers true once and false after that.
  write_file(open_marker, "");
  EXPECT_TRUE(take_open_after_update(files_disk, dir.path()));
  EXPECT_FALSE(fs::exists(open_marker));
  EXPECT_FALSE(take_open_after_update(files_disk, dir.path()));

  // One that cannot be removed still opens the window, and the next start
  // sees it again.
  write_file(open_marker, "");
  // When the removal fails the answer is still true, so an update is not followed by a hidden
  // window; the price is that the window opens at the next start as well.
  files.set_fault([](const FsCall& call) -> std::optional<int> {
    if (call.op == FsOp::Unlink) return EBUSY;
    return std::nullopt;
  });
  EXPECT_TRUE(take_open_after_update(files_disk, dir.path()));
  EXPECT_TRUE(fs::exists(open_marker));
  EXPECT_TRUE(log.contains(Level::Warn, kLogTarget, "open-after-update could not be removed: "));
}

TEST_F(UpdateStateTest, AnUnreadableSettingsFileCountsAsAutomaticUpdatesOn) {
  make();
  write_file(settings_file, "{not json");
  // Text that cannot be parsed falls back to on. Once the file is valid again its value counts,
  // with no new make(), because each call reads it.
  EXPECT_TRUE(update_automatically(*state));
  set_automatic_in_file(false);
  EXPECT_FALSE(update_automatically(*state));
}

TEST_F(UpdateStateTest, TheViewAsTheScreensReadIt) {
  // The text is compared as a whole, so the order of the keys counts, and a view without an update
  // must still carry the key with null.
  const std::vector<std::pair<UpdateView, std::string>> rows = {
      {kNothing, R"({"update":null,"failed":false,"asked":false})"},
      {shows("1.2.0", "offered", true, true),
       R"({"update":{"version":"1.2.0","stage":"offered"},"failed":true,"asked":true})"},
      {shows("1.2.0", "ready"),
       R"({"update":{"version":"1.2.0","stage":"ready"},"failed":false,"asked":false})"},
  };
  for (const auto& [shown, text] : rows) EXPECT_EQ(nlohmann::ordered_json(shown).dump(), text);
}

}  // namespace
}  // namespace tessary::settings::update::test
