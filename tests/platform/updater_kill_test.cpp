// An install killed at any moment leaves "current" naming a complete
// version, and the next start tidies what the cut-off install left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/updater_install_contents.h"
#include "platform/updater_installation.h"
#include "support/installation.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tessary::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstaller = TESSARY_BINARY_DIR "/tests/updater_install_child";

TEST(UpdaterKillTest, KilledInstallsAlwaysLeaveACompleteCurrentVersion) {
  TempDir dir;
  // 1.0.0 gets the content release_content gives, so the comparison below holds for it as for the
  // installed versions.
  make_installation(dir.path(), "1.0.0", release_content("1.0.0"));
  const fs::path root = dir / "tessary";
  const unsigned seed = std::random_device()();
  // A failure shows the seed, so the same delays can be drawn again, though the timing of the
  // processes still varies.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 30'000);

  // The rounds share one root, so each installer starts on whatever the last kill left.
  for (int round = 0; round < 30; ++round) {
    int out[2];
    // Both ends close when the installer starts. It keeps only the copy made as its standard
    // output.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string root_text = root.string();
    std::vector<char*> argv = {const_cast<char*>(kInstaller), const_cast<char*>(root_text.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, kInstaller, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char done = 0;
    // Gives 1 once the first install is complete, or 0 at the end of the pipe if the installer
    // ended early. That end comes only because the parent closed its own write end above.
    const bool installed_once = ::read(out[0], &done, 1) == 1;
    // Up to 30 ms more puts the kill somewhere in the later installs, which replace 2.0.0 and
    // 3.0.0 by turns.
    if (installed_once) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    // Checked only after the kill and the wait, so a failure here leaves no process behind.
    ASSERT_TRUE(installed_once) << "the installer ended by itself, status " << status;

    const std::optional<std::string> current = link_name(root / "current");
    ASSERT_TRUE(current == "1.0.0" || current == "2.0.0" || current == "3.0.0") << "round " << round;
    // Compared inside ASSERT_TRUE, because ASSERT_EQ would print both contents of 2 MiB on a
    // failure.
    ASSERT_TRUE(read_file(root / "versions" / *current / "tessary") == release_content(*current))
        << "round " << round << ": current names an incomplete " << *current;
  }

  log::Capture capture;
  // "x" is no version the installer writes, so it can't match a pending one.
  platform::updater::Installation(root, *link_name(root / "current")).settle("x");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root / "versions")) left.push_back(entry.path().filename());
  EXPECT_LE(left.size(), 3u) << testing::PrintToString(left);
  // A leading dot marks a partial folder, and none may outlast the tidying.
  for (const std::string& name : left) EXPECT_NE(name.front(), '.') << name;
}

}  // namespace
}  // namespace tessary::test
