/*
 * Checks how Wine prefixes are found and read, using real folders and links in a temporary
 * directory and a made-up Host that supplies the environment variables and mounts. prefix_folders
 * turns variables, home folders and launcher settings into an ordered list; read_system gives one
 * prefix its drive map and data folders; to_host then uses that map to translate Windows paths.
 * PrefixSystems joins the first two steps. The mount table and Lutris parsers are tested
 * separately on plain text, without touching the disk.
 */
#include "platform/wine.h"

#include <gtest/gtest.h>

#include "support/game_fixtures.h"
#include "support/temp_dir.h"

namespace tessary::platform::wine {
namespace {

namespace fs = std::filesystem;
using disk::SystemDisk;
using test::fixture_host;
using test::PrefixFixture;
using test::TempDir;
using test::write_file;

class WineTest : public ::testing::Test {
 protected:
  TempDir dir;
  SystemDisk disk;

  // An empty drive_c is enough for a folder to count as a prefix. The folder is returned so that a
  // test can use the same path in its expectations.
  fs::path make_prefix(const fs::path& folder) {
    fs::create_directories(folder / "drive_c");
    return folder;
  }
};

TEST_F(WineTest, PrefixesAreLookedForInEveryUsualPlaceInOrder) {
  const fs::path home = dir / "home";
  const fs::path custom = make_prefix(dir / "custom");
  const fs::path dot_wine = make_prefix(home / ".wine");
  const fs::path games = make_prefix(home / "Games" / "battlenet");
  fs::create_directories(home / "Games" / "notes");  // no drive_c
  const fs::path lutris = make_prefix(dir / "Lutris Games" / "wow");
  // The prefix is not named here, only the folder above it: "wow" has to be found as a child of
  // the game_path folder. The quotes must come off, and the space inside them must stay.
  write_file(home / ".config/lutris/system.yml",
             "system:\n  game_path: '" + (dir / "Lutris Games").string() + "'\n  other: 1\n");
  // Lutris games whose prefixes lie outside the games folder, named only in
  // their own files (and one named twice, and one file that names none).
  const fs::path lutris_own = make_prefix(dir / "Prefixes" / "battlenet");
  const fs::path lutris_local = make_prefix(dir / "Prefixes" / "wow classic");
  // Two prefix lines stand in this file. The one under game counts; /elsewhere belongs to the wine
  // section and must not show up in the result.
  write_file(home / ".config/lutris/games/battlenet-1700000000.yml",
             "game:\n  exe: " + (lutris_own / "drive_c/Battle.net.exe").string() + "\n  prefix: " +
                 lutris_own.string() + "\n  arch: win64\nsystem: {}\nwine:\n  prefix: /elsewhere\n");
  write_file(home / ".config/lutris/games/notes.txt", "game:\n  prefix: " + (dir / "custom").string() + "\n");
  write_file(home / ".local/share/lutris/games/wow-classic-1.yml",
             "name: x\ngame:\n    prefix: '" + lutris_local.string() + "'\n");
  // The trailing slash makes this a different text for the same folder, so duplicates have to be
  // recognised after the path is normalised.
  write_file(home / ".local/share/lutris/games/again.yml", "game:\n  prefix: " + lutris_own.string() + "/\n");
  write_file(home / ".local/share/lutris/games/native.yml", "game:\n  exe: /usr/games/x\n");
  const fs::path bottle = make_prefix(home / ".local/share/bottles/bottles/Battle");
  const fs::path flatpak_bottle =
      make_prefix(home / ".var/app/com.usebottles.bottles/data/bottles/bottles/Gaming");
  const fs::path steam = make_prefix(home / ".local/share/Steam/steamapps/compatdata/2000001/pfx");
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(home / ".local/share/Steam", home / ".steam/steam");  // the same library again
  const fs::path flatpak_steam = make_prefix(
      home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/2000002/pfx");
  const fs::path extra = make_prefix(dir / "extra");
  make_prefix(dir / "relative");

  // WINEPREFIX loses its trailing slash on the way to the result. Of the six entries in the
  // colon-separated list only "extra" adds a folder: two are empty, one is relative, one repeats
  // custom and one doesn't exist.
  const Host host = fixture_host({
      {"HOME", home.string()},
      {"WINEPREFIX", custom.string() + "/"},
      {"TESSARY_WINE_PREFIXES",
       ":relative:" + extra.string() + "::" + custom.string() + ":" + (dir / "nothing").string()},
  });
  // The vectors are compared in order, so the sequence is part of the contract: WINEPREFIX first,
  // then the places under home, and the extra list last. A folder reached twice keeps its first
  // position, which is why custom, lutris_own and the Steam prefix appear once each.
  EXPECT_EQ(prefix_folders(disk, host),
            (std::vector<fs::path>{custom, dot_wine, games, lutris, lutris_own, lutris_local, bottle,
                                   flatpak_bottle, steam, flatpak_steam, extra}));
}

TEST_F(WineTest, WithoutHomeOnlyTheNamedPrefixes) {
  const fs::path a = make_prefix(dir / "a");
  const fs::path b = make_prefix(dir / "b");
  // With HOME unset, the places under home are left out and the named list still works. With no
  // variables at all the result is an empty list, not an error.
  const Host host = fixture_host({{"TESSARY_WINE_PREFIXES", a.string() + ":" + b.string()}});
  EXPECT_EQ(prefix_folders(disk, host), (std::vector<fs::path>{a, b}));
  EXPECT_TRUE(prefix_folders(disk, fixture_host({})).empty());
}

TEST_F(WineTest, TheDriveMapHoldsTheLocalDrivesCToZ) {
  PrefixFixture prefix(dir / "bnet");
  fs::create_directories(dir / "second");
  fs::create_directories(dir / "third");
  fs::create_directories(dir / "nas" / "share");
  prefix.map_drive("d:", dir / "second/");
  // The target is relative to the dosdevices folder: from bnet/dosdevices two steps up lead to the
  // temporary directory, so G: becomes its "third" folder. The upper-case letter is stored as 'g'.
  prefix.map_drive("G:", "../../third");
  prefix.map_drive("z:", "/");
  prefix.map_drive("a:", dir / "second");  // A and B are never drives
  prefix.map_drive("c::", "/dev/sda1");    // a raw device, not a drive
  prefix.map_drive("com1", "/dev/ttyS0");
  prefix.map_drive("e:", dir / "nas" / "share");  // on a network mount
  prefix.map_drive("f:", dir / "unplugged");      // leads nowhere
  // An entry in dosdevices whose name isn't a drive letter and a colon is passed over, even when
  // it is a real folder.
  fs::create_directories(prefix.root() / "dosdevices" / "unc");

  // The second argument of fixture_host lists the network mounts. Drive e: lies below "nas", so it
  // drops out of the map although its folder exists.
  const System system = read_system(disk, fixture_host({}, {dir / "nas"}), prefix.root());
  EXPECT_EQ(system.prefix, prefix.root());
  EXPECT_EQ(system.drives, (std::vector<Drive>{
                               {'c', prefix.drive_c()},
                               {'d', dir / "second"},
                               {'g', dir / "third"},
                               {'z', "/"},
                           }));
  EXPECT_EQ(system.program_data, prefix.program_data());
  EXPECT_EQ(system.app_data, prefix.app_data());
}

// Wine makes dosdevices on a prefix's first start; before that (or in a
// prefix copied without it) drive_c is still C:, and its usual folders count.
TEST_F(WineTest, APrefixWithoutDosdevicesHasItsDriveCAsC) {
  const fs::path prefix = make_prefix(dir / "fresh");
  EXPECT_EQ(read_system(disk, fixture_host({}), prefix).drives,
            (std::vector<Drive>{{'c', prefix / "drive_c"}}));
  // With dosdevices, the map is what it holds, even without C:.
  fs::create_directories(prefix / "dosdevices");
  EXPECT_TRUE(read_system(disk, fixture_host({}), prefix).drives.empty());
}

// A drive on a removable mount stays in the map, marked, so that paths the
// system's files name still turn into host paths; the search never walks it.
TEST_F(WineTest, ARemovableDriveIsMappedButNotFixed) {
  PrefixFixture prefix(dir / "bnet");
  fs::create_directories(dir / "stick");
  fs::create_directories(dir / "second");
  prefix.map_drive("d:", dir / "second");
  prefix.map_drive("e:", dir / "stick");
  // The third argument lists the removable mounts. Unlike a network drive, which is left out of
  // the map, e: is kept here with its last field false.
  const System system = read_system(disk, fixture_host({}, {}, {dir / "stick"}), prefix.root());
  EXPECT_EQ(system.drives, (std::vector<Drive>{
                               {'c', prefix.drive_c(), true},
                               {'d', dir / "second", true},
                               {'e', dir / "stick", false},
                           }));
  // The Games folder was never created on the stick; translation needs only the drive's entry in
  // the map, not an existing target.
  EXPECT_EQ(to_host(disk, system, "E:\\Games"), dir / "stick" / "Games");
}

TEST_F(WineTest, TheUsersAppData) {
  const fs::path users = dir / "p" / "drive_c" / "users";
  fs::create_directories(users / "Public" / "AppData" / "Roaming");
  fs::create_directories(users / "alice");  // no AppData
  fs::create_directories(users / "bob" / "appdata" / "roaming");
  fs::create_directories(users / "steamuser" / "AppData" / "Roaming");
  const fs::path prefix = dir / "p";

  // With no USER set, the folders under users are searched. Public is passed over although it has
  // a Roaming folder, alice has none, and bob is taken ahead of steamuser. His lower-case
  // "appdata/roaming" shows that the names are matched without regard to case.
  EXPECT_EQ(read_system(disk, fixture_host({}), prefix).app_data, users / "bob" / "appdata" / "roaming");
  EXPECT_EQ(read_system(disk, fixture_host({{"USER", "steamuser"}}), prefix).app_data,
            users / "steamuser" / "AppData" / "Roaming");
  // USER is a preference, not a demand: alice has no AppData, so the choice falls back to the same
  // search as without USER.
  EXPECT_EQ(read_system(disk, fixture_host({{"USER", "alice"}}), prefix).app_data,
            users / "bob" / "appdata" / "roaming");
  fs::remove_all(users / "bob");
  fs::remove_all(users / "steamuser");
  // Only Public still has a Roaming folder, and it doesn't stand in for a user's own, so the
  // result is empty.
  EXPECT_EQ(read_system(disk, fixture_host({}), prefix).app_data, std::nullopt);
}

TEST_F(WineTest, WindowsPathsTurnIntoHostPathsThroughTheDriveMap) {
  PrefixFixture prefix(dir / "bnet");
  const fs::path c = prefix.drive_c();
  fs::create_directories(c / "Program Files (x86)" / "World of Warcraft");
  fs::create_directories(c / "games" / "wow");
  fs::create_directories(dir / "second" / "Blizzard");
  prefix.map_drive("d:", dir / "second");
  const System system = read_system(disk, fixture_host({}), prefix.root());

  // Parts that exist are matched without regard to case and take the spelling on disk; a part that
  // doesn't exist is kept as written, so "C:\Games\WoW\_retail_" becomes games/wow/_retail_ under
  // drive_c. A ".." at the root of the drive stays there, which keeps the result below the drive's
  // folder. A path needs a mapped letter, a colon and a separator, so "C:" and "C:Games" give
  // nothing, and control characters refuse the whole path. The explicit length 10 keeps the NUL
  // inside the string, which a plain literal would end at.
  const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
      {"C:\\Program Files (x86)\\World of Warcraft", c / "Program Files (x86)" / "World of Warcraft"},
      {"c:/PROGRAM FILES (X86)/world of warcraft/", c / "Program Files (x86)" / "World of Warcraft"},
      {"C:\\Games\\WoW\\_retail_", c / "games" / "wow" / "_retail_"},
      {"C:\\Missing\\Sub", c / "Missing" / "Sub"},
      {"C:\\\\a\\.\\b\\..\\\\c", c / "a" / "c"},  // doubled separators, "." and ".." as Windows reads them
      {"C:\\..\\..\\etc\\passwd", c / "etc" / "passwd"},
      {"D:\\blizzard\\World of Warcraft", dir / "second" / "Blizzard" / "World of Warcraft"},
      {"C:\\", c},
      {"E:\\Games", std::nullopt},
      {"C:", std::nullopt},
      {"C:Games", std::nullopt},
      {"\\\\server\\share\\Games", std::nullopt},
      {"/home/player", std::nullopt},
      {std::string("C:\\Games\0x", 10), std::nullopt},
      {"C:\\Games\tx", std::nullopt},
  };
  for (const auto& [windows, host] : cases) {
    SCOPED_TRACE(windows);
    EXPECT_EQ(to_host(disk, system, windows), host);
  }
}

TEST_F(WineTest, SystemsListsEachPrefixFound) {
  PrefixFixture first(dir / "first");
  PrefixFixture second(dir / "second", "steamuser");
  // No USER is given, so the second prefix's app data has to be found by searching its users
  // folder, where the account is named steamuser.
  PrefixSystems systems(
      disk, fixture_host({{"TESSARY_WINE_PREFIXES", first.root().string() + ":" + second.root().string()}}));
  const std::vector<System> list = systems.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].prefix, first.root());
  EXPECT_EQ(list[1].app_data, second.app_data());
  EXPECT_EQ(list[1].drives, (std::vector<Drive>{{'c', second.drive_c()}}));
}

