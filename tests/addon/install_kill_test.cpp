// An install killed at any moment leaves, once recovery has run, both addon
// folders wholly old or both wholly new, and no work folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "addon/file_tree.h"
#include "addon/install.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tessary::addon::install {
namespace {

namespace fs = std::filesystem;
using test::file_tree;
using test::FileTree;

constexpr const char* kChild = TESSARY_BINARY_DIR "/tests/addon_install_child";

// A release of both folders, a few hundred files in all; each version has
// files of its own and different contents in the files they share.
FileTree release(int version) {
  FileTree tree;
  tree["TessaryKeepmark/TessaryKeepmark.toc"] = "## Version: 2.0." + std::to_string(version) + "\n";
  for (int i = 0; i < 160; ++i) {
    const std::string name = "TessaryKeepmark/Modules/m" + std::to_string(i + version * 7) + ".lua";
    tree[name] = std::string(200 + i * 13, static_cast<char>('a' + (i + version) % 26));
  }
  for (int i = 0; i < 60; ++i) {
    const std::string name = "TessaryKeepmark_ChatLog/c" + std::to_string(i + version * 3) + ".lua";
    tree[name] = "chat " + std::to_string(version) + " " + std::string(100 + i, 'x');
  }
  return tree;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child start_child(const fs::path& game, const fs::path& root, const char* mode) {
  Child child;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const std::string game_text = game.string();
  const std::string root_text = root.string();
  std::vector<char*> argv = {const_cast<char*>(kChild), const_cast<char*>(game_text.c_str()),
                             const_cast<char*>(root_text.c_str()), const_cast<char*>(mode), nullptr};
  if (::posix_spawn(&child.pid, kChild, &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// What the child printed until it ended.
std::string drain(int fd) {
  std::string said;
  char buffer[16];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
  return said;
}

struct LoopResult {
  int rounds = 0;
  int mid_install = 0;  // killed before the child said it was done
  int torn = 0;         // left neither release whole, or left work behind
  int journals = 0;     // killed between writing its journal and removing it
};

class AddonInstallKillTest : public ::testing::Test {
 protected:
  void SetUp() override { test::write_tree(root / "new", release(3)); }

  // Lays the old release in place again.
  void reset() {
    fs::remove_all(addons);
    test::write_tree(addons, release(2));
  }

  FileTree addon_folders() const {
    FileTree tree = file_tree(addons);
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".tessary-update"); });
    return tree;
  }

  // One install from start to end; its wall time bounds the kill delays.
  std::chrono::microseconds time_once(const char* mode) {
    reset();
    const auto start = std::chrono::steady_clock::now();
    Child child = start_child(game, root, mode);
    EXPECT_GT(child.pid, 0) << "cannot start " << kChild;
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    const std::string said = drain(child.out);
    ::close(child.out);
    EXPECT_EQ(said, "sd") << "status " << status;
    EXPECT_EQ(addon_folders(), release(3));
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  }

  LoopResult kill_loop(const char* mode, bool refuse_exchange, int rounds) {
    const std::chrono::microseconds whole = time_once(mode);
    const unsigned seed = std::random_device()();
    std::printf("%s: one install takes %lld us; seed %u\n", mode, static_cast<long long>(whole.count()),
                seed);
    std::mt19937 random(seed);
    // Most kills land inside the install. Copying the new release into the
    // work folder takes most of its time, so of every three kills one lands
    // anywhere, one in the install's last part, and one a few milliseconds
    // after the journal appears, where the folders are swapped. The
    // machine's speed changes under other work: the span the kills aim at
    // shrinks after an install that finished first and grows after a kill.
    std::uniform_real_distribution<double> anywhere(0.0, 0.9);
    std::uniform_real_distribution<double> late(0.7, 0.98);
    std::uniform_int_distribution<long long> swap_delay_us(0, 8'000);
    double span_us = static_cast<double>(whole.count());

    test::FaultyFileSystem files([refuse_exchange](const test::FsCall& call) -> std::optional<int> {
      return refuse_exchange && call.op == test::FsOp::Exchange ? std::optional(EINVAL) : std::nullopt;
    });
    test::ManualClock clock;
    platform::disk::SystemDisk disk(files, clock);
    const FileTree old_release = release(2);
    const FileTree new_release = release(3);

    LoopResult result;
    for (int round = 0; round < rounds; ++round) {
      reset();
      Child child = start_child(game, root, mode);
      if (child.pid <= 0) {
        ADD_FAILURE() << "cannot start " << kChild;
        break;
      }
      char started = 0;
      if (::read(child.out, &started, 1) != 1) {
        ADD_FAILURE() << "the child ended before it began";
        break;
      }
      if (round % 3 == 2) {
        // Into the swaps: soon after the journal appears, wherever that is.
        const fs::path journal = previous_path(root, game) / "journal.json";
        const auto give_up = std::chrono::steady_clock::now() + 4 * whole;
        while (!fs::exists(journal) && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(swap_delay_us(random)));
      } else {
        const double at = round % 3 == 0 ? anywhere(random) : late(random);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(at * span_us)));
      }
      ::kill(child.pid, SIGKILL);
      int status = 0;
      ::waitpid(child.pid, &status, 0);
      const bool finished = drain(child.out).find('d') != std::string::npos;
      ::close(child.out);

      if (fs::exists(root / "previous") && !fs::is_empty(root / "previous")) ++result.journals;
      recover_all(disk, root, {game});
      ++result.rounds;
      if (!finished) ++result.mid_install;
      span_us =
          finished ? span_us * 0.75 : std::min(span_us * 1.05, 2.0 * static_cast<double>(whole.count()));
      const FileTree now = addon_folders();
      const bool whole_release = now == old_release || now == new_release;
      const bool work_left = fs::exists(addons / ".tessary-update") ||
                             (fs::exists(root / "previous") && !fs::is_empty(root / "previous"));
      if (!whole_release || work_left) {
        ++result.torn;
        if (std::string_view(mode) != "in-place") {
          ADD_FAILURE() << "round " << round << (whole_release ? ": work left behind" : ": a torn addon")
                        << " (" << now.size() << " files)";
        }
      }
    }
    std::printf("%s: %d rounds, %d killed mid-install, %d of them with a journal, %d torn\n", mode,
                result.rounds, result.mid_install, result.journals, result.torn);
    return result;
  }

  test::TempDir dir;
  const fs::path game = dir / "World of Warcraft" / "_retail_";
  const fs::path addons = game / "Interface" / "AddOns";
  const fs::path root = dir / "data" / "addon-update";
};

TEST_F(AddonInstallKillTest, KilledInstallsLeaveBothFoldersOldOrBothNew) {
  const LoopResult result = kill_loop("exchange", false, 30);
  EXPECT_EQ(result.torn, 0);
  EXPECT_GE(result.journals, 3);
  EXPECT_GT(result.mid_install, result.rounds / 2);
}

TEST_F(AddonInstallKillTest, KilledInstallsLeaveBothFoldersOldOrBothNewWithoutTheExchange) {
  const LoopResult result = kill_loop("plain", true, 30);
  EXPECT_EQ(result.torn, 0);
  EXPECT_GE(result.journals, 3);
  EXPECT_GT(result.mid_install, result.rounds / 2);
}

// The loop itself must be able to fail: copying over the folders in place,
// as an install without swaps would, is caught.
TEST_F(AddonInstallKillTest, TheLoopCatchesAnInstallThatCopiesInPlace) {
  const LoopResult result = kill_loop("in-place", false, 10);
  EXPECT_GT(result.torn, 0);
}

}  // namespace
}  // namespace tessary::addon::install
