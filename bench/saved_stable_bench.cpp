// The sync side's read of one saved-data file the game wrote, as read_one goes:
// the stable read (its pauses skipped), a backup into a throwaway folder beside
// the file, the digest and the full read. Prints the seconds taken and the rise
// of the peak RSS (VmHWM) over the RSS just before, in kB, then the read's
// counts, then its peak (print_peak).
//
//   saved_stable_bench FILE      (also as `saved_read_bench --stable FILE`)
//
// A program of its own: the digest brings in the crypto library, which the
// other saved-read benchmarks' processes should not load.
// Build with -DCMAKE_BUILD_TYPE=Release.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/disk.h"
#include "platform/sha256.h"
#include "process_run.h"
#include "saved_summary.h"
#include "sync/saved/saved.h"
#include "sync/state/backups.h"
#include "sync/state/read.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace saved = tessary::sync::saved;
using tessary::bench::status_kb;

struct NoPause final : tessary::sync::Sleeper {
  void sleep(std::chrono::milliseconds) override {}
};

int stable_read(const char* path) {
  namespace fs = std::filesystem;
  const fs::path file = fs::absolute(path);
  const fs::path backups_root = file.parent_path() / (file.filename().string() + ".backups");
  fs::remove_all(backups_root);
  tessary::platform::disk::SystemDisk disk;
  tessary::sync::backups::Backups backups(backups_root);
  const tessary::game::AccountFile account{file.parent_path(), "ACCOUNT", {}};
  NoPause no_pause;
  const long before = status_kb("VmRSS");
  auto start = Clock::now();
  tessary::sync::StableRead stable = tessary::sync::read_stable(disk, file, no_pause);
  if (!stable.bytes) return 1;
  (void)tessary::platform::sha256(*stable.bytes);
  // Twice: the first copy is written, the second compared with it.
  for (int copy = 0; copy < 2; ++copy)
    (void)tessary::sync::backups::keep(backups, disk, account, *stable.bytes,
                                       std::chrono::system_clock::now());
  auto read = saved::read_spending(tessary::platform::disk::text_of(*stable.bytes));
  stable.bytes.reset();
  const double taken = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = status_kb("VmHWM");
  fs::remove_all(backups_root);
  std::printf("%.9f %ld\n%s\n", taken, peak - before,
              read ? tessary::bench::counts(*read).c_str() : tessary::bench::refused(read.error()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const int status = stable_read(argv[1]);
  tessary::bench::print_peak();
  return status;
}
