/*
 * Checks which running programs count as a game in a given folder: a Windows program directly
 * inside it that is not the crash reporter. Folders are compared by path key, so letter case, kind
 * of slash and trailing separators do not matter.
 */
#include "game/running.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::addon {
namespace {

namespace fs = std::filesystem;

TEST(WowRunsInTest, OnlyAProgramDirectlyInTheFolderCounts) {
  struct Case {
    std::string what;
    std::vector<fs::path> programs;
    fs::path folder;
    bool runs;
  };
  // Launcher.EXE counts too: what is asked is the .exe ending in any case, not a known game name.
  // The bare Wow.exe has no parent folder, and an empty folder must not match that.
  const std::vector<Case> cases{
      {"the game in the folder", {"D:\\Games\\WoW\\Live\\Wow.exe"}, "D:\\Games\\WoW\\Live", true},
      {"the folder above does not count", {"D:\\Games\\WoW\\Live\\Wow.exe"}, "D:\\Games\\WoW", false},
      {"a program in a folder below",
       {"D:\\Games\\WoW\\Live\\Tools\\Patcher.exe"},
       "D:\\Games\\WoW\\Live",
       false},
      {"the crash reporter, in any case",
       {"D:\\Games\\WoW\\Live\\BlizzardError.EXE"},
       "D:\\Games\\WoW\\Live",
       false},
      {"any other program ending in .exe",
       {"D:\\Games\\WoW\\Live\\Launcher.EXE"},
       "d:/games/wow/live/",
       true},
      {"not a Windows program", {"/games/wow/_retail_/wow.sh"}, "/games/wow/_retail_", false},
      {"host paths, letter case and trailing separators",
       {"/usr/bin/bash", "/home/p/.wine/drive_c/WoW/_Retail_/Wow.exe"},
       "/home/p/.wine/drive_c/wow/_retail_//",
       true},
      {"a bare name lies in no folder", {"Wow.exe"}, "", false},
      {"no programs", {}, "D:\\Games\\WoW\\Live", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wow_runs_in(c.programs, c.folder), c.runs) << c.what;
}

TEST(WowRunsInTest, SameFolderComparesPathKeys) {
  EXPECT_TRUE(same_folder("C:\\Games\\WoW\\", "c:/games/wow"));
  EXPECT_FALSE(same_folder("C:\\Games\\WoW", "C:\\Games\\WoW2"));
}

}  // namespace
}  // namespace tessary::addon
