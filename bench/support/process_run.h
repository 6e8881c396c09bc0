#pragma once
// Runs a program as its own process and measures it: the wall time from start
// to exit and the peak resident memory of that process alone.

#include <string>
#include <vector>

namespace tessary::bench {

struct ProcessRun {
  bool ok = false;     // started, and exited with status 0
  double seconds = 0;  // wall time of the whole process
  long peak_kb = 0;    // its peak resident set
};

// Runs args[0] (looked up on PATH) with the arguments; its standard output
// goes into `output` when given.
ProcessRun run_process(const std::vector<std::string>& args, std::string* output);

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

}  // namespace tessary::bench