TEST(WineMountTest, TheMountThatHoldsAPath) {
  // The lines follow Linux's mountinfo layout. The optional fields such as shared:3 and master:4
  // vary in number, so the type can only be found after the lone "-". A space in a mount point is
  // written as \040 and must be decoded before comparing. The malformed line has to be skipped
  // without losing the one after it.
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:40 / /mnt/nas rw,relatime shared:20 - nfs4 server:/export rw,vers=4.2\n"
      "41 22 0:41 / /mnt/my\\040share rw - cifs //host/share rw\n"
      "42 22 0:42 / /media/disk rw - vfat /dev/sdb1 rw\n"
      "43 22 0:43 / /media/disk rw - fuse.sshfs host:/ rw\n"
      "bad line\n"
      "44 22 0:44 / /home/p/remote rw shared:3 master:4 - fuse.sshfs me@host:/ rw\n";
  // The deepest mount point above the path wins, compared by whole path parts: /mnt/nasty is not
  // below /mnt/nas, so it falls back to the root's ext4.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {"/", "ext4"},
      {"/home/p/Games", "ext4"},
      {"/mnt/nas", "nfs4"},
      {"/mnt/nas/wow/drive_c", "nfs4"},
      {"/mnt/nasty", "ext4"},
      {"/mnt/my share/x", "cifs"},
      {"/media/disk/x", "fuse.sshfs"},  // mounted over the earlier one
      {"/home/p/remote", "fuse.sshfs"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(mount_type_of(table, path), type);
  }
  // An empty table has no root entry to fall back on, so there is no type rather than a default
  // one.
  EXPECT_EQ(mount_type_of("", "/x"), std::nullopt);
}

