/*
 * Checks how candidate World of Warcraft folders are gathered and how a folder picked by the
 * player is accepted. Candidates come from the kept folders, then from the product database and
 * the Battle.net config of each Wine prefix, then from the usual folders on its drives, with
 * repeats merged. read_wow_folders then keeps those that really hold the game. The pick tests
 * follow one path: find the World of Warcraft folder, keep it in the settings, then search again
 * with the updated list.
 */
#include "game/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "core/path_key.h"
#include "game/wow_folders.h"
#include "support/game_fixtures.h"
#include "support/proto_writer.h"
#include "support/temp_dir.h"

namespace tessary::game::search_cases {
namespace {

namespace fs = std::filesystem;
namespace wine = platform::wine;
using platform::disk::SystemDisk;
using test::fixture_host;
using test::PrefixFixture;
using test::TempDir;
using test::write_file;

const fs::path kPf86 = "Program Files (x86)";
const fs::path kWow = "World of Warcraft";

// Reduces the folders to their paths in the same order, since the order of the search is part of
// what the tests check.
std::vector<fs::path> paths_of(const std::vector<WowFolder>& folders) {
  std::vector<fs::path> paths;
  for (const WowFolder& folder : folders) paths.push_back(folder.path);
  return paths;
}

class SearchTest : public ::testing::Test {
 protected:
  TempDir dir;
  SystemDisk disk;
};

TEST_F(SearchTest, CandidatesInSearchOrderMergedByFolderKey) {
  PrefixFixture prefix(dir / "bnet");
  const fs::path c = prefix.drive_c();
  const fs::path d = dir / "disk-d";
  fs::create_directories(d);
  prefix.map_drive("d:", d);
  // Of these four, the first is no World of Warcraft product, the second repeats the kept folder
  // and the last lies on a drive that is not mapped, so just the D: path adds a candidate of its
  // own.
  prefix.write_product_db(test::product_db({
      {"bna", "C:\\Program Files (x86)\\Battle.net"},
      {"wow", "C:\\Program Files (x86)\\World of Warcraft"},
      {"wow_classic", "D:\\Games\\WoW"},
      {"wow_beta", "Q:\\Not mapped"},
  }));
  prefix.write_battle_net_config("D:/Blizzard/");
  const wine::System system = wine::read_system(disk, fixture_host({}), prefix.root());

  // The kept folder, written in another case and with a trailing separator,
  // stands for the one the database names: its tidied form, in its place.
  const fs::path kept = c / "PROGRAM FILES (X86)" / "World of Warcraft/";
  const DataFolders bases{{kept, dir / "elsewhere"}, {system}};
  // Two kept folders, one from the database and one from the config come first. Five usual folders
  // on each of two drives would add ten, but one on C: is the kept folder and one on D: is the
  // config's, so eight remain and the list has twelve.
  EXPECT_EQ(find_wow_folders(disk, bases), (std::vector<fs::path>{
                                               c / "PROGRAM FILES (X86)" / kWow,
                                               dir / "elsewhere",
                                               d / "Games" / "WoW",
                                               d / "Blizzard" / kWow,
                                               c / "Program Files" / kWow,
                                               c / kWow,
                                               c / "Games" / kWow,
                                               c / "Blizzard" / kWow,
                                               d / kPf86 / kWow,
                                               d / "Program Files" / kWow,
                                               d / kWow,
                                               d / "Games" / kWow,
                                           }));
}

// Removable drives are never walked for the usual folders, but a path the
// database names on one is still a candidate.
TEST_F(SearchTest, ARemovableDrivesUsualFoldersAreNotSearched) {
  PrefixFixture prefix(dir / "bnet");
  const fs::path stick = dir / "stick";
  fs::create_directories(stick);
  prefix.map_drive("e:", stick);
  prefix.write_product_db(test::product_db({{"wow", "E:\\Games\\World of Warcraft"}}));
  // Listing the stick with the host's removable drives is what sets E: apart from an ordinary
  // mapped drive.
  const wine::System system = wine::read_system(disk, fixture_host({}, {}, {stick}), prefix.root());
  std::vector<fs::path> expected = {stick / "Games" / kWow};
  // The usual folders are expected on C: alone. They follow the path on the stick because the
  // database is read before the usual folders are added.
  for (std::string_view usual : kUsualInstallFolders) {
    expected.push_back(wine::join_windows(disk, prefix.drive_c(), usual));
  }
  EXPECT_EQ(find_wow_folders(disk, {{}, {system}}), expected);
}

// A folder kept as it was picked through a link (~/.steam/steam is a link to
// ~/.local/share/Steam) and found again through the prefix's own path is one
// folder: the kept form, once.
TEST_F(SearchTest, OneFolderReachedThroughALinkCountsOnce) {
  PrefixFixture prefix(dir / "Steam" / "steamapps" / "compatdata" / "1" / "pfx");
  const fs::path wow = prefix.drive_c() / kPf86 / kWow;
  test::make_typical_wow_folder(wow);
  fs::create_directory_symlink(dir / "Steam", dir / "steam-link");
  const fs::path picked =
      dir / "steam-link" / "steamapps" / "compatdata" / "1" / "pfx" / "drive_c" / kPf86 / kWow;
  // A link as the last component, too.
  fs::create_directory_symlink(wow, dir / "wow-link");
  const wine::System system = wine::read_system(disk, fixture_host({}), prefix.root());

  // The game folder is reachable in three ways here: the picked path, the link straight to it, and
  // the prefix's own path. The first one kept wins, so the other two must not appear.
  const std::vector<fs::path> candidates = find_wow_folders(disk, {{picked, dir / "wow-link"}, {system}});
  EXPECT_EQ(candidates.front(), picked);
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), wow), 0);
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), dir / "wow-link"), 0);
  EXPECT_EQ(paths_of(rescan::read_wow_folders(disk, candidates)), std::vector<fs::path>{picked});
  // Folders that do not exist are told apart by their keys alone.
  EXPECT_EQ(candidates.size(), kUsualInstallFolders.size());
}

