// Reads SavedVariables files with sync::lua::parse and with lua5.1, side by side.
//
//   lua_bench [--runs N] [--lua PROGRAM] FILE...     benchmark these files
//   lua_bench [--runs N] --generate DIR               write 1, 20 and 100 MB files and one of
//                                                     7 million empty tables into DIR first
//
// Every run is its own process, so each peak RSS is that run's alone: ours reads
// the file as the program does and parses it (`lua_bench --read FILE`), lua5.1 runs
// `lua5.1 -e "dofile('FILE')"`. Throughput is the file's size over the run's wall
// time, and for ours also over the parse alone: the parse in that process
// (which also pays for the first touch of the memory its values take), and,
// from another process that parses four times, the best of the last three
// ("warm", memory already touched). The tables show medians.
// Build with -DCMAKE_BUILD_TYPE=Release.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "process_run.h"
#include "support/saved_variables.h"
#include "sync/lua/reader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  bool ok = false;
  double seconds = 0;        // wall time of the whole process
  double parse_seconds = 0;  // ours: the first parse alone
  double warm_seconds = 0;   // ours: the second parse
  long peak_kb = 0;
};

// One run of a program, measured.
Sample sample_of(const std::vector<std::string>& args, std::string* output, tessary::bench::Peak peak) {
  const tessary::bench::ProcessRun run = tessary::bench::run_process(args, output, peak);
  Sample sample;
  sample.ok = run.ok;
  sample.seconds = run.seconds;
  sample.peak_kb = run.peak_kb;
  return sample;
}

// Child mode: read the file, parse it `times` times, and print the first parse
// time and the best of the others. The read bytes count in the peak RSS until
// a single parse gives them back.
int read_file(const char* path, int times) {
  // Read as the program reads a saved file: into its read room.
  auto read = tessary::platform::disk::SystemDisk{}.read(path);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", path, read.error().message.c_str());
    return 1;
  }
  const std::string_view bytes = tessary::platform::disk::text_of(*read);
  double first = 0, best = 0;
  for (int time = 0; time < times; ++time) {
    auto start = Clock::now();
    // A single parse spends the bytes, as the program's read does; the
    // repeated ones must keep them.
    const std::string_view wanted[] = {"TessaryKeepmarkDB", "TessaryKeepmarkChatLog"};
    const tessary::sync::lua::Spending spending;
    auto result = times == 1
                      ? tessary::sync::lua::parse(bytes, wanted, tessary::sync::lua::kNoBudget, spending)
                      : tessary::sync::lua::parse(bytes, wanted);
    double taken = std::chrono::duration<double>(Clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "%s:%zu:%zu: %s\n", path, result.error().line, result.error().column,
                   result.error().message.c_str());
      return 1;
    }
    if (time == 0) first = taken;
    if (time == 1 || (time > 1 && taken < best)) best = taken;
  }
  std::printf("%.9f %.9f\n", first, best);
  return 0;
}

struct Summary {
  bool ok = false;
  double seconds = 0;
  double parse_seconds = 0;
  double warm_seconds = 0;
  long peak_kb = 0;
};

