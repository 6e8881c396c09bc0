// A process killed at any moment of a whole-file write leaves the target with
// its old or its new content, never a mix; only its temporary file may stay.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk_writer_contents.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of environ to the program. start_writer hands it to posix_spawn so
// that the child gets this process's environment.
extern char** environ;

namespace tessary::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWriter = TESSARY_BINARY_DIR "/tests/disk_writer_child";

// Nothing here cleans up after itself: whoever starts a writer must reap the pid with waitpid and
// close out.
struct Writer {
  pid_t pid = -1;
  int out = -1;  // the child's standard output
};

Writer start_writer(const fs::path& target, const char* mode) {
  Writer writer;
  int pipe_fds[2];
  // With O_CLOEXEC the child keeps neither pipe end under its old number. The copy that adddup2
  // puts on its standard output does not carry the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return writer;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const std::string target_text = target.string();
  std::vector<char*> argv = {const_cast<char*>(kWriter), const_cast<char*>(target_text.c_str()),
                             const_cast<char*>(mode), nullptr};
  // posix_spawn returns the error number and may leave the pid unspecified on failure, so -1 is
  // put back for the caller's check.
  if (::posix_spawn(&writer.pid, kWriter, &actions, nullptr, argv.data(), environ) != 0) writer.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed by now, so a child that dies without writing gives end of
  // file: the caller's read returns 0 instead of blocking.
  writer.out = pipe_fds[0];
  return writer;
}

// The pid in a temporary file's name ".<name>.<pid>-<n>.tmp", or -1.
long temp_owner(const std::string& file_name, const std::string& target_name) {
  const std::string prefix = "." + target_name + ".";
  if (!file_name.starts_with(prefix) || !file_name.ends_with(".tmp")) return -1;
  // For ".state.json.4242-7.tmp" and the target "state.json" the prefix is 12 characters long, the
  // dash is at 16, and the 4 characters between them give 4242.
  const std::size_t dash = file_name.find('-', prefix.size());
  if (dash == std::string::npos) return -1;
  return std::stol(file_name.substr(prefix.size(), dash - prefix.size()));
}

TEST(DiskKillTest, KilledWritersNeverLeaveATornTarget) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  const std::string contents[3] = {writer_content(0), writer_content(1), writer_content(2)};
  // The seed goes into the trace of a failure, so the same series of delays can be drawn again.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 20'000);

  std::set<long> killed;
  for (int round = 0; round < 30; ++round) {
    Writer writer = start_writer(target, "loop");
    ASSERT_GT(writer.pid, 0) << "cannot start " << kWriter;
    char done = 0;
    const bool wrote_once = ::read(writer.out, &done, 1) == 1;  // a write has completed
    if (wrote_once) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(writer.pid, SIGKILL);
    int status = 0;
    ::waitpid(writer.pid, &status, 0);
    ::close(writer.out);
    ASSERT_TRUE(wrote_once) << "the writer ended by itself, status " << status;
    killed.insert(writer.pid);

    const std::string now = read_file(target);
    // The looping writer may leave content 0 or 1. Content 2 is kept for the last writer, so
    // finding it later proves that the last write took effect.
    ASSERT_TRUE(now == contents[0] || now == contents[1])
        << "torn target in round " << round << ": " << now.size() << " bytes";
  }

  // A later write by a new process completes and leaves nothing of its own.
  Writer last = start_writer(target, "once");
  ASSERT_GT(last.pid, 0);
  int status = 0;
  ::waitpid(last.pid, &status, 0);
  ::close(last.out);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(read_file(target) == contents[2]);

  int stale = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "state.json") continue;
    const long owner = temp_owner(name, "state.json");
    // A file of the last writer, or a name that temp_owner answers with -1, is not among the
    // killed pids and fails here.
    EXPECT_TRUE(killed.count(owner) == 1) << "unexpected file " << name;
    ++stale;
  }
  // The number is printed and not checked, because it depends on where in a write each kill
  // happened to fall.
  std::printf("%d of 30 killed writers left a temporary file\n", stale);
}

}  // namespace
}  // namespace tessary::test
