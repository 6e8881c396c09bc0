/*
 * Tests the small adapters that answer questions about the game and the settings: which folders a
 * game runs from, which folders are chosen, which interface line an addon needs, and whether an
 * inbox refresh reaches anyone. The fixture builds a game folder on the real disk, while the
 * running programs come from a list function that each test supplies, so no game is started. The
 * last test needs no files and checks the hook alone.
 */
#include "lib/services.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "settings/settings.h"
#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace tessary::lib::services {
namespace {

namespace fs = std::filesystem;
using platform::disk::SystemDisk;
using test::TempDir;
using test::write_file;

// The paths are captured by value, so the list can be asked again after the argument is gone and
// answers the same each time.
game::ProcessList programs(std::vector<fs::path> paths) {
  return [paths] { return IoResult<std::vector<fs::path>>(paths); };
}

// Every call fails with EACCES, standing for a machine whose programs cannot be read.
game::ProcessList unlistable() {
  return [] { return IoResult<std::vector<fs::path>>(fail(IoError::from_errno(EACCES))); };
}

// The paths are initialised from dir in declaration order, so dir must stay the first member.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::make_typical_wow_folder(wow); }

  TempDir dir;
  const fs::path wow = dir / "World of Warcraft";
  const fs::path settings_file = dir / "config.json";
  std::shared_ptr<SystemDisk> disk = std::make_shared<SystemDisk>();
};

TEST_F(ServicesTest, RunningGamesAnswerTheFoldersAGameRunsFrom) {
  RunningGames running(programs({wow / "_classic_" / "WowClassic.exe", "/usr/bin/bash"}), disk);
  // Only the folder that holds the program is answered: its parent, wow, is asked about too and
  // left out.
  EXPECT_EQ(running.running_wow_folders({wow / "_retail_", wow / "_classic_", wow}),
            std::vector<fs::path>{wow / "_classic_"});
  EXPECT_TRUE(running.is_wow_running());
  EXPECT_FALSE(RunningGames(programs({"/usr/bin/bash"}), disk).is_wow_running());
}

TEST_F(ServicesTest, ProgramsThatCannotBeListedCountAsRunningOnlyForTheWholeMachine) {
  log::Capture log;
  RunningGames running(unlistable(), disk);
  EXPECT_TRUE(running.running_wow_folders({wow / "_retail_"}).empty());
  // The same failed list gives opposite answers: no folder is named as running, but the whole
  // machine counts as running the game.
  EXPECT_TRUE(running.is_wow_running());
  EXPECT_TRUE(
      log.contains(log::Level::Warn, "tessary_lib::game", "the running programs could not be listed: "));
  EXPECT_FALSE(GameProbe(unlistable(), disk).wow_running_in(wow / "_retail_"));
}

// The uploads ask at every pass, from 900 s after the guild's data was
// fetched, whether the game runs from any target folder: one list of the
// programs answers all of them, in their order.
TEST_F(ServicesTest, TheGameProbeAnswersSeveralFoldersFromOneListOfThePrograms) {
  struct Case {
    const char* name;
    std::vector<fs::path> programs;
    bool running;
  };
  const std::vector<Case> cases = {
      {"no game", {"/usr/bin/bash"}, false},
      {"the game in the last folder", {"/usr/bin/bash", wow / "_classic_" / "WowClassic.exe"}, true},
      {"the game in the first folder", {wow / "_retail_" / "Wow.exe"}, true},
      {"an .exe beside the folders", {wow / "Launcher.exe"}, false},
  };
  std::vector<sync::inbox::TargetFolder> targets(2);
  targets[0].folder = wow / "_retail_";
  targets[1].folder = wow / "_classic_";
  // Ten hours past the clock's zero, so taking off 900 s stays well above it.
  const sync::inbox::Instant now = sync::inbox::Instant() + std::chrono::hours(10);
  sync::inbox::InboxState state;
  state.fetched_at = now - std::chrono::seconds(900);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lists = 0;
    GameProbe probe(
        [&] {
          ++lists;
          return IoResult<std::vector<fs::path>>(c.programs);
        },
        disk);
    // With 900 s gone by in every case, only the running game turns the answer to true;
    // Launcher.exe lies in the parent of both targets and counts for neither.
    EXPECT_EQ(sync::inbox::should_fetch(state, targets, 0, now, false, false, probe), c.running);
    // Still one list when no folder matches and both had to be looked at.
    EXPECT_EQ(lists, 1);
  }
  int lists = 0;
  GameProbe probe(
      [&] {
        ++lists;
        return IoResult<std::vector<fs::path>>(std::vector<fs::path>{});
      },
      disk);
  // With no folders to ask about, the answer is false before the programs are listed at all.
  EXPECT_FALSE(probe.wow_running_in_any({}));
  EXPECT_EQ(lists, 0);
  EXPECT_FALSE(GameProbe(unlistable(), disk).wow_running_in_any({wow / "_retail_", wow / "_classic_"}));
}

