/*
 * Spawns a program with its standard output on a pipe, reads the pipe to its end, then waits for
 * the exit and stops the clock. The peak comes from one of two places: the closing line that
 * print_peak writes in the child and take_printed_peak cuts off here, or the report that GNU time
 * leaves in the temporary folder. run_mode builds on this for the benchmarks' own modes and takes
 * their seconds from the start of the captured text.
 */
#include "process_run.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

extern char** environ;

namespace tessary::bench {

namespace {

constexpr std::string_view kPeakLine = "peak-kB ";

// The run's output up to print_peak's line, and the peak it names; 0 without it.
long take_printed_peak(std::string& output) {
  const std::size_t at = output.rfind(kPeakLine);
  if (at == std::string::npos || (at > 0 && output[at - 1] != '\n')) return 0;
  const long peak = std::strtol(output.c_str() + at + kPeakLine.size(), nullptr, 10);
  output.erase(at);
  return peak;
}

// GNU time writes its report last, after any note of a failed command.
long read_timed_peak(const std::filesystem::path& report) {
  std::ifstream in(report);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return std::strtol(last.c_str(), nullptr, 10);
}

}  // namespace

ProcessRun run_process(const std::vector<std::string>& args, std::string* output, Peak peak) {
  using Clock = std::chrono::steady_clock;
  ProcessRun run;
  std::vector<std::string> command;
  // The process id in the name keeps benchmarks that run side by side from sharing a report.
  const std::filesystem::path report =
      std::filesystem::temp_directory_path() / ("tessary-bench-peak-" + std::to_string(getpid()));
  if (peak == Peak::Timed) command = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
  command.insert(command.end(), args.begin(), args.end());

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  // These pointers lead into command's strings, so command must not change before the spawn.
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end too, the read loop below would never see the end of the
  // output.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return run;
  }
  std::string printed;
  char buffer[4096];
  ssize_t n;
  // Reading comes before waitpid because a child that fills the pipe blocks and could not exit.
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    printed.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (peak == Peak::Printed) {
    run.peak_kb = take_printed_peak(printed);
  } else {
    run.peak_kb = read_timed_peak(report);
    std::filesystem::remove(report);
  }
  if (output) *output += printed;
  return run;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string label = std::string(field) + ":";
  std::string line;
  long kb = 0;
  while (std::getline(status, line))
    if (line.rfind(label, 0) == 0) kb = std::strtol(line.c_str() + label.size(), nullptr, 10);
  return kb;
}

void print_peak() {
  // Printing data() with %s works because the view covers a whole literal, which ends in a zero
  // byte.
  std::printf("%s%ld\n", kPeakLine.data(), status_kb("VmHWM"));
  std::fflush(stdout);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool run_mode(const std::vector<std::string>& args, TimedMode& row) {
  // run_process appends, so row.output must come in empty for the number at its start to be this
  // run's.
  const ProcessRun run = run_process(args, &row.output, Peak::Printed);
  if (!run.ok) {
    std::fprintf(stderr, "%s failed\n", args[1].c_str());
    return false;
  }
  row.seconds = std::atof(row.output.c_str());
  row.peak_kb = run.peak_kb;
  return true;
}

}  // namespace tessary::bench
