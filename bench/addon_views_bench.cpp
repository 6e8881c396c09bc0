// How long the addon's folder views take, and how long they keep the addon
// thread waiting for "the addon's state", with other addon managers' large
// files present: 8 chosen folders in one Wine prefix and a 10 MB CurseForge
// AddonGameInstance.json (5,000 addons x 20 paths) in its AppData\Roaming,
// claiming none of them, so every folder asks every file. Beside it, the
// same views with the managers' files and the prefix's drive map read again
// for every folder. Target: at least 5 times faster.
//
//   addon_views_bench [rounds]

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "addon/state.h"
#include "addon/views.h"
#include "platform/disk.h"
#include "platform/wine.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using Clock = std::chrono::steady_clock;

// These three multiply into the load: 5,000 addons of 20 paths are 100,000 path strings in one
// file, which a file-per-folder reading parses for each of the 8 folders.
constexpr int kFolders = 8;
constexpr int kAddons = 5000;
constexpr int kPathsPerAddon = 20;
// Compared with the unrounded ratio, so a run at 4.96 prints as 5.0x and still counts as MISSED.
constexpr double kTarget = 5.0;

// Parent folders are made first because an ofstream creates only the file itself. The temporary
// stream closes at the end of its statement, so the text is written out before the caller goes on.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Answers the list it was built with, the same folders main writes to config.json.
class Folders final : public sync::ChosenFolders {
 public:
  explicit Folders(std::vector<fs::path> folders) : folders_(std::move(folders)) {}
  std::vector<fs::path> sempral_folders() override { return folders_; }