// The desktop mounts removable media under /media or /run/media; a fixed
// disk, the root and RAM file systems elsewhere are fixed.
TEST(WineMountTest, RemovableMountPoints) {
  const std::string table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:30 / /tmp rw - tmpfs tmpfs rw\n"
      "42 22 8:17 / /media/p/STICK rw - vfat /dev/sdb1 rw\n"
      "43 22 8:33 / /run/media/p/CARD\\040ONE rw - exfat /dev/sdc1 rw\n"
      "44 22 8:49 / /mnt/games rw - ext4 /dev/sdd1 rw\n";
  // What counts is the mount that holds the path, not the path's own text. /media itself lies on
  // the root mount, so it is not removable, while everything below /media/p/STICK is.
  const std::vector<std::pair<fs::path, bool>> cases = {
      {"/", false},
      {"/home/p/Games", false},
      {"/tmp/prefix", false},
      {"/media/p/STICK", true},
      {"/media/p/STICK/Games", true},
      {"/run/media/p/CARD ONE/wow", true},
      {"/mnt/games/wow", false},
      {"/media", false},
  };
  for (const auto& [path, removable] : cases) {
    SCOPED_TRACE(path);
    const auto point = mount_point_of(table, path);
    ASSERT_TRUE(point);
    EXPECT_EQ(is_removable_mount_point(*point), removable);
  }
  // The folder that holds the mount points is not one itself, and "media" counts only at the start
  // of the path, not further down as in the next check.
  EXPECT_FALSE(is_removable_mount_point("/run/media"));
  EXPECT_FALSE(is_removable_mount_point("/home/p/media/x"));
}

