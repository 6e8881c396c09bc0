/*
 * Checks how temporary files left behind by a write are recognised by name and swept away.
 * temp_name_parts takes a name apart into the target file and the writer's pid, and the sweep
 * tests then lay out real folders in which some names match and others must survive. The expected
 * count of each sweep is backed by looking at what is still on disk.
 */
#include "platform/leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "support/temp_dir.h"

namespace tessary::platform::disk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(LeftoversTest, OnlyNamesOurWriterMakesAreTemporaryFiles) {
  struct Case {
    const char* name;
    std::optional<TempNameParts> parts;
  };
  // The file name may hold dots itself: ".a.b.c.12-345.tmp" gives "a.b.c" and pid 12. The number
  // after the dash has to be there but is not returned.
  const std::vector<Case> cases = {
      {".config.json.4242-7.tmp", TempNameParts{"config.json", 4242}},
      {".WoWChatLog.txt.1-0.tmp", TempNameParts{"WoWChatLog.txt", 1}},
      {".a.b.c.12-345.tmp", TempNameParts{"a.b.c", 12}},
      {"config.json.4242-7.tmp", std::nullopt},    // no leading dot
      {".config.json.4242-7.tmpx", std::nullopt},  // another suffix
      {".config.json.4242-.tmp", std::nullopt},    // no number
      {".config.json.-7.tmp", std::nullopt},       // no pid
      {".config.json.42a2-7.tmp", std::nullopt},   // not digits
      {"..4242-7.tmp", std::nullopt},              // no file name
      {".4242-7.tmp", std::nullopt},
      {".config.json.99999999999-7.tmp", std::nullopt},  // past a pid's range
      {".notes.tmp", std::nullopt},                      // a player's own hidden file
  };
  for (const Case& c : cases) EXPECT_EQ(temp_name_parts(c.name), c.parts) << c.name;
  // The writer's own names read back.
  EXPECT_EQ(temp_name_parts(temp_name("state.json", 77, 3)), (TempNameParts{"state.json", 77}));
}

TEST(LeftoversTest, SweepsAnotherProcesssLeftoversAndNothingElse) {
  TempDir dir;
  const std::string own = std::to_string(::getpid());
  // The pid in the name is what tells another process's leftover from a write of this one.
  const std::string other = std::to_string(::getpid() + 1);
  write_file(dir / ("." + std::string("state.json.") + other + "-3.tmp"), "cut");
  write_file(dir / ("." + std::string("config.json.") + own + "-1.tmp"), "being written now");
  write_file(dir / "state.json", "{}");
  write_file(dir / ".notes.tmp", "the player's");
  write_file(dir / "backups" / "_retail_" / "ACC" / (".2026-01-01T00-00-00Z.lua." + other + "-9.tmp"), "big");
  write_file(dir / "backups" / "_retail_" / "ACC" / "2026-01-01T00-00-00Z.lua", "kept");
  TempDir elsewhere;
  write_file(elsewhere / (".x." + other + "-1.tmp"), "not under the data folder");
  // Two traps for the sweep: a linked folder whose target holds a matching name, and below it a
  // link whose own name matches.
  fs::create_directory_symlink(elsewhere.path(), dir / "linked");
  fs::create_symlink(dir / "state.json", dir / (".link." + other + "-2.tmp"));

  SystemDisk disk;
  // The matching file lies two folders further down, so a sweep of this folder alone finds
  // nothing. This has to run before the tree sweep, which removes that file.
  EXPECT_EQ(sweep_leftovers(disk, dir / "backups", Depth::folder), 0u) << "not deep unless asked";
  // The two are the state.json leftover at the top and the .lua one under ACC. This process's own
  // file, the player's .notes.tmp and both links are passed over.
  EXPECT_EQ(sweep_leftovers(disk, dir.path(), Depth::tree), 2u);
  EXPECT_FALSE(fs::exists(dir / (".state.json." + other + "-3.tmp")));
  EXPECT_FALSE(
      fs::exists(dir / "backups" / "_retail_" / "ACC" / (".2026-01-01T00-00-00Z.lua." + other + "-9.tmp")));
  EXPECT_TRUE(fs::exists(dir / (".config.json." + own + "-1.tmp")))
      << "a write of this process may be under way";
  EXPECT_TRUE(fs::exists(dir / "state.json"));
  EXPECT_TRUE(fs::exists(dir / ".notes.tmp"));
  EXPECT_TRUE(fs::exists(dir / "backups" / "_retail_" / "ACC" / "2026-01-01T00-00-00Z.lua"));
  EXPECT_TRUE(fs::exists(elsewhere / (".x." + other + "-1.tmp"))) << "links are never followed";
  EXPECT_TRUE(fs::is_symlink(dir / (".link." + other + "-2.tmp")));
}

TEST(LeftoversTest, InAPlayersFolderOnlyTheNamedFilesLeftoversGo) {
  TempDir dir;
  const std::string other = std::to_string(::getpid() + 1);
  write_file(dir / (".WoWChatLog.txt." + other + "-1.tmp"), "cut trim");
  write_file(dir / (".WoWCombatLog.txt." + other + "-1.tmp"), "another program's, by chance");
  SystemDisk disk;
  // Both names have the form of a leftover with the same foreign pid. The list of file names alone
  // decides here, so the one for WoWCombatLog.txt stays.
  EXPECT_EQ(sweep_leftovers(disk, dir.path(), Depth::folder, {"WoWChatLog.txt"}), 1u);
  EXPECT_FALSE(fs::exists(dir / (".WoWChatLog.txt." + other + "-1.tmp")));
  EXPECT_TRUE(fs::exists(dir / (".WoWCombatLog.txt." + other + "-1.tmp")));
}

}  // namespace
}  // namespace tessary::platform::disk
