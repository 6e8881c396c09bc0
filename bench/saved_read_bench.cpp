// The full read of a saved-data file (sync::saved::read: Lua parse, conversion,
// shape checks and the cross-record rules) beside lua5.1 merely loading the
// same file (`lua5.1 -e "dofile('FILE')"`), in one run on the same files.
//
//   saved_read_bench [--runs N] [--lua PROGRAM] [--megabytes M] DIR
//
// Writes into DIR a realistic file of M MB (20 by default) and one of the same
// size in which every section and record fails (no character is kept, so each
// unit is left out at its last test, after its whole check), checks that the
// read keeps and leaves out exactly what the generator put in, then measures.
// Every run is its own process, so each peak RSS is that run's alone: ours reads
// the file's bytes into memory, as the sync side does, and reads them
// (`saved_read_bench --read FILE`); lua5.1 streams the file. Throughput is the
// file's size over the process's wall time, and for ours also over the read
// call alone. Ours runs twice per round: as the program reads (a small crew of
// threads checks the records), and on the caller's thread alone ("1 thread").
// Runs alternate between ours and lua5.1's; the tables show medians.
//
// Also a file of 7 million empty tables (refused as too large, as it takes far
// more memory than its size allows), and the cold start: a fresh process
// reading a small file, its first call (which builds the shape tables and
// compiles their patterns) and its second.
//
//   saved_read_bench --read FILE     one full read, which spends the file's bytes as the
//                                    program's does; prints seconds and counts
//   saved_read_bench --read-alone FILE  the same on the caller's thread alone
//   saved_read_bench --parse FILE    the Lua parse alone
//   saved_read_bench --cold FILE     first and second read of the file
//   saved_read_bench --stable FILE   as the sync side reads a file the game wrote: the
//                                    stable read (its pauses skipped), a backup into a
//                                    throwaway folder beside the file, the digest and the
//                                    full read; prints the rise of the peak RSS (VmHWM) over
//                                    the RSS just before, in kB
//   saved_read_bench --repeat N FILE N reads in one process (the first, the best of the
//                                    others), for a profiler
// Build with -DCMAKE_BUILD_TYPE=Release.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "process_run.h"
#include "saved_summary.h"
#include "support/saved_variables.h"
#include "sync/lua/reader.h"
#include "sync/saved/saved.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace saved = tessary::sync::saved;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The file's bytes as the program reads them: platform::disk's read room, not
// cleared first and mapped on huge pages when large, so that the run measures
// the program's read and not one of its own.
bool read_bytes(const char* path, tessary::platform::disk::Bytes& bytes) {
  tessary::platform::disk::SystemDisk disk;
  auto read = disk.read(path);
  if (!read) {
    std::fprintf(stderr, "%s: %s\n", path, read.error().message.c_str());
    return false;
  }
  bytes = std::move(*read);
  return true;
}

using tessary::bench::counts;
using tessary::bench::refused;

// The sync side's read of one file the game wrote, as read_one goes, is a
// program of its own (saved_stable_bench): its digest brings in the crypto
// library, whose loading would be part of every run of the reads here.
int stable_child(const char* path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const std::string program = (error ? fs::path() : self.parent_path() / "saved_stable_bench").string();
  ::execl(program.c_str(), program.c_str(), path, static_cast<char*>(nullptr));
  std::perror(program.c_str());
  return 2;
}

std::string expected_counts(const tessary::test::SavedVariablesStats& stats) {
  std::string text = std::to_string(stats.characters) + " " + std::to_string(stats.guilds) + " " +
                     std::to_string(stats.sections) + " " + std::to_string(stats.streams) + " " +
                     std::to_string(stats.kept_records);
  for (const auto& [message, count] : stats.left_out) text += " [" + message + "]=" + std::to_string(count);
  return text;
}

int child(const std::string& mode, const char* path, int times) {
  tessary::platform::disk::Bytes file;
  if (!read_bytes(path, file)) return 1;
  const std::string_view bytes = tessary::platform::disk::text_of(file);
  if (mode == "--parse") {
    auto start = Clock::now();
    auto globals = tessary::sync::lua::parse(bytes, {saved::kSavedGlobal, saved::kChatLogGlobal});
    const double taken = seconds_since(start);
    if (!globals) return 1;
    std::printf("%.9f\n", taken);
    return 0;
  }
  double first = 0, second = 0;
  std::string summary;
  for (int time = 0; time < times; ++time) {
    auto start = Clock::now();
    // A single read spends the bytes, as the program's read does.
    const std::optional<std::size_t> helpers =
        mode == "--read-alone" ? std::optional<std::size_t>(0) : std::nullopt;
    const tessary::sync::lua::Spending spending;
    auto read =
        saved::read(bytes, helpers, saved::read_budget(bytes.size()), times == 1 ? &spending : nullptr);
    const double taken = seconds_since(start);
    if (time == 0) {
      first = taken;
      summary = read ? counts(*read) : refused(read.error());
    }
    if (time == 1 || (time > 1 && taken < second)) second = taken;
  }
  std::printf("%.9f %.9f\n%s\n", first, second, summary.c_str());
  return 0;
}