TEST(WineMountTest, TypesNeverSearched) {
  // The "fuse" beginning doesn't decide by itself: fuse.sshfs reaches another machine and is
  // refused, while fuseblk and fuse.ntfs-3g serve local disks and have to stay searchable. The
  // full type name must be compared.
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "iso9660", "udf"}) {
    EXPECT_TRUE(is_unsearched_type(type)) << type;
  }
  for (const char* type :
       {"ext4", "btrfs", "xfs", "tmpfs", "overlay", "fuseblk", "fuse.ntfs-3g", "ntfs3", "vfat"}) {
    EXPECT_FALSE(is_unsearched_type(type)) << type;
  }
}

TEST(WineLutrisTest, GamePath) {
  // Both line endings are read, a comment after the value is cut off, and spaces within an
  // unquoted value are kept. Inside single quotes a doubled quote stands for one, so "Joe''s"
  // becomes "Joe's". A missing value and an empty quoted one both give nothing, so a caller
  // doesn't receive an empty path.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"system:\n  game_path: /home/p/Games\n", "/home/p/Games"},
      {"system:\r\n  game_path: /home/p/My Games  # where games go\r\n", "/home/p/My Games"},
      {"system:\n  game_path: '/home/p/Joe''s Games'\n", "/home/p/Joe's Games"},
      {"system:\n  game_path: \"/home/p/G\"\n", "/home/p/G"},
      {"system:\n  game_path:\n", std::nullopt},
      {"system:\n  game_path: ''\n", std::nullopt},
      {"system:\n  prefix_path: /x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [yml, path] : cases) {
    SCOPED_TRACE(yml);
    EXPECT_EQ(lutris_game_path(yml), path);
  }
}

TEST(WineLutrisTest, GamePrefix) {
  // Only a prefix directly below the top-level game key counts. The same key at the top level, in
  // the wine section or nested under options is ignored, and so is a commented line. The sections
  // may come in either order, and the indentation may be two or four spaces, so the depth can't be
  // tied to a fixed column.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"game:\n  exe: /p/drive_c/x.exe\n  prefix: /p\nsystem: {}\n", "/p"},
      {"name: x\r\ngame:\r\n    prefix: '/home/p/Joe''s Games'  \r\n", "/home/p/Joe's Games"},
      {"game:\n  # prefix: /commented\n  prefix: \"/q\"  \n", "/q"},
      {"game:\n  exe: x\nwine:\n  prefix: /not-the-game\n", std::nullopt},
      {"game:\n  options:\n    prefix: /nested\n  arch: win64\n", std::nullopt},
      {"wine:\n  prefix: /w\ngame:\n  prefix: /g\n", "/g"},
      {"game:\n  prefix:\n", std::nullopt},
      {"prefix: /top\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [yml, prefix] : cases) {
    SCOPED_TRACE(yml);
    EXPECT_EQ(lutris_game_prefix(yml), prefix);
  }
}

}  // namespace
}  // namespace tessary::platform::wine
