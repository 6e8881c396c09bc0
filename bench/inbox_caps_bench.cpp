// The guild's data at the caps that an answer of the service may reach: how
// long the checks and the render of "Data.lua" take, the peak memory of the
// two, and how large the file grows.
//
//   inbox_caps_bench [--runs N] [--dir DIR]
//
// Each answer is written to DIR and measured N times by a child process of its
// own, as the uploads thread meets it: the body read, checked and let go, then
// the file rendered for one folder and written. The child's peak resident
// memory counts from its exec. The answers:
// - nested zeros: one dataset of 32 nested lists whose innermost list holds
//   as many zeros as the count of values allows (each zero would take 37 bytes
//   of the file, far past its budget);
// - distinct numbers: 64 MiB of distinct integers in one list, as many values
//   as fit, a dataset that travels in parts;
// - long strings: 64 datasets of one 1 MiB string each, 64 MiB in all;
// - 33.5 million zeros: the nested zeros filling the whole 64 MiB, which the
//   count refuses.
// Build with -DCMAKE_BUILD_TYPE=Release.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "process_run.h"
#include "sync/inbox/checks.h"
#include "sync/inbox/inbox_file.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace inbox = tessary::sync::inbox;
namespace inbox_file = tessary::sync::inbox_file;

constexpr std::size_t kAnswerCap = std::size_t{64} << 20;
constexpr const char* kHead = R"({"generatedAt":1767225600,"datasets":{)";

// The values of the frame around a dataset: the top object, "generatedAt",
// "datasets" and the dataset's 32 lists.
constexpr std::size_t kNestedFrame = 3 + 32;

void nested_zeros(std::ofstream& out, std::size_t zeros) {
  out << kHead << R"("x":)" << std::string(32, '[');
  for (std::size_t i = 0; i < zeros; ++i) out << (i == 0 ? "0" : ",0");
  out << std::string(32, ']') << "}}";
}

void distinct_numbers(std::ofstream& out) {
  out << kHead << R"("numbers":[)";
  std::size_t size = std::strlen(kHead) + 12;
  std::size_t count = 0;
  for (std::uint64_t n = 1000000; count + 3 + 1 < inbox::kMaxValues; ++n, ++count) {
    const std::string text = std::to_string(n);
    if (size + text.size() + 1 + 3 > kAnswerCap) break;
    if (count > 0) out << ',';
    out << text;
    size += text.size() + 1;
  }
  out << "]}}";
}

void long_strings(std::ofstream& out) {
  const std::size_t length = (std::size_t{1} << 20) - 32;
  out << kHead;
  for (int i = 0; i < 64; ++i) {
    if (i > 0) out << ',';
    out << "\"s" << i << "\":\"" << std::string(length, static_cast<char>('a' + i % 26)) << '"';
  }
  out << "}}";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Child mode: check the body, let it go, render and write the file, print the
// figures.
int measure(const std::string& body_path, const std::string& data_path) {
  std::string body = read_file(body_path);
  auto start = Clock::now();
  auto checked = inbox::check_answer(body);
  const double check_seconds = seconds_since(start);
  std::string().swap(body);
  if (!checked) {
    std::printf("%.6f 0 refused 0 0\n%s: %s\n", check_seconds, checked.error().pointer.c_str(),
                checked.error().message.c_str());
    return 0;
  }
  start = Clock::now();
  const inbox_file::RenderedFile file = inbox_file::render({}, checked->datasets, checked->generated_at);
  const double render_seconds = seconds_since(start);
  std::ofstream(data_path, std::ios::binary) << file.text;
  std::printf("%.6f %.6f accepted %zu %zu\n", check_seconds, render_seconds, file.text.size(),
              file.left_out.size());
  return 0;
}

struct Answer {
  const char* name;
  std::function<void(std::ofstream&)> write;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
    const int status = measure(argv[2], argv[3]);
    tessary::bench::print_peak();
    return status;
  }
  int runs = 3;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "inbox_caps_bench";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(dir);

  const Answer answers[] = {
      {"nested zeros", [](std::ofstream& out) { nested_zeros(out, inbox::kMaxValues - kNestedFrame); }},
      {"distinct numbers", distinct_numbers},
      {"long strings", long_strings},
      {"33.5 million zeros", [](std::ofstream& out) { nested_zeros(out, (kAnswerCap - 200) / 2); }},
  };
  const double mib = 1024.0 * 1024.0;
  std::printf("budget: Data.lua %.0f MiB, %zu values; %d runs each, medians\n\n",
              static_cast<double>(inbox_file::kDataByteBudget) / mib, inbox::kMaxValues, runs);
  std::printf("%-20s %9s %9s %9s %9s %11s %9s  %s\n", "answer", "body MiB", "check s", "render s", "peak MiB",
              "Data.lua MiB", "left out", "outcome");
  for (const Answer& answer : answers) {
    const std::string body_path = (dir / "inbox.json").string();
    const std::string data_path = (dir / "Data.lua").string();
    {
      std::ofstream out(body_path, std::ios::binary);
      answer.write(out);
    }
    std::vector<double> checks, renders, peaks;
    std::string outcome;
    std::size_t file_bytes = 0, left_out = 0;
    for (int run = 0; run < runs; ++run) {
      std::string output;
      const tessary::bench::ProcessRun child = tessary::bench::run_process(
          {argv[0], "--measure", body_path, data_path}, &output, tessary::bench::Peak::Printed);
      double check = 0, render = 0;
      char kind[16] = {};
      if (!child.ok || std::sscanf(output.c_str(), "%lf %lf %15s %zu %zu", &check, &render, kind, &file_bytes,
                                   &left_out) != 5) {
        std::fprintf(stderr, "the measuring run of %s failed\n", answer.name);
        return 1;
      }
      checks.push_back(check);
      renders.push_back(render);
      peaks.push_back(static_cast<double>(child.peak_kb) / 1024.0);
      outcome = kind;
      if (outcome == "refused") {
        std::string reason = output.substr(output.find('\n') + 1);
        while (!reason.empty() && reason.back() == '\n') reason.pop_back();
        outcome += " at " + reason;
      }
    }
    std::printf("%-20s %9.1f %9.3f %9.3f %9.1f %11.1f %9zu  %s\n", answer.name,
                static_cast<double>(std::filesystem::file_size(body_path)) / mib,
                tessary::bench::median(checks), tessary::bench::median(renders),
                tessary::bench::median(peaks), static_cast<double>(file_bytes) / mib, left_out,
                outcome.c_str());
  }
  return 0;
}
