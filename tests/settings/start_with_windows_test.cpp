/*
 * Checks that the stored start-with-Windows setting and the autostart entry stay in step, both at
 * program start and when a choice is made. The first tests run against an in-memory FakeRunValue
 * that records its calls; the fixture tests use real files in a temporary directory, through a
 * disk whose renames can be made to fail. A choice stores the setting first, then brings the entry
 * in line, and puts the setting back if the entry fails. The tests break each of these steps in
 * turn and check the answer, the log and what is left on disk.
 */
#include "settings/start_with_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "settings/changes.h"
#include "settings/test_records.h"
#include "support/disk_faults.h"
#include "support/log_print.h"
#include "support/temp_dir.h"

namespace tessary::settings {
namespace {

namespace fs = std::filesystem;
using platform::autostart::wanted_text;
using platform::disk::SystemDisk;
using test::FaultyFileSystem;
using test::FsCall;
using test::FsOp;
using test::ManualClock;
using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const fs::path kProgram = "/opt/Tessary/tessary";

// A run value in memory; each operation can be made to fail.
class FakeRunValue final : public RunValue {
 public:
  // The call is recorded before the fault is looked at, so a refused attempt shows up in calls
  // too. An empty optional means there is no entry, which is not an error.
  IoResult<std::optional<std::string>> read() override {
    calls.push_back("read");
    if (read_fault) return fail(*read_fault);
    return value;
  }
  IoStatus write(std::string_view line) override {
    calls.push_back("write");
    // Runs before the fault is checked, so a test can act at the halfway point of a choice: the
    // setting is already stored, the entry not yet written.
    if (on_write) on_write();
    if (write_fault) return fail(*write_fault);
    // Copied because the view need not outlive the call.
    value = std::string(line);
    return ok_unit;
  }
  // A refused removal leaves the value as it was.
  IoStatus remove() override {
    calls.push_back("remove");
    if (remove_fault) return fail(*remove_fault);
    value.reset();
    return ok_unit;
  }

  std::optional<std::string> value;
  // A fault stays set and fails every later call of its operation, until a test resets it.
  std::optional<IoError> read_fault, write_fault, remove_fault;
  std::function<void()> on_write;
  std::vector<std::string> calls;
};

const IoError kRefused{IoErrorKind::PermissionDenied, "the entry is refused", {}};

TEST(SetRunValueTest, TheValueIsBroughtInLineWithTheSettingAndTouchedOnlyWhenItDiffers) {
  const std::string wanted = wanted_text(kProgram);
  struct Case {
    const char* name;
    bool on;
    std::optional<std::string> before;
    // The exact sequence expected: a lone "read" proves that nothing was written or removed.
    std::vector<std::string> calls;
    std::optional<std::string> after;
  };
  // The comparison is exact. For example, /opt/Tessary/tessary --autostart without quotes names
  // the right program but differs from the wanted text, so the calls are read, write and the value
  // ends as the wanted text. When off, whatever is present is removed, even text that is not ours.
  const Case cases[] = {
      {"on, none", true, std::nullopt, {"read", "write"}, wanted},
      {"on, exactly the wanted text", true, wanted, {"read"}, wanted},
      {"on, other letter case", true, "\"/opt/tessary/tessary\" --autostart", {"read", "write"}, wanted},
      {"on, without the quotes", true, "/opt/Tessary/tessary --autostart", {"read", "write"}, wanted},
      {"on, a former path", true, "\"/home/p/old/tessary\" --autostart", {"read", "write"}, wanted},
      {"off, none", false, std::nullopt, {"read"}, std::nullopt},
      {"off, the wanted text", false, wanted, {"read", "remove"}, std::nullopt},
      {"off, anything", false, "something else", {"read", "remove"}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeRunValue run;
    run.value = c.before;
    EXPECT_TRUE(set_run_value(c.on, run, kProgram)) << c.name;
    EXPECT_EQ(run.calls, c.calls) << c.name;
    EXPECT_EQ(run.value, c.after) << c.name;
  }
}

TEST(SetRunValueTest, TheFirstFailureIsTheAnswerAndAFailedReadChangesNothing) {
  for (bool on : {true, false}) {
    FakeRunValue run;
    // This differs from the wanted text, so a successful read would lead to a write when on and a
    // removal when off. Seeing only the read therefore shows that the failure stopped both.
    run.value = "\"/old\" --autostart";
    run.read_fault = kRefused;
    IoStatus set = set_run_value(on, run, kProgram);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "the entry is refused");
    EXPECT_THAT(run.calls, ElementsAre("read"));
  }
  FakeRunValue run;
  run.write_fault = kRefused;
  EXPECT_FALSE(set_run_value(true, run, kProgram));
  // The failed write above left no value, and switching off would then have nothing to remove. A
  // value has to be present for the removal, and its fault, to be reached.
  run.value = "x";
  run.remove_fault = kRefused;
  EXPECT_FALSE(set_run_value(false, run, kProgram));
}

TEST(ApplyStartWithWindowsTest, AFailureIsAWarningAndTheStartGoesOn) {
  log::Capture capture;
  FakeRunValue run;
  run.read_fault = kRefused;
  apply_start_with_windows(Settings{}, run, kProgram);
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre("[WARN][tessary_lib::settings] starting with Windows could not be updated: the entry is "
                  "refused"));
}

// The settings file and the autostart entry of one user, on a Disk whose
// faults a test chooses.
class StartWithWindowsFiles : public ::testing::Test {
 protected:
  // A failed ASSERT in here returns from this helper only; the calling test goes on.
  void set_stored(bool on) {
    ASSERT_TRUE(change(disk, settings_file, [on](Settings& s) { s.start_with_windows = on; }));
  }
  // A missing or unreadable file reads as the default, which is on, so true alone does not prove
  // that something was stored.
  bool stored() { return load(disk, settings_file).start_with_windows; }
  // Every write of that file fails.
  void refuse_writes_of(const fs::path& file) {
    // A whole-file write ends by renaming the new file onto its target, so failing that rename
    // leaves the old content in place. The path is captured by value because the fault outlives
    // this call.
    files.set_fault([file](const FsCall& call) -> std::optional<int> {
      if (call.op == FsOp::Rename && call.to == file) return EIO;
      return std::nullopt;
    });
  }