Summary summarise(const std::vector<Sample>& samples) {
  Summary summary;
  std::vector<double> seconds, parse_seconds, warm_seconds;
  for (const auto& s : samples) {
    if (!s.ok) return summary;
    seconds.push_back(s.seconds);
    parse_seconds.push_back(s.parse_seconds);
    warm_seconds.push_back(s.warm_seconds);
    summary.peak_kb = std::max(summary.peak_kb, s.peak_kb);
  }
  summary.ok = !samples.empty();
  summary.seconds = tessary::bench::median(seconds);
  summary.parse_seconds = tessary::bench::median(parse_seconds);
  summary.warm_seconds = tessary::bench::median(warm_seconds);
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  // A measured run ends with its own peak, counted from its exec.
  auto measured = [](int status) {
    tessary::bench::print_peak();
    return status;
  };
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return measured(read_file(argv[2], 1));
  if (argc == 3 && std::strcmp(argv[1], "--read-warm") == 0) return measured(read_file(argv[2], 4));

  int runs = 5;
  std::string lua = "lua5.1";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--lua" && i + 1 < argc) {
      lua = argv[++i];
    } else if (arg == "--generate" && i + 1 < argc) {
      std::filesystem::path dir = argv[++i];
      std::filesystem::create_directories(dir);
      auto write = [&](const std::string& name, const std::string& bytes) {
        std::filesystem::path path = dir / name;
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr) {
          std::perror(path.c_str());
          return false;
        }
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        files.push_back(path.string());
        return true;
      };
      for (int megabytes : {1, 20, 100}) {
        tessary::test::SavedVariablesStats stats;
        std::string bytes = tessary::test::generate_saved_variables(std::size_t(megabytes) << 20, 1, &stats);
        if (!write("saved-" + std::to_string(megabytes) + "mb.lua", bytes)) return 1;
        std::printf("generated %s: %zu bytes, %zu records, %zu distinct constants\n", files.back().c_str(),
                    bytes.size(), stats.records, stats.constants);
      }
      const std::string empty = tessary::test::generate_empty_tables();
      if (!write("empty-tables.lua", empty)) return 1;
      std::printf("generated %s: %zu bytes, %zu empty tables\n", files.back().c_str(), empty.size(),
                  tessary::test::kEmptyTablesCount);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--runs N] [--lua PROGRAM] (--generate DIR | FILE...)\n", argv[0]);
    return 2;
  }

  std::printf("\n%-18s %6s | %8s %8s %8s %8s | %8s %8s | %7s %7s %7s\n", "file", "MB", "parse", "warm",
              "process", "peak", "lua5.1", "peak", "parse", "process", "memory");
  std::printf("%-18s %6s | %8s %8s %8s %8s | %8s %8s | %7s %7s %7s\n", "", "", "MB/s", "MB/s", "MB/s", "MB",
              "MB/s", "MB", "speedup", "speedup", "ratio");
  for (const auto& file : files) {
    double megabytes = static_cast<double>(std::filesystem::file_size(file)) / (1024.0 * 1024.0);
    std::vector<Sample> ours, theirs;
    // Alternate the two, so that both meet the same machine load.
    for (int run = 0; run < runs; ++run) {
      std::string output;
      Sample sample = sample_of({argv[0], "--read", file}, &output, tessary::bench::Peak::Printed);
      sample.parse_seconds = std::strtod(output.c_str(), nullptr);
      output.clear();
      Sample warm = sample_of({argv[0], "--read-warm", file}, &output, tessary::bench::Peak::Printed);
      char* rest = nullptr;
      std::strtod(output.c_str(), &rest);
      sample.warm_seconds = std::strtod(rest, nullptr);
      sample.ok = sample.ok && warm.ok;
      ours.push_back(sample);
      theirs.push_back(
          sample_of({lua, "-e", "dofile('" + file + "')"}, nullptr, tessary::bench::Peak::Timed));
    }
    Summary o = summarise(ours), t = summarise(theirs);
    std::string name = std::filesystem::path(file).filename().string();
    std::printf("%-18s %6.1f | ", name.c_str(), megabytes);
    if (o.ok) {
      std::printf("%8.0f %8.0f %8.0f %8.1f | ", megabytes / o.parse_seconds, megabytes / o.warm_seconds,
                  megabytes / o.seconds, o.peak_kb / 1024.0);
    } else {
      std::printf("%8s %8s %8s %8s | ", "refused", "", "", "");
    }
    if (t.ok) {
      std::printf("%8.0f %8.1f | ", megabytes / t.seconds, t.peak_kb / 1024.0);
    } else {
      std::printf("%8s %8s | ", "failed", "");
    }
    if (o.ok && t.ok) {
      std::printf("%6.1fx %6.1fx %6.2fx\n", t.seconds / o.parse_seconds, t.seconds / o.seconds,
                  static_cast<double>(o.peak_kb) / t.peak_kb);
    } else {
      std::printf("%7s %7s %7s\n", "-", "-", "-");
    }
  }
  return 0;
}