 private:
  std::vector<fs::path> folders_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The longest any other taker of the lock waited while `run` ran.
template <typename F>
std::pair<double, double> timed_with_waiter(addon::AddonWatcher& watcher, F run) {
  // Shared by both threads, hence atomic. `longest` can stay a plain value: only the waiter
  // touches it until join, and it is read after that.
  std::atomic<bool> done = false;
  Clock::duration longest{};
  std::thread waiter([&] {
    while (!done.load()) {
      const auto asked = Clock::now();
      { auto state = watcher.lock(); }
      // The inner block has already released the lock here, so it is never held through the sleep
      // that follows.
      longest = std::max(longest, Clock::now() - asked);
      // Keeps the waiter from hammering the lock and slowing `run`. A hold that begins and ends
      // within one pause goes unseen.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const auto start = Clock::now();
  run();
  // Taken before the waiter is told to stop, so its last pause and the join are not counted as
  // part of `run`.
  const auto took = Clock::now() - start;
  done = true;
  waiter.join();
  return {ms(took), ms(longest)};
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, so "abc" and "0" both mean one round. The median
  // below needs at least one figure.
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  // A writable array, because mkdtemp puts the chosen name in place of the X's.
  char pattern[] = "/tmp/addon-views-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path prefix = root / "prefix";
  const fs::path drive_c = prefix / "drive_c";
  const fs::path roaming = drive_c / "users" / "player" / "AppData" / "Roaming";
  fs::create_directories(prefix / "dosdevices");
  // A relative link is resolved from the folder it lies in, so from dosdevices this leads to the
  // prefix's own drive_c.
  fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");

  std::vector<fs::path> games;
  nlohmann::json chosen = nlohmann::json::array();
  for (int i = 0; i < kFolders; ++i) {
    const fs::path game = drive_c / "Games" / fmt::format("World of Warcraft {}", i) / "_retail_";
    write(game / "Interface" / "AddOns" / "TessaryKeepmark" / "TessaryKeepmark.toc",
          "## Interface: 11000\n## Version: 1.0.0\n");
    games.push_back(game);
    chosen.push_back(game.string());
  }
  write(root / "data" / "config.json", nlohmann::json{{"sempralFolders", chosen}}.dump());

  std::string instances = R"([{"gameInstanceID":"1","installedAddons":[)";
  for (int a = 0; a < kAddons; ++a) {
    // The object's opening brace is added apart from the fmt string, where a lone brace would have
    // to be doubled.
    instances += a == 0 ? "{" : ",{";
    instances += fmt::format(R"("addonId":{},"name":"Some Addon {}","filePaths":[)", a, a);
    // In the raw string each double backslash stays two characters, which JSON reads as one. For p
    // = 5 the path ends in Module1\File005.lua.
    for (int p = 0; p < kPathsPerAddon; ++p)
      instances += fmt::format(
          R"({}"C:\\Program Files (x86)\\World of Warcraft\\_retail_\\Interface\\AddOns\\SomeAddon{}\\Module{}\\File{:03}.lua")",
          p == 0 ? "" : ",", a, p % 4, p);
    instances += "]}";
  }
  instances += "]}]";
  write(roaming / "CurseForge" / "agent" / "GameInstances" / "AddonGameInstance.json", instances);

  auto disk = std::make_shared<platform::disk::SystemDisk>();
  const platform::wine::Host host = platform::wine::system_host();
  // Reads the prefix again on every call, so how often a view asks for the systems is part of what
  // is timed. The captures are copies and do not depend on main's variables.
  addon::ToolPlaces places{.systems = [disk, host, prefix, roaming] {
    platform::wine::System system = platform::wine::read_system(*disk, host, prefix);
    // Makes sure the large file's folder is known even if this bare prefix yields none.
    if (!system.app_data) system.app_data = roaming;
    return std::vector{system};
  }};
  auto watcher = addon::new_watcher({.data_folder = root / "data",
                                     .disk = disk,
                                     .downloads = nullptr,
                                     .folder_settings = std::make_shared<Folders>(games),
                                     .process_list = {},
                                     .tool_places = places});

  // The per-folder way: every folder reads the prefix and the files afresh.
  auto per_folder = [&] {
    // Read before the lock is taken, so this part adds to the total time but not to the waiter's.
    const settings::Settings settings = settings::load(*disk, watcher->config_path());
    std::vector<addon::AddonFolderView> views;
    // Held until the lambda returns, across all folders, so another taker can wait for nearly the
    // whole run.
    auto state = watcher->lock();
    for (const fs::path& game : watcher->sempral_folders()) {
      // A new ToolFiles for each folder, so that nothing read for one can serve the next. Moving
      // it out of the loop would undo the comparison.
      addon::ToolFiles tools(*disk);
      views.push_back(addon::holder_of(
          game, {.disk = *disk, .settings = settings, .state = *state, .places = places, .tools = tools}));
    }
    return views;
  };

  // The timings only compare if both ways give equal views. This also gives each way one untimed
  // run first.
  if (addon::folder_views(*watcher) != per_folder()) {
    std::fprintf(stderr, "the two ways disagree\n");
    return 1;
  }
  std::vector<double> once, once_held, again, again_held;
  for (int i = 0; i < rounds; ++i) {
    // The two ways alternate within a round, so a change in the machine's load falls on both
    // rather than on one.
    auto [a, b] = timed_with_waiter(*watcher, [&] { (void)addon::folder_views(*watcher); });
    once.push_back(a);
    once_held.push_back(b);
    auto [c, d] = timed_with_waiter(*watcher, [&] { (void)per_folder(); });
    again.push_back(c);
    again_held.push_back(d);
  }
  // Takes a copy, so sorting leaves the caller's order alone. For an even number it picks the
  // upper middle: of 4 values, the third.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double file_mb = static_cast<double>(instances.size()) / 1e6;
  std::printf(
      "addon_folders: %d folders, AddonGameInstance.json %.1f MB (%d addons x %d paths), %d rounds, "
      "medians\n",
      kFolders, file_mb, kAddons, kPathsPerAddon, rounds);
  std::printf("  files read once per call:   %8.1f ms, the addon thread waited at most %8.1f ms\n",
              median(once), median(once_held));
  std::printf("  files read once per folder: %8.1f ms, the addon thread waited at most %8.1f ms\n",
              median(again), median(again_held));
  const double speedup = median(again) / median(once);
  std::printf("  %.1fx faster (target at least %.0fx): %s\n", speedup, kTarget,
              speedup >= kTarget ? "met" : "MISSED");
  fs::remove_all(root);
  // 2 means the target was missed, while 1 is kept for a failed setup or views that disagree.
  return speedup >= kTarget ? 0 : 2;
}