TEST_F(SearchTest, UnreadableOrOversizedBattleNetFilesAddNothing) {
  PrefixFixture prefix(dir / "bnet");
  const std::string db = test::product_db({{"wow", "C:\\Found"}});
  // Valid, but past the cap: a field the walk would pass over pads it.
  const std::string padding(16u << 20, '\0');
  prefix.write_product_db(db + test::ProtoWriter().text(15, padding).data());
  // The JSON breaks off after the colon, so the config cannot be parsed and names no install
  // folder either.
  write_file(prefix.app_data() / "Battle.net" / "Battle.net.config", "{\"Client\": ");
  const wine::System system = wine::read_system(disk, fixture_host({}), prefix.root());
  const std::vector<fs::path> usual = find_wow_folders(disk, {{}, {system}});
  ASSERT_EQ(usual.size(), kUsualInstallFolders.size());
  EXPECT_EQ(usual.front(), prefix.drive_c() / kPf86 / kWow);

  // The same database without its padding is read, which shows that the size alone kept C:\Found
  // out above.
  prefix.write_product_db(db);
  std::vector<fs::path> with_db = {prefix.drive_c() / "Found"};
  with_db.insert(with_db.end(), usual.begin(), usual.end());
  EXPECT_EQ(find_wow_folders(disk, {{}, {system}}), with_db);
}

