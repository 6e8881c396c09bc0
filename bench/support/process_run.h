#pragma once
// Runs a program as its own process and measures it: the wall time from start
// to exit and the peak resident memory of that run alone.
//
// The peak is counted from the run's exec. Linux carries the starting
// process's high-water mark into a child's ru_maxrss across exec (spawned or
// forked, and into the child's own getrusage too), so wait4's answer would be
// at least the benchmark's own size. Our own programs print their VmHWM, which
// starts afresh at exec, as they end (print_peak); any other program runs
// under /usr/bin/time, whose child is forked from that small program.

#include <string>
#include <vector>

namespace tessary::bench {

struct ProcessRun {
  bool ok = false;     // started, and exited with status 0
  double seconds = 0;  // wall time of the whole process
  long peak_kb = 0;    // its peak resident set since its exec
};

enum class Peak {
  Printed,  // one of ours: its last line of output is print_peak's
  Timed,    // any other: run under /usr/bin/time -f %M
};

// Runs args[0] (looked up on PATH) with the arguments; its standard output
// goes into `output` when given, without print_peak's line.
ProcessRun run_process(const std::vector<std::string>& args, std::string* output, Peak peak);

// One of our measured modes run once: the seconds it prints first, its peak,
// and everything it printed.
struct TimedMode {
  double seconds = 0;
  long peak_kb = 0;
  std::string output;
};

// Runs args (args[1] names the mode); false, after saying so on standard
// error, when the run failed.
bool run_mode(const std::vector<std::string>& args, TimedMode& row);

// Kilobytes of a line of this process's /proc/self/status ("VmRSS",
// "VmHWM"); 0 when it cannot be read.
long status_kb(const char* field);

// For our programs' measured modes, as they end: prints "peak-kB <VmHWM>" as
// the last line of standard output.
void print_peak();

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

}  // namespace tessary::bench
