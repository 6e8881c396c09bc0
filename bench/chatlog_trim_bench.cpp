// Trimming a large chat log, beside tail cutting the same log in the shell,
// each as a process of its own so that its peak memory is its own:
//   - a log of chat lines (1 GiB unless told) is generated, then trimmed by
//     `chatlog_trim_bench --trim FOLDER` (chatlog::trim over the real Disk);
//   - the same log generated again is cut by
//     `sh -c 'tail -c 5242880 LOG > NEW && mv NEW LOG'` (the reference);
//   each three times; the medians of the wall time and of the peak resident
//   memory are printed.
//
//   chatlog_trim_bench [--megabytes M] DIR      (1024 by default)
// What it shows: the trim reads only the tail, so its time and memory do not
// grow with the log.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "platform/disk.h"
#include "process_run.h"
#include "sync/chat/chatlog.h"

namespace {

namespace fs = std::filesystem;
using namespace tessary;

void generate(const fs::path& log, std::uint64_t bytes) {
  fs::create_directories(log.parent_path());
  std::string block;
  for (int n = 0; block.size() < (1 << 20); ++n) {
    block += "12/14 19:35:11.123  [Guild] Mirelle: line " + std::to_string(n) + " ";
    block.append(static_cast<std::size_t>(n * 7919 % 150), 'a' + static_cast<char>(n % 26));
    block += "\r\n";
  }
  std::ofstream out(log, std::ios::binary | std::ios::trunc);
  for (std::uint64_t written = 0; written < bytes; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

int trim_once(const fs::path& folder) {
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  sync::chatlog::ChatLogState state(folder / "chatlog.json", disk);
  IoStatus cut = sync::chatlog::trim(state, folder, 1'800'000'000);
  if (!cut) {
    std::fprintf(stderr, "the trim failed: %s\n", cut.error().message.c_str());
    return 1;
  }
  bench::print_peak();
  return 0;
}

struct Medians {
  double seconds = 0;
  double peak_mb = 0;
};

Medians measure(const fs::path& log, std::uint64_t bytes, const std::vector<std::string>& args,
                bench::Peak peak) {
  std::vector<double> seconds;
  std::vector<double> peaks;
  for (int n = 0; n < 3; ++n) {
    generate(log, bytes);
    std::string output;
    const bench::ProcessRun run = bench::run_process(args, &output, peak);
    if (!run.ok || fs::file_size(log) > sync::chatlog::kTrimKeep + 1) {
      std::fprintf(stderr, "%s did not cut the log\n", args[0].c_str());
      return {};
    }
    seconds.push_back(run.seconds);
    peaks.push_back(static_cast<double>(run.peak_kb) / 1024.0);
  }
  return {bench::median(seconds), bench::median(peaks)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--trim") return trim_once(argv[2]);
  const std::optional<bench::SizeAndFolder> given = bench::size_and_folder(argc, argv, 1024);
  if (!given) return 2;
  const auto bytes = static_cast<std::uint64_t>(given->megabytes * (1 << 20));
  const fs::path folder = given->dir / "World of Warcraft" / "_retail_";
  const fs::path log = folder / "Logs" / "WoWChatLog.txt";
  const fs::path self = fs::canonical("/proc/self/exe");

  const Medians ours = measure(log, bytes, {self.string(), "--trim", folder.string()}, bench::Peak::Printed);
  const std::string reference = "tail -c " + std::to_string(sync::chatlog::kTrimKeep) + " '" + log.string() +
                                "' > '" + log.string() + ".new' && mv '" + log.string() + ".new' '" +
                                log.string() + "'";
  const Medians tail = measure(log, bytes, {"sh", "-c", reference}, bench::Peak::Timed);
  std::printf("log: %.0f MiB\n", given->megabytes);
  std::printf("%-36s %10s %12s\n", "", "seconds", "peak MiB");
  std::printf("%-36s %10.3f %12.1f\n", "chatlog::trim (median of 3)", ours.seconds, ours.peak_mb);
  std::printf("%-36s %10.3f %12.1f\n", "tail -c 5242880 && mv (median of 3)", tail.seconds, tail.peak_mb);
  return ours.seconds > 0 && tail.seconds > 0 ? 0 : 1;
}
