#include "platform/processes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "game/folders.h"
#include "platform/disk.h"
#include "support/started_program.h"
#include "support/temp_dir.h"

namespace tessary::platform::processes {
namespace {

namespace fs = std::filesystem;
using test::Started;
using test::TempDir;
using test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

std::string maps_line(std::string_view path) {
  return "7f0000000000-7f0000001000 r--p 00000000 08:01 131090                     " + std::string(path) +
         "\n";
}

// A cmdline file's bytes: each argument ends with a NUL.
std::string cmdline(std::initializer_list<std::string_view> args) {
  std::string bytes;
  for (std::string_view arg : args) {
    bytes += arg;
    bytes += '\0';
  }
  return bytes;
}

TEST(MappedProgramTest, TheWindowsProgramIsTheMappedExeNamedByArgv0ElseTheFirst) {
  const std::string maps = "00400000-00401000 r--p 00000000 08:01 1 /usr/bin/wine64-preloader\n" +
                           maps_line("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/conhost.exe") +
                           maps_line("/home/p/Games/World of Warcraft/_retail_/Wow.exe") +
                           maps_line("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll") +
                           "7ffd0000-7ffd1000 rw-p 00000000 00:00 0                          [stack]\n"
                           "7ffe0000-7ffe1000 rw-p 00000000 00:00 0\n";
  struct Case {
    std::string argv0;
    std::optional<fs::path> program;
  };
  const Case cases[] = {
      {"C:\\Program Files (x86)\\World of Warcraft\\_retail_\\Wow.exe",
       "/home/p/Games/World of Warcraft/_retail_/Wow.exe"},
      {"Z:\\home\\p\\Games\\World of Warcraft\\_retail_\\WOW.EXE",
       "/home/p/Games/World of Warcraft/_retail_/Wow.exe"},
      {"/usr/bin/wine64-preloader", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/conhost.exe"},
      {"", "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/conhost.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(mapped_program(maps, c.argv0), c.program) << c.argv0;
}

TEST(MappedProgramTest, TheKernelsWayOfWritingNamesIsUndone) {
  struct Case {
    std::string maps;
    std::optional<fs::path> program;
  };
  const Case cases[] = {
      {maps_line("/games/Wow.exe (deleted)"), "/games/Wow.exe"},
      {maps_line("/games/two\\012lines/Wow.EXE"), "/games/two\nlines/Wow.EXE"},
      {maps_line("/games/Wow.exe.bak") + maps_line("/games/exe") + maps_line("[heap]"), std::nullopt},
      {"", std::nullopt},
      {"garbage without fields", std::nullopt},
      // No line break at the end.
      {"1-2 r--p 0 0:0 5 /g/Wow.exe", "/g/Wow.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(mapped_program(c.maps, "Wow.exe"), c.program) << c.maps;
}

TEST(ProcessListTest, WineLoadersAreKnownByTheirProgramsName) {
  for (const char* loader : {"/usr/bin/wine", "/usr/bin/wine64", "/opt/wine/bin/wine-preloader",
                             "/home/p/.steam/Proton/files/bin/wine64-preloader"})
    EXPECT_TRUE(is_wine_loader(loader)) << loader;
  for (const char* other : {"/usr/bin/wineserver", "/usr/bin/winecfg", "/usr/bin/bash", "/games/Wow.exe"})
    EXPECT_FALSE(is_wine_loader(other)) << other;
}

// A folder laid out as /proc, one process at a time.
class FakeProc {
 public:
  void process(const std::string& pid, std::optional<fs::path> exe, std::string args, std::string comm,
               std::string maps = {}) {
    fs::path folder = dir / pid;
    fs::create_directories(folder);
    if (exe) fs::create_symlink(*exe, folder / "exe");
    write_file(folder / "cmdline", args);
    write_file(folder / "comm", comm);
    write_file(folder / "maps", maps);
  }

  TempDir dir;
};

TEST(ProcessListTest, EachProcessIsListedByTheBestPathItsFilesGive) {
  FakeProc proc;
  proc.process("1", "/usr/lib/systemd/systemd", cmdline({"/sbin/init", "splash"}), "systemd\n");
  proc.process("2", std::nullopt, "", "kthreadd\n");  // a kernel thread
  // Another user's process: its program file cannot be read.
  proc.process("310", std::nullopt, cmdline({"bash", "-l"}), "bash\n");
  proc.process("1200", "/usr/bin/wine64-preloader",
               cmdline({"C:\\Program Files (x86)\\World of Warcraft\\_retail_\\Wow.exe"}), "Wow.exe\n",
               maps_line("/usr/bin/wine64-preloader") +
                   maps_line("/home/p/.wine/drive_c/Program Files (x86)/World of Warcraft/_retail_/Wow.exe"));
  // A Wine loader with no Windows program mapped (yet) is the loader.
  proc.process("1300", "/usr/bin/wine", cmdline({"wine"}), "wine\n", maps_line("/usr/bin/wine"));
  // A native program whose name ends in ".exe" is just that.
  proc.process("1400", "/opt/tools/Wow.exe", cmdline({"./Wow.exe"}), "Wow.exe\n");
  // Gone between the listing and the reading: its files are gone too.
  fs::create_directories(proc.dir / "1500");
  fs::create_directories(proc.dir / "self");
  write_file(proc.dir / "uptime", "1.0 1.0\n");

  IoResult<std::vector<fs::path>> listed = list_in(proc.dir.path());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_THAT(*listed,
              ElementsAre("/usr/lib/systemd/systemd", "kthreadd", "bash",
                          "/home/p/.wine/drive_c/Program Files (x86)/World of Warcraft/_retail_/Wow.exe",
                          "/usr/bin/wine", "/opt/tools/Wow.exe"));
}

// A /proc/<pid>/stat line whose start time (field 22) is `started`; the
// name holds a space and a parenthesis, as a name may.
std::string stat_line(const std::string& pid, std::string_view started) {
  return pid + " (wine (x) 64) S 1 1 1 0 -1 4194304 100 0 0 0 5 3 0 0 20 0 1 0 " + std::string(started) +
         " 1000 100\n";
}

// The watch asks every 2 s: only this user's processes with a program file,
// and a Wine game's maps file read once while the process lives.
TEST(ProgramWalkTest, OwnProcessesOnlyAndAWineGamesAnswerRemembered) {
  FakeProc proc;
  const std::string game = "/home/p/.wine/drive_c/Program Files (x86)/World of Warcraft/_retail_/Wow.exe";
  proc.process("2", std::nullopt, "", "kthreadd\n");  // a kernel thread: no program file
  proc.process("900", "/usr/bin/bash", cmdline({"bash"}), "bash\n");
  proc.process("1200", "/usr/bin/wine64-preloader", cmdline({"C:\\World of Warcraft\\_retail_\\Wow.exe"}),
               "Wow.exe\n", maps_line("/usr/bin/wine64-preloader") + maps_line(game));
  write_file(proc.dir / "1200" / "stat", stat_line("1200", "5551"));
  // A Wine process that has not mapped its Windows program yet.
  proc.process("1300", "/usr/bin/wine", cmdline({"wine"}), "wine\n", maps_line("/usr/bin/wine"));
  write_file(proc.dir / "1300" / "stat", stat_line("1300", "6000"));

  const auto uid = static_cast<unsigned>(::getuid());
  ProgramWalk walk(proc.dir.path(), uid);
  EXPECT_THAT(walk.list().value(), ElementsAre("/usr/bin/bash", game, "/usr/bin/wine"));
  EXPECT_EQ(walk.maps_read(), 2u);

  // The game's answer stands while its id, start time and program file do;
  // the process that named no Windows program is looked at again.
  write_file(proc.dir / "1200" / "maps", maps_line("/usr/bin/wine64-preloader"));
  write_file(proc.dir / "1300" / "maps", maps_line("/usr/bin/wine") + maps_line("/games/_classic_/Wow.exe"));
  EXPECT_THAT(walk.list().value(), ElementsAre("/usr/bin/bash", game, "/games/_classic_/Wow.exe"));
  EXPECT_EQ(walk.maps_read(), 3u);
  EXPECT_THAT(walk.list().value(), ElementsAre("/usr/bin/bash", game, "/games/_classic_/Wow.exe"));
  EXPECT_EQ(walk.maps_read(), 3u);

  // Another process under the same id is read afresh.
  write_file(proc.dir / "1200" / "stat", stat_line("1200", "7777"));
  EXPECT_THAT(walk.list().value(),
              ElementsAre("/usr/bin/bash", "/usr/bin/wine64-preloader", "/games/_classic_/Wow.exe"));
  EXPECT_EQ(walk.maps_read(), 4u);

  // Another user's processes are not looked at.
  ProgramWalk others(proc.dir.path(), uid + 1);
  EXPECT_THAT(others.list().value(), testing::IsEmpty());
  EXPECT_FALSE(ProgramWalk(proc.dir / "missing", uid).list());
}

TEST(ProcessListTest, AFolderThatCannotBeListedIsTheFailure) {
  TempDir dir;
  IoResult<std::vector<fs::path>> listed = list_in(dir / "missing");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, IoErrorKind::NotFound);
}

TEST(ProcessListTest, ARunningGameProgramIsListedByItsHostPath) {
  TempDir dir;
  const fs::path game = dir / "World of Warcraft" / "_retail_" / "Wow.exe";
  fs::create_directories(game.parent_path());
  fs::copy_file("/bin/sleep", game);
  fs::permissions(game, fs::perms::owner_all);

  EXPECT_THAT(list().value(), Not(Contains(game)));
  Started running(game, {"30"});
  IoResult<std::vector<fs::path>> listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_THAT(*listed, Contains(game));
  // The list holds this process too.
  EXPECT_THAT(*listed, Contains(fs::read_symlink("/proc/self/exe")));

  disk::SystemDisk disk;
  EXPECT_TRUE(game::wow_running(&list, disk));
}

TEST(ProcessListTest, AWindowsProgramMappedByAWineLoaderIsListedByItsHostPath) {
  TempDir dir;
  const fs::path loader = dir / "wine" / "bin" / "wine64-preloader";
  fs::create_directories(loader.parent_path());
  fs::copy_file(TESSARY_BINARY_DIR "/tests/map_file_child", loader);
  const fs::path game =
      dir / "drive_c" / "Program Files (x86)" / "World of Warcraft" / "_classic_" / "WowClassic.exe";
  write_file(game, std::string(8192, 'M'));

  Started running(loader, {game.string()});
  ASSERT_EQ(running.first_line(), "ready");
  IoResult<std::vector<fs::path>> listed = list();
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_THAT(*listed, Contains(game));
  EXPECT_THAT(*listed, Not(Contains(loader)));
}

// The real /proc: the stand-in Wine game is found through the walk, look
// after look, beside this process.
TEST(ProgramWalkTest, FindsARunningWineGameOnTheRealProc) {
  TempDir dir;
  const fs::path loader = dir / "wine" / "bin" / "wine64-preloader";
  fs::create_directories(loader.parent_path());
  fs::copy_file(TESSARY_BINARY_DIR "/tests/map_file_child", loader);
  const fs::path game = dir / "drive_c" / "World of Warcraft" / "_retail_" / "Wow.exe";
  write_file(game, std::string(8192, 'M'));
  Started running(loader, {game.string()});
  ASSERT_EQ(running.first_line(), "ready");
  ProgramWalk walk;
  for (int look = 0; look < 3; ++look) {
    SCOPED_TRACE(look);
    IoResult<std::vector<fs::path>> listed = walk.list();
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_THAT(*listed, Contains(game));
    EXPECT_THAT(*listed, Contains(fs::read_symlink("/proc/self/exe")));
  }
}

}  // namespace
}  // namespace tessary::platform::processes