// Two Wine prefixes named by TESSARY_WINE_PREFIXES, as a player with two
// launchers has them: every World of Warcraft folder of both is found, once.
TEST_F(SearchTest, EveryWorldOfWarcraftFolderOfTwoPrefixes) {
  PrefixFixture bnet(dir / "bnet");
  PrefixFixture lutris(dir / "lutris", "steamuser");
  const fs::path games_disk = dir / "games-disk";
  fs::create_directories(games_disk);
  bnet.map_drive("d:", games_disk);
  // With z: mapped to the root, the folders of both prefixes can also be reached through this
  // drive, yet each must be answered once.
  bnet.map_drive("z:", "/");  // Wine's default; the whole host as one more drive
  const fs::path a_wow = bnet.drive_c() / kPf86 / kWow;
  const fs::path d_wow = games_disk / "Games" / kWow;
  const fs::path b_blizzard = lutris.drive_c() / "Blizzard" / kWow;
  const fs::path b_root = lutris.drive_c() / kWow;
  for (const fs::path& folder : {a_wow, d_wow, b_blizzard, b_root}) test::make_typical_wow_folder(folder);
  // Lies at a usual place and is therefore a candidate, but read_wow_folders drops it, as it holds
  // no game.
  fs::create_directories(bnet.drive_c() / "Games" / kWow);  // no build table

  bnet.write_product_db(test::product_db({
      {"bna", "C:\\Program Files (x86)\\Battle.net"},
      {"wow", "C:\\Program Files (x86)\\World of Warcraft"},
      {"wow_classic", "D:\\Games\\World of Warcraft"},
  }));
  bnet.write_battle_net_config("C:\\Program Files (x86)");
  lutris.write_battle_net_config("C:/Blizzard");

  // The variable lists the prefixes separated by a colon, and the systems come out in that order.
  wine::PrefixSystems systems(
      disk, fixture_host({{"TESSARY_WINE_PREFIXES", bnet.root().string() + ":" + lutris.root().string()}}));
  // This folder is kept with a trailing slash, named by the second prefix's config and also one of
  // its usual folders. Being kept puts it ahead of the folders of the first prefix.
  const DataFolders bases = data_folders({b_blizzard.string() + "/"}, systems);
  ASSERT_EQ(bases.systems.size(), 2u);
  const std::vector<WowFolder> found = rescan::read_wow_folders(disk, find_wow_folders(disk, bases));

  EXPECT_EQ(paths_of(found), (std::vector<fs::path>{b_blizzard, a_wow, d_wow, b_root}));
  for (const WowFolder& folder : found) {
    SCOPED_TRACE(folder.path);
    ASSERT_EQ(folder.sempral_folders.size(), 2u);
    EXPECT_EQ(folder.sempral_folders[0].name, "_classic_");
    EXPECT_EQ(folder.sempral_folders[1].name, "_retail_");
    EXPECT_EQ(folder.sempral_folders[1].executable, "Wow.exe");
  }
}

TEST_F(SearchTest, DefaultInstallPath) {
  // The path comes back as written, with its slashes untouched. An empty string, a value of
  // another type, a missing level or unreadable JSON all give nullopt, so the caller need not tell
  // them apart.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"Client": {"Install": {"DefaultInstallPath": "C:\\Games"}}})", "C:\\Games"},
      {R"({"Client": {"Install": {"DefaultInstallPath": "C:/Games"}, "Other": 1}})", "C:/Games"},
      {R"({"Client": {"Install": {"DefaultInstallPath": ""}}})", std::nullopt},
      {R"({"Client": {"Install": {"DefaultInstallPath": 3}}})", std::nullopt},
      {R"({"Client": {"Install": {}}})", std::nullopt},
      {R"({"Client": []})", std::nullopt},
      {R"(["C:\\Games"])", std::nullopt},
      {R"({"Client": )", std::nullopt},
      {std::string(100, '[') + std::string(100, ']'), std::nullopt},
  };
  for (const auto& [json, path] : cases) {
    SCOPED_TRACE(json);
    const platform::disk::Bytes bytes(json.begin(), json.end());
    EXPECT_EQ(battle_net_default_install_path(bytes), path);
  }
}

TEST_F(SearchTest, WorldOfWarcraftFolderUnderTheDefaultInstallPath) {
  // Separators are turned into backslashes and trailing ones dropped before the name is added:
  // C:/Games/ becomes C:\Games and then C:\Games\World of Warcraft. A bare C: is accepted here,
  // although is_drive_path refuses it. Relative, network and control-character paths give nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"C:\\Program Files (x86)", "C:\\Program Files (x86)\\World of Warcraft"},
      {"C:/Games/", "C:\\Games\\World of Warcraft"},
      {"C:", "C:\\World of Warcraft"},
      {"C:\\\\", "C:\\World of Warcraft"},
      {"Games", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"C:\\Games\tx", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [install, folder] : cases) {
    SCOPED_TRACE(install);
    EXPECT_EQ(battle_net_wow_folder(install), folder);
  }
}

TEST_F(SearchTest, CurseForgeInstancesPath) {
  EXPECT_EQ(curseforge_instances_path("/p/drive_c/ProgramData"),
            fs::path("/p/drive_c/ProgramData/CurseForge/agent/GameInstances/AddonGameInstance.json"));
}

// The settings step played by a list, as the settings file keeps "wowFolders".
struct FakeSettings {
  std::vector<fs::path> wow_folders;
  std::vector<fs::path> kept;
  std::optional<IoError> failure;

