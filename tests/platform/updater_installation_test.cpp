/*
 * Runs the installation code on real folders in a temporary directory and checks what is left on
 * disk. The tests follow an installation's life: it is located from the program's path, a version
 * is installed and switched to, and a later settle tidies up. The state they share with the code
 * is the root's "current" and "previous" links, its "pending" and "rolled-back" files and the
 * folders under "versions". Failures and leftovers are staged by hand before the call under test.
 */
#include "platform/updater_installation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "support/installation.h"
#include "support/log_print.h"
#include "support/minisign.h"
#include "support/temp_dir.h"

namespace tessary::platform::updater {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::link_name;
using test::make_installation;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kTarget = "tessary_lib::platform::updater";

TEST(UpdaterInstallationTest, FindsTheInstallationTheProgramRunsFrom) {
  TempDir dir;
  const fs::path program = make_installation(dir.path(), "1.0.0");
  auto found = Installation::locate(dir.path(), program);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->root(), dir / "tessary");
  EXPECT_EQ(found->running(), "1.0.0");
  EXPECT_EQ(found->launcher(), dir / "tessary/tessary");
  // An installed program is started again through the launcher. One from elsewhere, as the build
  // tree's below, is started by its own path.
  EXPECT_EQ(program_to_start(dir.path(), program), dir / "tessary/tessary");

  const fs::path build_tree = dir / "work/build/release/tessary";
  write_file(build_tree, "a program built here");
  EXPECT_EQ(program_to_start(dir.path(), build_tree), build_tree);

  struct Case {
    std::string name;
    fs::path program;
  };
  // These files are really there, so their refusal below comes from where they lie and not from a
  // missing file.
  write_file(dir / "tessary/versions/.2.0.0.partial-3/tessary", "cut off");
  write_file(dir / "tessary/versions/1.0.0/other", "not the program");
  write_file(dir / "elsewhere/versions/1.0.0/tessary", "a copy elsewhere");
  // Only versions/<version>/tessary, spelled out below the root, counts. The path through
  // "current" reaches the same file and is still refused. Linux adds " (deleted)" to the path of a
  // running program whose file was removed.
  const std::vector<Case> cases = {
      {"the build tree", build_tree},
      {"a partial folder", dir / "tessary/versions/.2.0.0.partial-3/tessary"},
      {"another file of a version", dir / "tessary/versions/1.0.0/other"},
      {"a copy elsewhere", dir / "elsewhere/versions/1.0.0/tessary"},
      {"through the link", dir / "tessary/current/tessary"},
      {"a program replaced while it runs", fs::path(program.string() + " (deleted)")},
  };
  for (const Case& c : cases) {
    auto refused = Installation::locate(dir.path(), c.program);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), kNotInstalled) << c.name;
  }
}

TEST(UpdaterInstallationTest, TrustsOnlyARootOfTheUsersOwn) {
  {
    TempDir dir;
    const fs::path program = make_installation(dir.path(), "1.0.0");
    // The version's folder and the links stay, so the missing launcher alone makes this no
    // installation.
    fs::remove(dir / "tessary/tessary");
    auto no_launcher = Installation::locate(dir.path(), program);
    ASSERT_FALSE(no_launcher);
    EXPECT_EQ(no_launcher.error(), kNotInstalled);
  }
  {
    TempDir dir;
    const fs::path program = make_installation(dir.path(), "1.0.0");
    // Group access is enough for a refusal, and the error names the folder instead of being
    // kNotInstalled, since an installation is there.
    fs::permissions(dir / "tessary", fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
    auto open = Installation::locate(dir.path(), program);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(),
              (dir / "tessary").string() + " is not a folder of the user's own that no one else may open");
  }
  {
    TempDir dir;
    // The installation behind the link is complete and the program's path is the real one. It is
    // refused because "tessary" in the data home is itself a link.
    const fs::path real = dir / "real";
    make_installation(real, "1.0.0");
    fs::create_directories(dir / "home");
    fs::create_symlink(real / "tessary", dir / "home/tessary");
    auto linked = Installation::locate(dir / "home", real / "tessary/versions/1.0.0/tessary");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), kNotInstalled);
  }
}