// One run of ours or lua5.1's: the process, and for ours the read call alone.
struct Sample : tessary::bench::ProcessRun {
  double call_seconds = 0;
};

struct Summary {
  bool ok = true;
  double seconds = 0;
  double call_seconds = 0;
  long peak_kb = 0;
};

Summary summarise(const std::vector<Sample>& samples) {
  Summary summary;
  std::vector<double> seconds, call_seconds;
  for (const auto& s : samples) {
    summary.ok = summary.ok && s.ok;
    seconds.push_back(s.seconds);
    call_seconds.push_back(s.call_seconds);
    summary.peak_kb = std::max(summary.peak_kb, s.peak_kb);
  }
  summary.seconds = tessary::bench::median(seconds);
  summary.call_seconds = tessary::bench::median(call_seconds);
  return summary;
}

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) std::perror(path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // A measured run ends with its own peak, counted from its exec.
  auto measured = [](int status) {
    tessary::bench::print_peak();
    return status;
  };
  if (argc == 3 && (std::strcmp(argv[1], "--read") == 0 || std::strcmp(argv[1], "--read-alone") == 0 ||
                    std::strcmp(argv[1], "--parse") == 0)) {
    return measured(child(argv[1], argv[2], 1));
  }
  if (argc == 3 && std::strcmp(argv[1], "--cold") == 0) return measured(child(argv[1], argv[2], 2));
  // The program it hands over to prints its own peak.
  if (argc == 3 && std::strcmp(argv[1], "--stable") == 0) return stable_child(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "--repeat") == 0)
    return measured(child(argv[1], argv[3], std::atoi(argv[2])));

  int runs = 7;
  double megabytes = 20;
  std::string lua = "lua5.1";
  std::filesystem::path dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--lua" && i + 1 < argc) {
      lua = argv[++i];
    } else if (arg == "--megabytes" && i + 1 < argc) {
      megabytes = std::strtod(argv[++i], nullptr);
    } else {
      dir = arg;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: %s [--runs N] [--lua PROGRAM] [--megabytes M] DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::create_directories(dir);

  struct File {
    std::string label;
    std::filesystem::path path;
    std::string expected;
  };
  std::vector<File> files;
  for (bool fails : {false, true}) {
    tessary::test::SavedVariablesOptions options;
    options.target_bytes = static_cast<std::size_t>(megabytes * 1024 * 1024);
    options.every_record_fails = fails;
    tessary::test::SavedVariablesStats stats;
    const std::string bytes = tessary::test::generate_saved_variables(options, &stats);
    const std::string name = fails ? "saved-all-fail.lua" : "saved.lua";
    if (!write_file(dir / name, bytes)) return 1;
    std::printf("generated %s: %zu bytes, %zu records (%zu kept, %zu dropped), %zu left out, %zu constants\n",
                name.c_str(), bytes.size(), stats.records, stats.kept_records, stats.dropped_records,
                stats.left_out_count(), stats.constants);
    files.push_back(File{fails ? "every unit fails" : "realistic", dir / name, expected_counts(stats)});
  }
  {
    const std::string bytes = tessary::test::generate_empty_tables();
    if (!write_file(dir / "empty-tables.lua", bytes)) return 1;
    std::printf("generated empty-tables.lua: %zu bytes, %zu empty tables\n", bytes.size(),
                tessary::test::kEmptyTablesCount);
    files.push_back(File{"empty tables", dir / "empty-tables.lua", refused(saved::refusal::TooLarge{})});
  }
  {
    tessary::test::SavedVariablesStats stats;
    const std::string bytes = tessary::test::generate_saved_variables(64 << 10, 1, &stats);
    if (!write_file(dir / "saved-small.lua", bytes)) return 1;
  }

  std::printf("\n%-27s %6s | %8s %8s %8s | %8s %8s | %7s %7s %7s\n", "file", "MB", "read", "process", "peak",
              "lua5.1", "peak", "read", "process", "memory");
  std::printf("%-27s %6s | %8s %8s %8s | %8s %8s | %7s %7s %7s\n", "", "", "MB/s", "MB/s", "MB", "MB/s", "MB",
              "speedup", "speedup", "ratio");
  bool all_ok = true;
  for (const File& file : files) {
    const double mb = static_cast<double>(std::filesystem::file_size(file.path)) / (1024.0 * 1024.0);
    // Ours with the crew the read picks, and with the caller's thread alone.
    std::array<std::vector<Sample>, 2> ours;
    std::vector<Sample> theirs;
    for (int run = 0; run < runs; ++run) {
      for (std::size_t variant = 0; variant < ours.size(); ++variant) {
        std::string output;
        Sample sample = Sample{tessary::bench::run_process(
            {argv[0], variant == 0 ? "--read" : "--read-alone", file.path.string()}, &output,
            tessary::bench::Peak::Printed)};
        sample.call_seconds = std::strtod(output.c_str(), nullptr);
        const std::string found = output.substr(output.find('\n') + 1);
        if (sample.ok && found != file.expected + "\n") {
          std::fprintf(stderr, "%s: the read answered\n  %s\nthe generator put in\n  %s\n",
                       file.label.c_str(), found.c_str(), file.expected.c_str());
          sample.ok = false;
        }
        ours[variant].push_back(sample);
      }
      theirs.push_back(Sample{tessary::bench::run_process({lua, "-e", "dofile('" + file.path.string() + "')"},
                                                          nullptr, tessary::bench::Peak::Timed)});
    }
    const Summary t = summarise(theirs);
    for (std::size_t variant = 0; variant < ours.size(); ++variant) {
      const Summary o = summarise(ours[variant]);
      all_ok = all_ok && o.ok && t.ok;
      const std::string label = variant == 0 ? file.label : file.label + ", 1 thread";
      std::printf("%-27s %6.1f | ", label.c_str(), mb);
      if (o.ok) {
        std::printf("%8.0f %8.0f %8.1f | ", mb / o.call_seconds, mb / o.seconds, o.peak_kb / 1024.0);
      } else {
        std::printf("%8s %8s %8s | ", "failed", "", "");
      }
      if (t.ok) {
        std::printf("%8.0f %8.1f | ", mb / t.seconds, t.peak_kb / 1024.0);
      } else {
        std::printf("%8s %8s | ", "failed", "");
      }
      if (o.ok && t.ok) {
        std::printf("%6.1fx %6.1fx %6.2fx\n", t.seconds / o.call_seconds, t.seconds / o.seconds,
                    static_cast<double>(o.peak_kb) / static_cast<double>(t.peak_kb));
      } else {
        std::printf("%7s %7s %7s\n", "-", "-", "-");
      }
    }
  }

  // The parse alone, for where the time goes.
  {
    std::vector<Sample> parses;
    for (int run = 0; run < runs; ++run) {
      std::string output;
      Sample sample = Sample{tessary::bench::run_process({argv[0], "--parse", files.front().path.string()},
                                                         &output, tessary::bench::Peak::Printed)};
      sample.call_seconds = std::strtod(output.c_str(), nullptr);
      parses.push_back(sample);
    }
    Summary p = summarise(parses);
    const double mb = static_cast<double>(std::filesystem::file_size(files.front().path)) / (1024.0 * 1024.0);
    std::printf("%-27s %6.1f | %8.0f %8.0f %8.1f | (the Lua parse alone)\n", "realistic, parse", mb,
                mb / p.call_seconds, mb / p.seconds, p.peak_kb / 1024.0);
  }

  // Cold start: the first read in a fresh process builds the shape tables.
  {
    std::vector<double> first, second, process;
    const std::string small = (dir / "saved-small.lua").string();
    for (int run = 0; run < runs; ++run) {
      std::string output;
      Sample sample = Sample{
          tessary::bench::run_process({argv[0], "--cold", small}, &output, tessary::bench::Peak::Printed)};
      char* rest = nullptr;
      first.push_back(std::strtod(output.c_str(), &rest));
      second.push_back(std::strtod(rest, nullptr));
      process.push_back(sample.seconds);
      all_ok = all_ok && sample.ok;
    }
    std::printf(
        "\ncold start, %.0f KB file: first read %.2f ms, second read %.2f ms, whole process %.1f ms\n",
        static_cast<double>(std::filesystem::file_size(small)) / 1024.0, tessary::bench::median(first) * 1e3,
        tessary::bench::median(second) * 1e3, tessary::bench::median(process) * 1e3);
  }
  return all_ok ? 0 : 1;
}