  KeepPickedWowFolder keep() {
    // The function captures this, so the FakeSettings object must outlive the check it is passed
    // to.
    return [this](platform::disk::Disk&, const fs::path&,
                  const fs::path& folder) -> IoResult<std::vector<fs::path>> {
      kept.push_back(folder);
      if (failure) return fail(*failure);
      // Returns the whole updated list and not just the new folder, since the search that follows
      // starts from it.
      add_path(wow_folders, folder);
      return wow_folders;
    };
  }
};

// Adds one game folder inside a prefix and a bases function that records the list it was called
// with. The members build on each other, prefix on dir and wow on prefix, so their order matters.
class PickTest : public SearchTest {
 protected:
  PrefixFixture prefix{dir / "bnet"};
  fs::path wow = prefix.drive_c() / "Games" / "WoW";
  fs::path settings_file = dir / "config.json";
  std::vector<std::vector<fs::path>> bases_asked;
  BasesFunction bases = [this](const std::vector<fs::path>& known) {
    bases_asked.push_back(known);
    // No systems: only the kept folders are searched.
    return DataFolders{known, {}};
  };

  void SetUp() override { test::make_typical_wow_folder(wow); }
};

TEST_F(PickTest, AWorldOfWarcraftFolderOrOneOfItsSempralFoldersInsideAPrefix) {
  // A folder inside the game's, the game's own with a trailing slash, and _ptr_, which is not
  // among the two Sempral folders found there, must all lead to the same parent folder.
  for (const fs::path& picked : {wow / "_classic_", fs::path(wow.string() + "/"), wow / "_ptr_"}) {
    SCOPED_TRACE(picked);
    FakeSettings settings;
    // The fixture is shared by the three passes, so calls recorded by the previous one have to go
    // first.
    bases_asked.clear();
    const auto answer = check_picked_folder(disk, settings_file, picked, settings.keep(), bases);
    ASSERT_TRUE(answer);
    const auto* found = std::get_if<PickedWowFolder>(&*answer);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->wow_folder, wow);
    EXPECT_EQ(settings.kept, std::vector<fs::path>{wow});
    // The search is asked once, with the list the settings step returned, so the new folder is
    // already in it.
    EXPECT_EQ(bases_asked, std::vector<std::vector<fs::path>>{{wow}});
    EXPECT_EQ(paths_of(found->folders), std::vector<fs::path>{wow});
    EXPECT_EQ(found->folders[0].sempral_folders.size(), 2u);
  }
}

TEST_F(PickTest, NotAWorldOfWarcraftFolderLeavesTheSettingsAlone) {
  fs::create_directories(wow / "_retail_" / "Interface");
  // A folder above the game's, one two levels below it and one that does not exist. A refusal is a
  // normal answer of its own type and not an error, and it comes before the settings step and the
  // search.
  for (const fs::path& picked : {dir.path(), wow / "_retail_" / "Interface", dir / "missing"}) {
    SCOPED_TRACE(picked);
    FakeSettings settings;
    const auto answer = check_picked_folder(disk, settings_file, picked, settings.keep(), bases);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::holds_alternative<NotWowFolder>(*answer));
    EXPECT_TRUE(settings.kept.empty());
  }
  EXPECT_TRUE(bases_asked.empty());
}

TEST_F(PickTest, AFailedSettingsUpdateIsTheAnswer) {
  FakeSettings settings;
  settings.failure = IoError::from_errno(ENOSPC);
  const auto answer = check_picked_folder(disk, settings_file, wow, settings.keep(), bases);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().os_code, ENOSPC);
  // The settings step comes before the search, so when it fails no new search is started.
  EXPECT_TRUE(bases_asked.empty());
}

TEST_F(PickTest, TheNewSearchKeepsEarlierFoldersFirst) {
  const fs::path other = dir / "Other WoW";
  test::make_typical_wow_folder(other);
  FakeSettings settings;
  // The other folder was kept earlier, so it leads the answer even though wow is the one just
  // picked.
  settings.wow_folders = {other};
  const auto answer = check_picked_folder(disk, settings_file, wow / "_retail_", settings.keep(), bases);
  ASSERT_TRUE(answer);
  EXPECT_EQ(paths_of(std::get<PickedWowFolder>(*answer).folders), (std::vector<fs::path>{other, wow}));
}

}  // namespace
}  // namespace tessary::game::search_cases