  TempDir dir;
  FaultyFileSystem files;
  ManualClock clock;
  // Declaration order matters here: the disk is built from files and clock, and the entry below
  // from the disk and its path.
  SystemDisk disk{files, clock};
  const fs::path settings_file = dir / "data" / "config.json";
  const fs::path autostart_file = dir / "config" / "autostart" / "gg.tessary.desktop.desktop";
  platform::autostart::RunEntry entry{disk, autostart_file};
};

TEST_F(StartWithWindowsFiles, AtTheFirstStartTheDefaultWritesTheEntry) {
  // No settings file exists yet, so load answers the defaults.
  apply_start_with_windows(load(disk, settings_file), entry, kProgram);
  EXPECT_EQ(entry.read().value(), wanted_text(kProgram));

  set_stored(false);
  apply_start_with_windows(load(disk, settings_file), entry, kProgram);
  EXPECT_FALSE(fs::exists(autostart_file));
}

TEST_F(StartWithWindowsFiles, SomethingElseUnderTheNameIsLeftAloneAtStart) {
  log::Capture capture;
  write_file(autostart_file, "not a desktop entry\n");
  apply_start_with_windows(load(disk, settings_file), entry, kProgram);
  EXPECT_EQ(read_file(autostart_file), "not a desktop entry\n");
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "tessary_lib::settings",
                               "starting with Windows could not be updated: gg.tessary.desktop.desktop is no "
                               "desktop entry"));
}

TEST_F(StartWithWindowsFiles, AChoiceIsStoredAndCarriedToTheEntry) {
  // Starting from off makes choosing on a real change; with no file, stored() would be true by
  // default even if nothing had been written.
  set_stored(false);
  ASSERT_TRUE(settings_choose_start_with_windows(disk, settings_file, autostart_file, kProgram, true));
  EXPECT_TRUE(stored());
  EXPECT_EQ(entry.read().value(), wanted_text(kProgram));
  EXPECT_EQ(settings_start_with_windows(disk, settings_file).value(), true);

  ASSERT_TRUE(settings_choose_start_with_windows(disk, settings_file, autostart_file, kProgram, false));
  EXPECT_FALSE(stored());
  EXPECT_FALSE(fs::exists(autostart_file));
  EXPECT_EQ(settings_start_with_windows(disk, settings_file).value(), false);
}

