/*
 * Checks which other addon manager, WowUp or CurseForge, is found to keep the addon, judged from
 * the JSON files placed in their data folders. The fixture builds a Wine prefix with a game folder
 * in a temporary directory. A test writes the managers' files, then calls holder(), which reads
 * the prefix's drives, has tool_folders list the folders to ask and passes that list to
 * other_tool_holder. Files must be written and drives mapped before that call. The last test calls
 * tool_folders alone, on made-up paths, and pins the order of its answer.
 */
#include "addon/other_tools.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace tessary::addon {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The Windows spelling of the fixture's game folder: C: stands for prefix.drive_c(), and the rest
// repeats the parts of the game member. Change one without the other and the claims below no
// longer point at the same folder.
constexpr const char* kGame = R"(C:\Program Files (x86)\World of Warcraft\_retail_)";
constexpr const char* kWowUp = "WowUp/";
constexpr const char* kWowUpCf = "WowUp-CF/";
constexpr const char* kCurseForge = "CurseForge/agent/GameInstances/AddonGameInstance.json";

// Nests the installations as JSON. The cases that want them as a text inside the JSON build the
// file by hand.
std::string prefs(const json& installations) { return json{{"wow_installations", installations}}.dump(); }
json installation(const std::string& id, const std::string& location) {
  return {{"id", id}, {"location", location}};
}
std::string exe_in_game() { return std::string(kGame) + R"(\Wow.exe)"; }
std::string records(const json& addons) { return addons.dump(); }
// The id is json and not a string so that a case can pass nullptr and get a null installationId.
json addon_record(const json& id, const json& folders, bool ignored = false) {
  return {{"installationId", id}, {"installedFolderList", folders}, {"isIgnored", ignored}};
}
std::string instances(const json& file) { return file.dump(); }
// Gives a bare object holding one addon. The caller decides whether it is the top level of the
// file or an element of an array, since both forms are accepted.
json instance_with(const std::vector<std::string>& paths) {
  return {{"installedAddons", json::array({{{"filePaths", paths}}})}};
}
std::string in_addons(const std::string& rest) { return std::string(kGame) + R"(\Interface\AddOns\)" + rest; }

// The usual pair: WowUp's installation "wow-1" in the game folder and one
// record of it listing the addon.
std::map<std::string, std::string> wowup_claim(const std::string& folder = kWowUp) {
  // The id joins the two files: a record in addons.json names its installation, and
  // preferences.json says where that installation is. A case that breaks either side loses the
  // claim.
  return {
      {folder + "preferences.json", prefs(json::array({installation("wow-1", exe_in_game())}))},
      {folder + "addons.json",
       records({{"a", addon_record("wow-1", json::array({"TessaryKeepmark", "TessaryKeepmark_ChatLog"}))}})}};
}

class OtherToolsTest : public ::testing::Test {
 protected:
  OtherToolsTest() { fs::create_directories(game); }

  // Reads the prefix anew on each call, so a drive mapped just before is seen. With app_data left
  // out, the answer can only come from the prefix's AppData or from dir/config.
  ToolHolder holder() {
    platform::disk::SystemDisk disk;
    const platform::wine::System system =
        platform::wine::read_system(disk, test::fixture_host({}), prefix.root());
    ToolPlaces places{.app_data = std::nullopt,
                      .systems = [system] { return std::vector{system}; },
                      .config_home = dir / "config"};
    return other_tool_holder(disk, tool_folders(places, game));
  }
  // Writes only the files named and leaves the others in base alone, so a test can replace one
  // half of a claim and keep the other.
  void write(const std::map<std::string, std::string>& files, const fs::path& base) {
    for (const auto& [name, text] : files) test::write_file(base / name, text);
  }

  // The order of these members matters: prefix is built inside dir, and game is derived from
  // prefix. Destruction runs the other way, so dir goes last.
  test::TempDir dir;
  test::PrefixFixture prefix{dir / "pfx"};
  const fs::path game = prefix.drive_c() / "Program Files (x86)" / "World of Warcraft" / "_retail_";
};

