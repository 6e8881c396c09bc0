// Writes the data file of a generated inbox, beside Debian's lua5.1 loading
// the same file as the game would (with a stub add function).
//
//   inbox_render_bench [--runs N] [--megabytes M] [--lua PROGRAM] [--dir DIR]
//
// The inbox is a service answer of at least M MB (default 24): the mains and
// schedule datasets, officer profiles, and a loot history with more constants
// than one function of the file may hold, which travels in parts. A child
// process reads and checks it, then measures:
// - render: the whole file from the checked datasets;
// - unchanged: what the writer does for a folder whose file holds the same
//   data under an older stamp: read_stamp of the existing text, render under
//   that stamp, compare;
// - memory: the render's peak resident memory beyond what the process held
//   before it (the peak is reset just before the render), against the
//   datasets' own size (the bytes they take on the heap) plus the text's.
// lua5.1 runs `-e "function TessaryKeepmarkInbox_Add() end" Data.lua` as a
// process of its own, its wall time, CPU time and peak resident memory
// measured per process. Each run is one measuring child of ours and then one
// lua5.1, so that both meet the same load; the table shows the medians and the
// best of the runs, in wall time and in CPU time (the machine may be busy with
// other work). Build with -DCMAKE_BUILD_TYPE=Release.

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "process_run.h"
#include "sync/inbox/checks.h"
#include "sync/inbox/inbox_file.h"
#include "sync/inbox/stamp.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace inbox = tessary::sync::inbox;
namespace inbox_file = tessary::sync::inbox_file;

constexpr std::int64_t kGeneratedAt = 1767225600;

// A guild's data as the service sends it, deterministic for a seed.
class InboxWriter {
 public:
  explicit InboxWriter(std::uint64_t seed) : random_(seed) {}

  std::string body(std::size_t bytes) {
    out_ = R"({"generatedAt":)" + std::to_string(kGeneratedAt) + R"(,"datasets":{)";
    mains();
    out_ += ',';
    schedule();
    out_ += ',';
    profiles();
    out_ += R"(,"loot":[)";
    for (std::size_t i = 0; out_.size() + 3 < bytes; ++i) {
      if (i > 0) out_ += ',';
      loot(i);
    }
    out_ += "]}}";
    return std::move(out_);
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string name() {
    static const char* const kSyllables[] = {"ael", "rin", "bren", "na",  "cy",  "ra",  "dor", "ian", "el",
                                             "wyn", "tha", "lia",  "mor", "gan", "syl", "vor", "ka",  "zel"};
    std::string name;
    for (int i = pick(2, 4); i > 0; --i) name += kSyllables[pick(0, 17)];
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
  }

  std::string guid() {
    char text[48];
    std::snprintf(text, sizeof text, "Player-%d-%08X", pick(1000, 5000), static_cast<unsigned>(random_()));
    return text;
  }

  void mains() {
    out_ += R"("mains":{"version":1,"generatedAt":)" + std::to_string(kGeneratedAt) + R"(,"members":[)";
    for (int m = 0; m < 2000; ++m) {
      if (m > 0) out_ += ',';
      out_ += R"({"main":{"name":")" + name() + R"(","guid":")" + guid() + R"("},"characters":[)";
      for (int c = pick(0, 4); c > 0; --c) {
        out_ += R"({"name":")" + name() + R"(","guid":")" + guid() + R"("})";
        if (c > 1) out_ += ',';
      }
      out_ += "]}";
    }
    out_ += "]}";
  }

  void schedule() {
    out_ +=
        R"("schedule":{"version":1,"guildTimezone":"Europe/Berlin","weeks":[{"weekId":"2026-01-05",)"
        R"("name":"First week","startsAt":1767571200,"endsAt":1768176000,"published":true,"deleted":false,)"
        R"("raids":[)";
    for (int r = 0; r < 4; ++r) {
      if (r > 0) out_ += ',';
      out_ += R"({"raidId":"r-)" + std::to_string(r) +
              R"(","title":"Molten Core","status":"planned","deleted":false,"locked":false,"maxSize":40,)"
              R"("nights":[{"startsAt":1767637200,"endsAt":1767648000}],"assignments":[)";
      for (int a = 0; a < 40; ++a) {
        if (a > 0) out_ += ',';
        out_ += R"({"characterId":"c-)" + std::to_string(r * 40 + a) + R"(","name":")" + name() +
                R"(","group":)" + std::to_string(a / 5 + 1) + R"(,"role":"healer"})";
      }
      out_ += "]}";
    }
    out_ += "]}]}";
  }

  void profiles() {
    out_ += R"("profiles":{"profiles":{)";
    for (int m = 0; m < 2000; ++m) {
      if (m > 0) out_ += ',';
      out_ += R"("m-)" + std::to_string(m) + R"(":{"name":")" + name() + R"(","rank":)" +
              std::to_string(pick(0, 9)) + R"(,"officer":"kept for officers","joinedAt":)" +
              std::to_string(kGeneratedAt - pick(0, 90000000)) + "}";
    }
    out_ += "}}";
  }

  void loot(std::size_t i) {
    char id[40];
    std::snprintf(id, sizeof id, "loot:%016llx", static_cast<unsigned long long>(random_()));
    out_ += R"({"id":")";
    out_ += id;
    out_ += R"(","itemId":)" + std::to_string(pick(10000, 40000)) + R"(,"player":")" + name() + R"(","at":)" +
            std::to_string(kGeneratedAt - static_cast<std::int64_t>(i) * 37) + R"(,"roll":)" +
            std::to_string(pick(1, 100)) + R"(,"cost":)" + std::to_string(pick(0, 400) / 4.0) +
            R"(,"note":"won on the )" + std::to_string(pick(1, 28)) + R"(th","tags":["ms","bis"]})";
  }

  std::mt19937_64 random_;
  std::string out_;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process's resident memory now and at its peak, in bytes.
