// The folder views as the screens receive them: one golden answer per folder
// state, over real folders, a settings file and WowUp's files.
#include "addon/views.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "addon/addon_fixture.h"
#include "support/disk_faults.h"
#include "support/game_fixtures.h"

namespace tessary::addon::fixture {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// WowUp's files in a host application-data folder, claiming the addon in `game`.
void wowup_claims(const fs::path& app_data, const fs::path& game) {
  // The id w1 joins the two files: the preferences place installation w1 at this game's Wow.exe,
  // and the addon list says w1 holds the TessaryKeepmark folder. With either half missing, nothing
  // would tie the addon to this game.
  json preferences{
      {"wow_installations", json::array({{{"id", "w1"}, {"location", (game / "Wow.exe").string()}}})}};
  json addons{{"a", {{"installationId", "w1"}, {"installedFolderList", {"TessaryKeepmark"}}}}};
  tessary::test::write_file(app_data / "WowUp" / "preferences.json", preferences.dump());
  tessary::test::write_file(app_data / "WowUp" / "addons.json", addons.dump());
}

struct ViewCase {
  std::string name;
  // Sets the folder G up; answers the settings' chosen and kept lists.
  std::function<void(World&, const fs::path& game, const fs::path& app_data)> arrange;
  std::string expected;  // one view, "G" standing for the folder's path
};

TEST(AddonViewsTest, NoChosenFolderIsAnEmptyList) {
  World world;
  world.settings({}, {});
  // No chosen folder must give an empty array, not null, and an empty list must not ask for
  // attention.
  EXPECT_EQ(nlohmann::ordered_json(folder_views(*world.watcher)).dump(), "[]");
  EXPECT_FALSE(needs_attention(folder_views(*world.watcher)));
}

TEST(AddonViewsTest, EachFolderStateHasItsAnswer) {
  // Writes config.json with g always chosen; the two flags decide whether it is also in the kept
  // list and the other tools' list. The latter gets a trailing slash on purpose, so a match there
  // shows that paths are compared without regard to it.
  const auto settings_with = [](World& w, const fs::path& g, bool kept, bool other) {
    nlohmann::json file{{"sempralFolders", {g.string()}},
                        {"addonFolders", kept ? json::array({g.string()}) : json::array()},
                        {"otherToolFolders", other ? json::array({g.string() + "/"}) : json::array()}};
    tessary::test::write_file(w.data / "config.json", file.dump());
  };
  // The tail shared by views with nothing going on: no notice, no work, no known build. It carries
  // the closing brace, so a case that appends it must leave its own object open.
  const std::string absent = R"("notice":null,"busy":false,"checking":false,"gone":false,"game":null})";
  const std::vector<ViewCase> cases = {
      {"a gone folder",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         settings_with(w, g, true, false);
         // The settings still choose and keep the folder after it is deleted, so the view stays in
         // the list with gone set, and the kept entry does not make it count as installed.
         fs::remove_all(g);
       },
       R"({"path":"G","version":null,"holder":{"kind":"notInstalled"},"notice":null,"busy":false,)"
       R"("checking":false,"gone":true,"game":null})"},
      {"in both lists, with its build, checked and updated",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         // The product and build are set up for the parent folder, one level above g. The cases
         // that skip this step expect a null game.
         tessary::test::make_wow_folder(g.parent_path(), {{"wow", "1.61.0.51234"}},
                                        {{"_retail_", "wow", {}}});
         w.make_game(g, "2.0.0");
         // With g in both lists the kept list wins, and the holder is tessary.
         settings_with(w, g, true, true);
         // The lock is held until the lambda returns, so it is released before the views are
         // built.
         auto state = w.watcher->lock();
         state->checking.insert(game::path_key(g));
         // The older and wowRunning keys are expected for this updated notice; the other kinds in
         // the table show just kind and version.
         state->notices[game::path_key(g)] =
             Notice{.kind = NoticeKind::Updated, .version = "2.0.0", .older = true, .wow_running = false};
       },
       R"({"path":"G","version":"2.0.0","holder":{"kind":"tessary"},)"
       R"("notice":{"kind":"updated","version":"2.0.0","older":true,"wowRunning":false},"busy":false,)"
       R"("checking":true,"gone":false,"game":{"product":"wow","version":"1.61.0.51234"}})"},
      {"kept but no readable .toc",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         settings_with(w, g, true, false);
       },
       R"({"path":"G","version":null,"holder":{"kind":"notInstalled"},)" + absent},
      {"another tool's with no tool named",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         w.make_game(g, "1.0.0");
         // No manager's file claims the folder, so the tool is null; it is the settings'
         // other-tool entry alone that makes the holder otherTool with kept true.
         settings_with(w, g, false, true);
       },
       R"({"path":"G","version":"1.0.0","holder":{"kind":"otherTool","tool":null,"kept":true},)" + absent},
      {"a request beside a notice",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         w.make_game(g, "1.0.0");
         settings_with(w, g, true, false);
         // A request alone would show as busy, as in the next case. Here a notice stands for the
         // same folder, and the view shows the notice with busy false.
         w.request(g);
         w.watcher->lock()->notices[game::path_key(g)] = Notice::of(NoticeKind::UpdateFailed, "1.0.0");
       },
       R"({"path":"G","version":"1.0.0","holder":{"kind":"tessary"},)"
       R"("notice":{"kind":"updateFailed","version":"1.0.0"},"busy":false,"checking":false,"gone":false,"game":null})"},
      {"a take-over from WowUp while busy",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         w.make_game(g, "1.0.0");
         wowup_claims(app_data, g);
         settings_with(w, g, true, false);
         w.request(g);
         // The settings already keep the folder, but the remembered holder overrides them while
         // the request is pending: the manager is still shown, and the stored false becomes the
         // view's kept value.
         w.watcher->lock()->remembered_holders[game::path_key(g)] = false;
       },
       R"({"path":"G","version":"1.0.0","holder":{"kind":"otherTool","tool":"WowUp","kept":false},)"
       R"("notice":null,"busy":true,"checking":false,"gone":false,"game":null})"},
      {"a take-over that failed",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         w.make_game(g, "1.0.0");
         wowup_claims(app_data, g);
         settings_with(w, g, true, false);
         auto state = w.watcher->lock();
         // The remembered true comes out as kept true, the opposite of the case above, and there
         // is no request, so busy is false.
         state->remembered_holders[game::path_key(g)] = true;
         state->notices[game::path_key(g)] = Notice::of(NoticeKind::TakeOverFailed);
       },
       R"({"path":"G","version":"1.0.0","holder":{"kind":"otherTool","tool":"WowUp","kept":true},)"
       R"("notice":{"kind":"takeOverFailed","version":null},"busy":false,"checking":false,"gone":false,"game":null})"},
      {"a take-over that succeeded",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         w.make_game(g, "2.0.0");
         wowup_claims(app_data, g);
         settings_with(w, g, true, false);
         // The manager's files still claim the folder, but no holder is remembered, so the kept
         // list decides and the holder is tessary.
         w.watcher->lock()->notices[game::path_key(g)] = Notice::of(NoticeKind::Installed, "2.0.0");
       },
       R"({"path":"G","version":"2.0.0","holder":{"kind":"tessary"},)"
       R"("notice":{"kind":"installed","version":"2.0.0"},"busy":false,"checking":false,"gone":false,"game":null})"},
      {"a .toc without a version line, WowUp's",
       [&](World& w, const fs::path& g, [[maybe_unused]] const fs::path& app_data) {
         w.make_game(g);
         // Written after make_game so that this is the .toc that gets read. Without a version line
         // the version is an empty string, not null: installed, version unknown.
         tessary::test::write_file(w.addons(g) / "TessaryKeepmark" / "TessaryKeepmark.toc",
                                   "## Interface: 1\n");
         wowup_claims(app_data, g);
         settings_with(w, g, false, false);
       },
       R"({"path":"G","version":"","holder":{"kind":"otherTool","tool":"WowUp","kept":false},)" + absent},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    tessary::test::TempDir other_tools;
    // Each case gets its own World and its own application-data folder, so state, settings and
    // claims from one case cannot leak into the next.
    World w(nullptr, ToolPlaces{.app_data = other_tools.path()});
    const fs::path g = w.game("games");
    std::filesystem::create_directories(g);
    c.arrange(w, g, other_tools.path());
    std::string expected = c.expected;
    // Replaces the three characters "G", quotes included, with the real path as a JSON string, so
    // that characters needing escapes match the dump. Each expected text must contain "G", or
    // replace would throw on npos.
    expected.replace(expected.find("\"G\""), 3, json(g.string()).dump());
    // Compared as text with ordered_json, which keeps insertion order, so the order of the keys is
    // checked as well as their values.
    EXPECT_EQ(nlohmann::ordered_json(folder_views(*w.watcher)).dump(), "[" + expected + "]");
  }
}

}  // namespace
}  // namespace tessary::addon::fixture

