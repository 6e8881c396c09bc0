// How long the first use of the shape tables takes in a fresh process: every
// pattern compiled and every shape built, against the target of 20 ms. Each run
// is a child process of its own, so that each one starts cold. For comparison,
// a rebuild in a warm process (patterns already compiled) and the cold build of
// the two inbox datasets.
//
//   shape_tables_bench [runs]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sync/shape/inbox.h"
#include "sync/shape/tables.h"

using namespace tessary::sync::shape;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetMs = 20.0;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Cold {
  double tables_ms;
  double datasets_ms;
};

// One cold first use, measured in a child process.
bool cold_run(Cold& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(fds[0]);
    Cold cold{};
    auto start = Clock::now();
    const ShapeTables& tables = shape_tables();
    cold.tables_ms = ms_since(start);
    start = Clock::now();
    const bool datasets = dataset_shape("mains") != nullptr && dataset_shape("schedule") != nullptr;
    cold.datasets_ms = ms_since(start);
    const bool written = datasets && !tables.guild_sections.empty() &&
                         write(fds[1], &cold, sizeof cold) == static_cast<ssize_t>(sizeof cold);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  const bool read_all = read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return read_all && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  std::vector<double> tables_ms, datasets_ms;
  for (int i = 0; i < runs; ++i) {
    Cold cold{};
    if (!cold_run(cold)) {
      std::fprintf(stderr, "a cold run failed\n");
      return 1;
    }
    tables_ms.push_back(cold.tables_ms);
    datasets_ms.push_back(cold.datasets_ms);
  }

  // Warm: the patterns are compiled once per process and shared, so a second
  // build only makes the nodes.
  const ShapeTables& tables = shape_tables();
  std::vector<double> warm_ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const ShapeTables rebuilt = build_tables();
    warm_ms.push_back(ms_since(start));
  }

  std::size_t own_shapes = 0;
  for (const auto& [name, shape] : tables.streams.by_name()) own_shapes += shape.has_value() ? 1 : 0;
  std::printf("shape tables: %zu character sections, %zu guild sections, %zu streams (%zu with shapes)\n",
              tables.character_sections.size(), tables.guild_sections.size(), tables.streams.size(),
              own_shapes);
  std::printf("%-38s %10s %10s %10s\n", "", "median ms", "max ms", "target ms");
  std::printf("%-38s %10.3f %10.3f %10.1f\n", "cold first use of the tables", median(tables_ms),
              *std::max_element(tables_ms.begin(), tables_ms.end()), kTargetMs);
  std::printf("%-38s %10.3f %10.3f %10s\n", "cold build of the two inbox datasets", median(datasets_ms),
              *std::max_element(datasets_ms.begin(), datasets_ms.end()), "-");
  std::printf("%-38s %10.3f %10.3f %10s\n", "warm rebuild of the tables", median(warm_ms),
              *std::max_element(warm_ms.begin(), warm_ms.end()), "-");
  std::printf("(%d cold runs, each in a fresh child process)\n", runs);
  return median(tables_ms) < kTargetMs ? 0 : 2;
}