TEST(UpdaterInstallationTest, InstallWritesTheVersionAndSwitchesToItUnderWatch) {
  TempDir dir;
  // The object is made before the folders exist, so constructing it must not depend on them.
  Installation installation(dir / "tessary", "1.0.0");
  make_installation(dir.path(), "1.0.0");
  // What a cut-off install left under the new version's name goes first.
  write_file(dir / "tessary/versions/1.1.0/stale", "from an earlier try");

  auto installed = installation.install("1.1.0", bytes_of("the new program"));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(dir / "tessary/versions/1.1.0/tessary"), "the new program");
  EXPECT_EQ(names_in(dir / "tessary/versions/1.1.0"), std::vector<std::string>{"tessary"});
  // No partial folder is left beside the finished ones.
  EXPECT_EQ(names_in(dir / "tessary/versions"), (std::vector<std::string>{"1.0.0", "1.1.0"}));
  EXPECT_EQ(link_name(dir / "tessary/current"), "1.1.0");
  EXPECT_EQ(link_name(dir / "tessary/previous"), "1.0.0");
  // "pending" marks 1.1.0 as switched to but not yet started. It stays until that version settles
  // or is put back.
  EXPECT_EQ(read_file(dir / "tessary/pending"), "1.1.0\n");
  EXPECT_EQ(installation.link_target("current"), "1.1.0");
  // The full listing also shows that switching the links left no temporary name in the root.
  EXPECT_EQ(names_in(dir / "tessary"),
            (std::vector<std::string>{"current", "pending", "previous", "tessary", "versions"}));

  struct stat facts {};
  ASSERT_EQ(::stat((dir / "tessary/versions/1.1.0/tessary").c_str(), &facts), 0);
  // The mask leaves only the permission bits: the owner may read, write and run the program, and
  // no one else may do anything.
  EXPECT_EQ(facts.st_mode & 0777, 0700u);

  // Undoes the switch: "current" names the running version again and nothing is pending.
  auto back = installation.put_back();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(link_name(dir / "tessary/current"), "1.0.0");
  EXPECT_FALSE(fs::exists(dir / "tessary/pending"));
}

TEST(UpdaterInstallationTest, ReplacingALeftoverNeverFollowsItsLinks) {
  TempDir dir;
  Installation installation(dir / "tessary", "1.0.0");
  make_installation(dir.path(), "1.0.0");
  write_file(dir / "outside/keep", "not ours");
  // Here the leftover is itself a link. It has to be unlinked, because writing or deleting through
  // it would reach the folder outside.
  fs::create_symlink(dir / "outside", dir / "tessary/versions/1.1.0");
  ASSERT_TRUE(installation.install("1.1.0", bytes_of("new")));
  EXPECT_EQ(read_file(dir / "tessary/versions/1.1.0/tessary"), "new");
  EXPECT_FALSE(fs::is_symlink(dir / "tessary/versions/1.1.0"));
  EXPECT_EQ(read_file(dir / "outside/keep"), "not ours");

  fs::remove_all(dir / "tessary/versions/1.2.0");
  // Now the leftover is a real folder with a link inside, so the removal of its contents must
  // delete the link and not descend into it.
  fs::create_directories(dir / "tessary/versions/1.2.0");
  fs::create_symlink(dir / "outside", dir / "tessary/versions/1.2.0/inner");
  ASSERT_TRUE(installation.install("1.2.0", bytes_of("newer")));
  EXPECT_EQ(read_file(dir / "outside/keep"), "not ours");
}

// A version that "current" already names (the player started an older one by
// hand) is replaced without "current" ever naming a missing folder.
TEST(UpdaterInstallationTest, ReplacesTheCurrentVersionsFolderSafely) {
  TempDir dir;
  make_installation(dir.path(), "1.0.0");
  Installation installation(dir / "tessary", "1.0.0");
  ASSERT_TRUE(installation.install("1.1.0", bytes_of("first")));
  // The running version is still 1.0.0, so 1.1.0 is not refused as running although "current"
  // names it since the first install.
  ASSERT_TRUE(installation.install("1.1.0", bytes_of("second")));
  EXPECT_EQ(link_name(dir / "tessary/current"), "1.1.0");
  EXPECT_EQ(read_file(dir / "tessary/versions/1.1.0/tessary"), "second");
}