TEST_F(OtherToolsTest, AnswersWhichManagerKeepsTheAddon) {
  using H = ToolHolder;
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // under the Wine system's AppData\Roaming
    ToolHolder holder;
  };
  // Takes the map by value, so each case changes its own copy; a name already there is replaced, a
  // new one is added. Calls can be nested to replace both WowUp files.
  auto with = [](std::map<std::string, std::string> files, const std::string& name, std::string text) {
    files[name] = std::move(text);
    return files;
  };
  // The two WowUp files treat bad entries differently. One installation without a location spoils
  // the whole list, its good first entry included, while a bad record in addons.json is skipped
  // and a later one can still claim. With wow-0 listed before wow-1, a record for wow-1 claims
  // nothing, although both locations name the same executable. A record may also be an array read
  // by position, id first and folder list second, and isIgnored may be missing. Repeated keys are
  // written as raw text because a json object holds a key only once.
  const std::vector<Case> cases = {
      {"nothing", {}, H::None},
      {"WowUp", wowup_claim(), H::WowUp},
      {"only WowUp-CF", wowup_claim(kWowUpCf), H::WowUp},
      {"installations as a text",
       with(wowup_claim(), "WowUp/preferences.json",
            json{{"wow_installations", json::array({installation("wow-1", exe_in_game())}).dump()}}.dump()),
       H::WowUp},
      {"a record in the text that repeats a key",
       with(wowup_claim(), "WowUp/preferences.json",
            json{{"wow_installations",
                  R"([{"id": "wow-1", "location": )" + json(exe_in_game()).dump() + R"(, "id": "wow-1"}])"}}
                .dump()),
       H::None},
      {"a text that is no array",
       with(wowup_claim(), "WowUp/preferences.json", R"({"wow_installations": "[x"})"), H::None},
      {"a record without location",
       with(wowup_claim(), "WowUp/preferences.json",
            prefs(json::array({installation("wow-1", exe_in_game()), {{"id", "wow-2"}}}))),
       H::None},
      {"the location is the game folder itself",
       with(wowup_claim(), "WowUp/preferences.json", prefs(json::array({installation("wow-1", kGame)}))),
       H::None},
      {"two installations: only the first counts",
       with(with(wowup_claim(), "WowUp/preferences.json",
                 prefs(json::array(
                     {installation("wow-0", exe_in_game()), installation("wow-1", exe_in_game())}))),
            "WowUp/addons.json", records({{"a", addon_record("wow-1", json::array({"TessaryKeepmark"}))}})),
       H::None},
      {"lower case folder name",
       with(wowup_claim(), "WowUp/addons.json",
            records({{"a", addon_record("wow-1", json::array({"tessarykeepmark"}))}})),
       H::WowUp},
      {"only the chat-log folder",
       with(wowup_claim(), "WowUp/addons.json",
            records({{"a", addon_record("wow-1", json::array({"TessaryKeepmark_ChatLog"}))}})),
       H::None},
      {"ignored",
       with(wowup_claim(), "WowUp/addons.json",
            records({{"a", addon_record("wow-1", json::array({"TessaryKeepmark"}), true)}})),
       H::None},
      {"installationId null",
       with(wowup_claim(), "WowUp/addons.json",
            records({{"a", addon_record(nullptr, json::array({"TessaryKeepmark"}))}})),
       H::None},
      {"array form with its first element only",
       with(wowup_claim(), "WowUp/addons.json", R"({"a": ["wow-1"]})"), H::None},
      {"array form whole",
       with(wowup_claim(), "WowUp/addons.json", R"({"a": ["wow-1", ["TessaryKeepmark"]]})"), H::WowUp},
      {"a repeated key makes the record unreadable",
       with(wowup_claim(), "WowUp/addons.json",
            R"({"a": {"installationId": "wow-1", "installedFolderList": ["TessaryKeepmark"],)"
            R"( "isIgnored": true, "isIgnored": false}})"),
       H::None},
      {"an unreadable record is passed over by itself",
       with(wowup_claim(), "WowUp/addons.json",
            R"({"a": 5, "b": {"installationId": "wow-1", "installedFolderList": ["TessaryKeepmark"]}})"),
       H::WowUp},
      {"addons.json as an array",
       with(wowup_claim(), "WowUp/addons.json", R"([["wow-1", ["TessaryKeepmark"]]])"), H::None},
      {"CurseForge, one instance object",
       {{kCurseForge, instances(instance_with({in_addons(R"(TessaryKeepmark\TessaryKeepmark.toc)")}))}},
       H::CurseForge},
      {"CurseForge, the folder itself in an array",
       {{kCurseForge, instances(json::array({instance_with({in_addons("TessaryKeepmark")})}))}},
       H::CurseForge},
      {"CurseForge, slashes and other case",
       {{kCurseForge,
         instances(json::array({instance_with({"c:/program files (x86)/world of warcraft/_RETAIL_/interface/"
                                               "addons/tessarykeepmark/"})}))}},
       H::CurseForge},
      {"CurseForge, only the chat-log folder",
       {{kCurseForge, instances(json::array({instance_with({in_addons("TessaryKeepmark_ChatLog")})}))}},
       H::None},
      {"CurseForge, an unreadable instance is passed over",
       {{kCurseForge, instances(json::array({{{"installedAddons", json::array({{{"filePaths", nullptr}}})}},
                                             instance_with({in_addons("TessaryKeepmark")})}))}},
       H::CurseForge},
      {"CurseForge, a top level that is neither", {{kCurseForge, "\"x\""}}, H::None},
      {"both claim: WowUp",
       with(wowup_claim(), kCurseForge, instances(instance_with({in_addons("TessaryKeepmark")}))), H::WowUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote. A WowUp claim left behind would otherwise answer for
    // the CurseForge cases, since WowUp wins when both claim.
    fs::remove_all(prefix.app_data());
    fs::create_directories(prefix.app_data());
    write(c.files, prefix.app_data());
    // EXPECT lets the remaining cases run after a mismatch, and the trace names the case that
    // failed.
    EXPECT_EQ(holder(), c.holder);
  }
}

// Z: maps "/" in a default prefix: the game folder's host path, written as
// Wine writes it, names the same folder.
TEST_F(OtherToolsTest, APathThroughAnyDriveThatHoldsTheGameFolderCounts) {
  prefix.map_drive("z:", "/");
  // relative_path() drops the leading "/", which would otherwise be joined in as a part of its
  // own. A folder /tmp/t/pfx becomes Z:\tmp\t\pfx.
  std::string z_form = "Z:";
  for (const auto& part : game.relative_path()) z_form += "\\" + part.string();
  write({{"WowUp/preferences.json", prefs(json::array({installation("wow-1", z_form + "\\Wow.exe")}))},
         {"WowUp/addons.json", wowup_claim().at("WowUp/addons.json")}},
        prefix.app_data());
  EXPECT_EQ(holder(), ToolHolder::WowUp);
}

// A natively run WowUp keeps its files in the host's configuration folder
// and records host paths, compared as written.
TEST_F(OtherToolsTest, ANativeWowUpRecordsAHostPath) {
  // This test writes nothing to the prefix's AppData, so the claim has to be found through the
  // host's folder.
  write({{"WowUp/preferences.json", prefs(json::array({installation("wow-1", (game / "Wow.exe").string())}))},
         {"WowUp/addons.json", wowup_claim().at("WowUp/addons.json")}},
        dir / "config");
  EXPECT_EQ(holder(), ToolHolder::WowUp);
  // A Windows path in a host file names nothing here.
  write({{"WowUp/preferences.json", prefs(json::array({installation("wow-1", exe_in_game())}))}},
        dir / "config");
  // The addons.json of the first write is still in place, so the changed location alone turns the
  // answer to None. The same C: path does count when it is read from the prefix's AppData.
  EXPECT_EQ(holder(), ToolHolder::None);
}

// The Wine systems whose drives hold the game folder are asked first, then
// the others, then the host's configuration folder; $APPDATA before all.
TEST(ToolFoldersTest, AsksTheFoldersInOrder) {
  // This system reaches the game folder only through z:, which is mapped to the root and so
  // reaches every host path. That is not enough to be asked first: /p2, which also has d: on
  // /games, goes ahead of it.
  platform::wine::System other{.prefix = "/p1",
                               .drives = {{'c', "/p1/drive_c"}, {'z', "/"}},
                               .program_data = std::nullopt,
                               .app_data = fs::path("/p1/appdata")};
  platform::wine::System holding{.prefix = "/p2",
                                 .drives = {{'c', "/p2/drive_c"}, {'d', "/games"}, {'z', "/"}},
                                 .program_data = std::nullopt,
                                 .app_data = fs::path("/p2/appdata")};
  ToolPlaces places{.app_data = fs::path("/env/appdata"),
                    .systems =
                        [&] {
                          // Listed in the opposite order to the expected one, so passing the
                          // systems through unsorted would fail.
                          return std::vector{other, holding};
                        },
                    .config_home = fs::path("/home/u/.config")};
  const auto folders = tool_folders(places, "/games/World of Warcraft/_retail_");
  // Each entry pairs a folder with the spellings of the game folder that count in it. Through d:,
  // mapped to /games, that part of the path falls away and D:\World of Warcraft\_retail_ remains;
  // through z: it stays, as Z:\games\World of Warcraft\_retail_. Neither c: drive contains the
  // folder, so no C: spelling appears.
  const std::vector<ToolFolder> expected = {
      {"/env/appdata", {"/games/World of Warcraft/_retail_"}},
      {"/p2/appdata", {R"(D:\World of Warcraft\_retail_)", R"(Z:\games\World of Warcraft\_retail_)"}},
      {"/p1/appdata", {R"(Z:\games\World of Warcraft\_retail_)"}},
      {"/home/u/.config", {"/games/World of Warcraft/_retail_"}},
  };
  EXPECT_EQ(folders, expected);
}

}  // namespace
}  // namespace tessary::addon