std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10) * 1024;
  }
  return 0;
}

std::size_t heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The CPU time of the children waited for so far.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

template <typename Body>
Timing timing_of(Body&& body) {
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  body();
  return {std::chrono::duration<double>(Clock::now() - start).count(), cpu_seconds() - cpu_start};
}

template <typename Body>
double seconds_of(Body&& body) {
  return timing_of(body).wall;
}

Timing best(const std::vector<Timing>& timings) {
  Timing fastest = timings.front();
  for (const Timing& t : timings) {
    fastest.wall = std::min(fastest.wall, t.wall);
    fastest.cpu = std::min(fastest.cpu, t.cpu);
  }
  return fastest;
}

Timing median(const std::vector<Timing>& timings) {
  std::vector<double> wall, cpu;
  for (const Timing& t : timings) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  return {tessary::bench::median(wall), tessary::bench::median(cpu)};
}

// Child mode: check the body, write Data.lua, print the figures.
int measure(const std::string& body_path, const std::string& data_path, int runs) {
  const std::size_t heap_before = heap_bytes();
  double check_seconds = 0;
  tessary::Result<inbox::InboxData, inbox::Breach> checked = inbox::InboxData{};
  {
    const std::string body = read_file(body_path);
    check_seconds = seconds_of([&] { checked = inbox::check_answer(body); });
  }
  if (!checked) {
    std::fprintf(stderr, "the generated inbox breaks its shape at %s: %s\n", checked.error().pointer.c_str(),
                 checked.error().message.c_str());
    return 1;
  }
  malloc_trim(0);
  const std::size_t datasets_bytes = heap_bytes() - heap_before;
  const inbox::JsonObject& datasets = checked->datasets;

  // Memory: the peak of one render against what the process held before it.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t resident_before = status_bytes("VmRSS:");
  inbox_file::RenderedFile file = inbox_file::render({}, datasets, checked->generated_at);
  const std::size_t render_peak = status_bytes("VmHWM:");
  std::ofstream(data_path, std::ios::binary) << file.text;

  std::vector<Timing> render_timings, unchanged_timings;
  for (int run = 0; run < runs; ++run) {
    render_timings.push_back(
        timing_of([&] { file = inbox_file::render({}, datasets, checked->generated_at); }));
    // The folder holds the same data under a stamp an hour older.
    const std::string existing = inbox_file::render({}, datasets, checked->generated_at - 3600).text;
    bool same = false;
    unchanged_timings.push_back(timing_of([&] {
      const auto stamp = inbox_file::read_stamp(existing);
      same = stamp && inbox_file::render({}, datasets, *stamp).text == existing;
    }));
    if (!same) {
      std::fprintf(stderr, "the unchanged folder's file did not compare equal\n");
      return 1;
    }
  }
  const Timing render = median(render_timings), unchanged = median(unchanged_timings);
  std::printf("%.9f %.9f %.9f %.9f %.9f %zu %zu %zu %zu\n", check_seconds, render.wall, render.cpu,
              unchanged.wall, unchanged.cpu, datasets_bytes, file.text.size(), render_peak - resident_before,
              file.left_out.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--measure") == 0) {
    // The run ends with its own peak, counted from its exec.
    const int status = measure(argv[2], argv[3], std::atoi(argv[4]));
    tessary::bench::print_peak();
    return status;
  }

  int runs = 5;
  std::size_t megabytes = 24;
  std::string lua = "lua5.1";
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "inbox_render_bench";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--megabytes" && i + 1 < argc) {
      megabytes = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "--lua" && i + 1 < argc) {
      lua = argv[++i];
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--megabytes M] [--lua PROGRAM] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(dir);
  const std::string body_path = (dir / "inbox.json").string();
  const std::string data_path = (dir / "Data.lua").string();
  {
    const std::string body = InboxWriter(1).body(megabytes << 20);
    std::ofstream(body_path, std::ios::binary) << body;
  }

  // Ours and lua5.1 take turns, so that both meet the same load.
  double check = 0;
  std::vector<Timing> render_timings, unchanged_timings, lua_timings;
  std::size_t datasets_bytes = 0, text_bytes = 0, render_extra = 0, left_out = 0;
  long our_peak_kb = 0, lua_peak_kb = 0;
  for (int run = 0; run < runs; ++run) {
    std::string output;
    const tessary::bench::ProcessRun ours = tessary::bench::run_process(
        {argv[0], "--measure", body_path, data_path, "1"}, &output, tessary::bench::Peak::Printed);
    Timing render, unchanged;
    std::size_t extra = 0;
    if (!ours.ok ||
        std::sscanf(output.c_str(), "%lf %lf %lf %lf %lf %zu %zu %zu %zu", &check, &render.wall, &render.cpu,
                    &unchanged.wall, &unchanged.cpu, &datasets_bytes, &text_bytes, &extra, &left_out) != 9) {
      std::fprintf(stderr, "the measuring run failed\n");
      return 1;
    }
    render_timings.push_back(render);
    unchanged_timings.push_back(unchanged);
    render_extra = std::max(render_extra, extra);
    our_peak_kb = std::max(our_peak_kb, ours.peak_kb);

    const double cpu_before = children_cpu_seconds();
    const tessary::bench::ProcessRun theirs =
        tessary::bench::run_process({lua, "-e", "function TessaryKeepmarkInbox_Add() end", data_path},
                                    nullptr, tessary::bench::Peak::Timed);
    if (!theirs.ok) {
      std::fprintf(stderr, "%s could not load %s\n", lua.c_str(), data_path.c_str());
      return 1;
    }
    lua_timings.push_back({theirs.seconds, children_cpu_seconds() - cpu_before});
    lua_peak_kb = std::max(lua_peak_kb, theirs.peak_kb);
  }
  const std::string data = read_file(data_path);
  const std::size_t parts = data.find("\nlocal F\n") == std::string::npos ? 0 : [&data] {
    std::size_t count = 0;
    for (std::size_t at = data.find("\nF = function()"); at != std::string::npos;
         at = data.find("\nF = function()", at + 1))
      ++count;
    return count;
  }();
  const double mb = 1024.0 * 1024.0;
  std::printf(
      "inbox %.1f MB (checked in %.3f s); datasets %.1f MB on the heap; Data.lua %.1f MB with %zu parts, %zu "
      "left out\n",
      static_cast<double>(std::filesystem::file_size(body_path)) / mb, check, datasets_bytes / mb,
      text_bytes / mb, parts, left_out);
  std::printf("\n%-34s %21s %7s | %21s %7s | %21s %7s\n", "", "median wall s", "", "best wall s", "",
              "median CPU s", "");
  std::printf("%-34s %10s %10s %7s | %10s %10s %7s | %10s %10s %7s\n", "", "ours", "lua5.1", "speedup",
              "ours", "lua5.1", "speedup", "ours", "lua5.1", "speedup");
  const Timing lua_median = median(lua_timings), lua_best = best(lua_timings);
  const auto row = [&](const char* name, const std::vector<Timing>& timings, const char* target) {
    const Timing m = median(timings), b = best(timings);
    std::printf("%-34s %10.3f %10.3f %6.1fx | %10.3f %10.3f %6.1fx | %10.3f %10.3f %6.1fx  (target %s)\n",
                name, m.wall, lua_median.wall, lua_median.wall / m.wall, b.wall, lua_best.wall,
                lua_best.wall / b.wall, m.cpu, lua_median.cpu, lua_median.cpu / m.cpu, target);
  };
  row("render", render_timings, "4x");
  row("unchanged (stamp, render, compare)", unchanged_timings, "2x");
  std::printf(
      "\nrender's peak beyond the datasets: %.1f MB; allowed: datasets %.1f MB + text %.1f MB = %.1f MB\n",
      render_extra / mb, datasets_bytes / mb, text_bytes / mb, (datasets_bytes + text_bytes) / mb);
  std::printf("peak resident memory: ours %.1f MB (reading, checking and three renders), lua5.1 %.1f MB\n",
              our_peak_kb / 1024.0, lua_peak_kb / 1024.0);
  return 0;
}