TEST(UpdaterInstallationTest, AFailedInstallLeavesCurrentAsItWas) {
  TempDir dir;
  make_installation(dir.path(), "1.0.0");
  Installation installation(dir / "tessary", "1.0.0");

  // The running version's own folder is never replaced, and the refusal comes as an error.
  auto running = installation.install("1.0.0", bytes_of("x"));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "1.0.0 is the running version");

  // With a file in place of the folder, opening "versions" fails with ENOTDIR, which is 20 on
  // Linux. "current" now dangles, so the check below reads the link's text and does not follow it.
  fs::rename(dir / "tessary/versions", dir / "tessary/moved");
  write_file(dir / "tessary/versions", "a file where the versions belong");
  auto broken = installation.install("1.1.0", bytes_of("x"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "versions: Not a directory (os error 20)");
  EXPECT_EQ(link_name(dir / "tessary/current"), "1.0.0");
  // Neither file nor link was made, so the install failed before it began to switch.
  EXPECT_FALSE(fs::exists(dir / "tessary/pending"));
  EXPECT_FALSE(fs::exists(dir / "tessary/previous"));
}

TEST(UpdaterInstallationTest, SettleRemovesItsOwnPendingAndLogsARollBack) {
  TempDir dir;
  make_installation(dir.path(), "1.0.0");
  Installation installation(dir / "tessary", "1.0.0");
  // Both files are as a roll back leaves them for the version that runs again: 1.0.0 has now
  // started, and 1.1.0 was given up.
  write_file(dir / "tessary/pending", "1.0.0\n");
  write_file(dir / "tessary/rolled-back", "1.1.0\n");
  {
    // The block ends this capture before the next one begins.
    log::Capture capture;
    installation.settle("1.0.0");
    EXPECT_EQ(test::logged_lines(capture),
              std::vector<std::string>{"[WARN][" + std::string(kTarget) +
                                       "] Tessary 1.1.0 did not start, so 1.0.0 runs again"});
  }
  // With "rolled-back" gone, the second settle has no roll back to report and must stay quiet.
  EXPECT_FALSE(fs::exists(dir / "tessary/pending"));
  EXPECT_FALSE(fs::exists(dir / "tessary/rolled-back"));

  // A pending version other than this one is the launcher's business.
  write_file(dir / "tessary/pending", "1.1.0\n");
  log::Capture quiet;
  installation.settle("1.0.0");
  EXPECT_EQ(read_file(dir / "tessary/pending"), "1.1.0\n");
  EXPECT_TRUE(quiet.entries().empty());
}

TEST(UpdaterInstallationTest, SettleKeepsOnlyTheCurrentPreviousAndRunningVersions) {
  TempDir dir;
  make_installation(dir.path(), "1.2.0");
  const fs::path versions = dir / "tessary/versions";
  // Of these, 1.0.0 becomes "current" and 1.1.0 "previous" below, while 1.2.0 runs. The old 0.9.0,
  // the partial folder, the stray file and the link have no claim to stay.
  for (const char* version : {"1.0.0", "1.1.0", "0.9.0", ".1.3.0.partial-7"})
    write_file(versions / version / "tessary", "x");
  write_file(versions / "stray-file", "x");
  write_file(dir / "outside/keep", "not ours");
  fs::create_symlink(dir / "outside", versions / "a-link");
  fs::create_symlink("versions/1.1.0", dir / "tessary/previous");
  // The link made with the installation names 1.2.0, and a symlink can't be created over an
  // existing name.
  fs::remove(dir / "tessary/current");
  fs::create_symlink("versions/1.0.0", dir / "tessary/current");  // the player runs 1.2.0 by hand

  log::Capture capture;
  Installation(dir / "tessary", "1.2.0").settle("1.2.0");
  EXPECT_EQ(names_in(versions), (std::vector<std::string>{"1.0.0", "1.1.0", "1.2.0"}));
  EXPECT_EQ(read_file(dir / "outside/keep"), "not ours");
  // Removing the stray file and the link is ordinary tidying: nothing is logged, not even a
  // warning.
  EXPECT_TRUE(capture.entries().empty()) << testing::PrintToString(test::logged_lines(capture));
}

}  // namespace
}  // namespace tessary::platform::updater