TEST_F(StartWithWindowsFiles, AnEntryThatCannotBeWrittenPutsTheSettingBackAndFailsTheCommand) {
  log::Capture capture;
  set_stored(false);
  // Set after set_stored and for the entry's file alone, so the setting can still be stored and
  // put back.
  refuse_writes_of(autostart_file);

  Status<std::string> chosen =
      settings_choose_start_with_windows(disk, settings_file, autostart_file, kProgram, true);
  ASSERT_FALSE(chosen);
  EXPECT_NE(chosen.error().find("Input/output error"), std::string::npos) << chosen.error();
  EXPECT_FALSE(stored());
  // The setting reads off before and after, so only the count shows that on was really stored in
  // between.
  EXPECT_EQ(test_records::writes_of(files, settings_file), 3u);  // set off, chosen on, put back
  EXPECT_FALSE(fs::exists(autostart_file));
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre("[WARN][tessary_lib::settings] Start Tessary when Windows starts could not be kept: " +
                  chosen.error()));
}

TEST_F(StartWithWindowsFiles, ASettingThatCannotBeStoredLeavesTheEntryUntouched) {
  refuse_writes_of(settings_file);
  FakeRunValue run;
  // The setting is stored before the entry is touched, so this failure ends the choice without
  // even a read of the entry.
  IoStatus chosen = choose_start_with_windows(disk, settings_file, run, kProgram, false);
  ASSERT_FALSE(chosen);
  EXPECT_THAT(run.calls, IsEmpty());
  EXPECT_FALSE(fs::exists(settings_file));
}

TEST_F(StartWithWindowsFiles, ThePutBackKeepsWhatOthersChangedMeanwhile) {
  FakeRunValue run;
  run.write_fault = kRefused;
  // Stands for another change landing while the entry is being written, after the new choice has
  // been stored.
  run.on_write = [this] { ASSERT_TRUE(keep_addon_channel(disk, settings_file, addon::Channel::Beta)); };
  set_stored(false);

  IoStatus chosen = choose_start_with_windows(disk, settings_file, run, kProgram, true);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message, "the entry is refused");
  // The put-back has to edit just its own field in the file as it is now. Restoring a copy taken
  // before the choice would lose the Beta channel.
  Settings now = load(disk, settings_file);
  EXPECT_FALSE(now.start_with_windows);
  EXPECT_EQ(now.addon_channel, addon::Channel::Beta);
}

TEST_F(StartWithWindowsFiles, AFailedPutBackIsAWarningAndTheEntrysFailureIsStillTheAnswer) {
  log::Capture capture;
  FakeRunValue run;
  run.write_fault = kRefused;
  // The fault begins only once the entry is being written, so storing on succeeds and the put-back
  // is the write that fails.
  run.on_write = [this] { refuse_writes_of(settings_file); };
  set_stored(false);

  IoStatus chosen = choose_start_with_windows(disk, settings_file, run, kProgram, true);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message, "the entry is refused");
  EXPECT_TRUE(stored());  // the new choice stays until the next start settles it
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_TRUE(capture.contains(log::Level::Warn, "tessary_lib::settings",
                               "Start Tessary when Windows starts could not be put back: "));
}

TEST_F(StartWithWindowsFiles, SomethingElseUnderTheNameFailsAChoiceWhichIsPutBack) {
  // The header is right but there is no Exec line, so the entry cannot be read. Switching off must
  // then fail and not delete the file.
  write_file(autostart_file, "[Desktop Entry]\nName=Not ours\n");
  set_stored(true);
  Status<std::string> chosen =
      settings_choose_start_with_windows(disk, settings_file, autostart_file, kProgram, false);
  ASSERT_FALSE(chosen);
  EXPECT_NE(chosen.error().find("holds no Exec line"), std::string::npos) << chosen.error();
  EXPECT_TRUE(stored());
  EXPECT_EQ(read_file(autostart_file), "[Desktop Entry]\nName=Not ours\n");
}

TEST_F(StartWithWindowsFiles, TheStoredChoiceReadsAsTheDefaultWhenTheFileCannotBeRead) {
  EXPECT_EQ(settings_start_with_windows(disk, settings_file).value(), true);  // no file
  // Cut off after the value: the false that is already there must not be used.
  write_file(settings_file, "{\"startWithWindows\": false,");
  // Starts after the read with no file, so the count covers the broken file alone.
  log::Capture capture;
  EXPECT_EQ(settings_start_with_windows(disk, settings_file).value(), true);
  EXPECT_EQ(capture.entries().size(), 1u);  // the reader's own warning
}

}  // namespace
}  // namespace tessary::settings