namespace tessary::addon::fixture {
namespace {

using tessary::test::FsCall;
using tessary::test::FsOp;

// However many folders a picture holds, each manager's file is opened once
// and the Wine systems are looked up once.
TEST(AddonViewsTest, OnePictureReadsEachManagersFileOnce) {
  tessary::test::FaultyFileSystem files;
  tessary::test::ManualClock clock;
  // The World works through this disk, so files records the opens that are counted at the end.
  auto disk = std::make_shared<platform::disk::SystemDisk>(files, clock);
  tessary::test::TempDir app_data;
  int lookups = 0;
  ToolPlaces places{.app_data = app_data.path(), .systems = [&lookups] {
                      ++lookups;
                      return std::vector<platform::wine::System>{};
                    }};
  World world(nullptr, places, disk);
  std::vector<fs::path> games;
  for (const char* name : {"a", "b", "c"}) {
    games.push_back(world.game(name));
    world.make_game(games.back(), "1.0.0");
  }
  wowup_claims(app_data.path(), games[1]);
  // This file is there to be read but claims a path outside the three games, so it adds an open
  // without changing a holder.
  tessary::test::write_file(
      app_data.path() / "CurseForge" / "agent" / "GameInstances" / "AddonGameInstance.json",
      R"([{"installedAddons":[{"filePaths":["C:\\Other"]}]}])");
  world.settings(games, {});

  const std::vector<AddonFolderView> views = folder_views(*world.watcher);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[1].holder.tool, ToolHolder::WowUp);
  EXPECT_EQ(views[0].holder.tool, ToolHolder::None);
  EXPECT_EQ(lookups, 1);
  std::map<fs::path, int> opened;
  // The settings file is left out because the count is about the managers' files, and reading the
  // settings is a separate matter.
  for (const FsCall& call : files.calls())
    if (call.op == FsOp::Open && call.path.extension() == ".json" && call.path.filename() != "config.json")
      ++opened[call.path];
  // No WowUp-CF file is written here, so its entry is an attempt to open a missing file; a failed
  // open counts too and must not be repeated for each folder.
  EXPECT_EQ(opened.size(), 4u);  // WowUp's two files, WowUp-CF's preferences, CurseForge's instances
  for (const auto& [path, times] : opened) EXPECT_EQ(times, 1) << path;
}

}  // namespace
}  // namespace tessary::addon::fixture