TEST_F(ServicesTest, FolderSettingsReadTheChoiceAfreshAndTheFoldersBuild) {
  FolderSettings folders(settings_file, disk);
  EXPECT_TRUE(folders.sempral_folders().empty());
  write_file(settings_file, R"({"sempralFolders": ["/b", "/a"]})");
  // The same object saw no file a moment ago, so the choice is not remembered between calls; the
  // order is the file's, not sorted.
  EXPECT_EQ(folders.sempral_folders(), (std::vector<fs::path>{"/b", "/a"}));

  EXPECT_EQ(folders.folder_build_info(wow / "_retail_"),
            (game::FlavorBuild{"wow", std::string(test::kRetailVersion)}));
  EXPECT_EQ(folders.folder_build_info(wow / "_ptr_"), std::nullopt);  // not the supported build
}

TEST_F(ServicesTest, FolderSettingsAnswerFromSettingsLoadedOnlyFromTheirOwnFile) {
  FolderSettings folders(settings_file, disk);
  write_file(settings_file, R"({"sempralFolders": ["/on-disk"]})");
  settings::Settings loaded;
  loaded.sempral_folders = std::vector<fs::path>{"/loaded"};
  EXPECT_EQ(folders.sempral_folders_from(settings_file, loaded), std::vector<fs::path>{"/loaded"});
  // Loaded from some other file: the choice is read afresh from its own.
  EXPECT_EQ(folders.sempral_folders_from(dir / "other.json", loaded), std::vector<fs::path>{"/on-disk"});
  // Settings from its own file that hold no choice mean no folders; the "/on-disk" in the file is
  // not used as a fallback.
  EXPECT_TRUE(folders.sempral_folders_from(settings_file, settings::Settings{}).empty());  // unset
}

TEST_F(ServicesTest, GameProbeTellsTheBuildLineAndWhetherTheGameRunsThere) {
  GameProbe probe(programs({wow / "_retail_" / "Wow.exe"}), disk);
  EXPECT_EQ(probe.build_interface_line(wow / "_retail_"), "## Interface: 16100");
  // Unlike folder_build_info, which answers nothing for this folder, the interface line is given
  // for an unsupported build too.
  EXPECT_EQ(probe.build_interface_line(wow / "_ptr_"), "## Interface: 110002");  // supported or not
  EXPECT_EQ(probe.build_interface_line(dir / "nothing"), std::nullopt);
  EXPECT_TRUE(probe.wow_running_in(wow / "_retail_"));
  EXPECT_FALSE(probe.wow_running_in(wow / "_classic_"));
}

TEST_F(ServicesTest, GameProbeAnswersTheAddonsInterfaceLineOrElseTheBuildsOnlyWhenTheAddonIsThere) {
  GameProbe probe(programs({}), disk);
  const fs::path retail = wow / "_retail_";
  const fs::path toc = retail / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc";
  EXPECT_EQ(probe.interface_line(retail), std::nullopt);  // no addon: the data addon is not written
  // A byte order mark, lower-case name, space before the colon and CRLF ending must not hide the
  // line. It comes back as written, trailing spaces included, with just the line ending gone.
  write_file(toc, "\xEF\xBB\xBF## Title: Keepmark\r\n## interface : 110002, 110005  \r\n");
  EXPECT_EQ(probe.interface_line(retail), "## interface : 110002, 110005  ");
  // The addon is there but its file names no interface, so the line is made from the folder's
  // build.
  write_file(toc, "## Version: 2.0.3\n");
  EXPECT_EQ(probe.interface_line(retail), "## Interface: 16100");
  // This folder has the addon but lies outside the game folder that SetUp made, so there is no
  // build to fall back on.
  const fs::path elsewhere = dir / "Other" / "_retail_";
  write_file(elsewhere / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc",
             "## Version: 1\n");
  EXPECT_EQ(probe.interface_line(elsewhere), std::nullopt);  // neither a line nor a build
}

// Nothing is registered until the uploads run: a refresh asks nothing. Once
// registered, every refresh reaches the uploads.
TEST(InboxRefreshHookTest, ARefreshReachesOnlyWhatIsRegistered) {
  InboxRefreshHook hook;
  EXPECT_FALSE(hook.ask());
  hook.refresh_inbox();
  int asked = 0;
  hook.set([&asked] { ++asked; });
  EXPECT_TRUE(hook.ask());
  hook.refresh_inbox();
  // Both ask and refresh_inbox call what is registered, one call each; the refresh before set was
  // dropped, not kept for later.
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace tessary::lib::services
