// The sync thread's read step on one realistic saved-data file, beside the
// bare full read of the same bytes already in memory (sync::saved::read), in
// one run. The read step runs as the thread runs it (two reads that agree,
// the digest, the backup, the full read, the account's characters, the merge
// and config.json), its 500 ms pauses excluded:
//   - on new content (a fresh data folder: the backup is written);
//   - on the same bytes rewritten (only the two reads and the digest);
// and the backup's write alone, for its share of the first. Each is a process
// of its own, so each peak RSS is that step's alone.
//
//   sync_read_bench [--megabytes M] DIR        the table (20 MB by default)
//   sync_read_bench --bare FILE                one full read of the bytes in memory
//   sync_read_bench --step new|same DIR        one read step over DIR's game tree
//   sync_read_bench --backup DIR               one backup of DIR's file
// Targets: new content at most 2x the bare read, the same bytes at most 0.5x,
// peak memory at most the bare read's plus one file size.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "core/path_key.h"
#include "platform/disk.h"
#include "platform/work.h"
#include "process_run.h"
#include "support/saved_variables.h"
#include "sync/saved/saved.h"
#include "sync/state/backups.h"
#include "sync/state/engine.h"
#include "sync/state/read.h"

namespace {

namespace fs = std::filesystem;
namespace sync = tessary::sync;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path retail(const fs::path& dir) { return dir / "World of Warcraft" / "_retail_"; }
fs::path saved_path(const fs::path& dir) {
  return retail(dir) / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua";
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Folders final : public sync::ChosenFolders {
 public:
  explicit Folders(fs::path folder) : folder_(std::move(folder)) {}
  std::vector<fs::path> sempral_folders() override { return {folder_}; }

 private:
  fs::path folder_;
};

class Nobody final : public tessary::auth::SignInProbe {
 public:
  std::optional<std::string> current_uid() override { return std::nullopt; }
};

class NoSleep final : public sync::Sleeper {
 public:
  void sleep(std::chrono::milliseconds) override {}
};

int bare(const char* file) {
  const std::string bytes = read_whole(file);
  const auto start = Clock::now();
  auto read = sync::saved::read(bytes);
  std::printf("%.6f\n", seconds_since(start));
  tessary::bench::print_peak();
  return read ? 0 : 1;
}

// Scan and stat pass, then the read step 2 s later, timed.
double one_step(sync::SyncEngine& engine, sync::Instant& now) {
  NoSleep sleeper;
  sync::find_saved_files(engine, now);
  sync::watch_files(engine, now);
  now += std::chrono::seconds(2);
  const auto start = Clock::now();
  const bool read = sync::read_due_files(engine, now, sleeper);
  const double seconds = seconds_since(start);
  (void)read;
  return seconds;
}

int step(const std::string& kind, const fs::path& dir) {
  const fs::path data = dir / (kind == "new" ? "data-new" : "data-same");
  fs::remove_all(data);
  sync::SyncEngine engine(sync::EngineParts{
      .disk = std::make_shared<tessary::platform::disk::SystemDisk>(),
      .folders = std::make_shared<Folders>(retail(dir)),
      .probe = std::make_shared<Nobody>(),
      .data_folder = data,
  });
  sync::Instant now = sync::Instant{} + std::chrono::hours(1);
  if (kind == "same") {
    one_step(engine, now);
    fs::last_write_time(saved_path(dir), fs::file_time_type::clock::now() + std::chrono::hours(1));
    now += std::chrono::seconds(10);
  }
  std::printf("%.6f\n", one_step(engine, now));
  tessary::bench::print_peak();
  return engine.state().lock()->reads.size() == 1 ? 0 : 1;
}

int backup(const fs::path& dir) {
  const std::string bytes = read_whole(saved_path(dir));
  fs::remove_all(dir / "data-backup");
  tessary::sync::backups::Backups backups(dir / "data-backup" / "backups");
  tessary::platform::disk::SystemDisk disk;
  const auto start = Clock::now();
  auto kept = sync::backups::keep(backups, disk, {retail(dir), "ACC", saved_path(dir)},
                                  tessary::platform::disk::bytes_of(bytes), std::chrono::system_clock::now());
  std::printf("%.6f\n", seconds_since(start));
  tessary::bench::print_peak();
  return std::holds_alternative<sync::backups::outcome::Written>(kept) ? 0 : 1;
}

using Row = tessary::bench::TimedMode;
using tessary::bench::run_mode;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 3 && args[1] == "--bare") return bare(argv[2]);
  if (args.size() == 4 && args[1] == "--step") return step(args[2], args[3]);
  if (args.size() == 3 && args[1] == "--backup") return backup(args[2]);
  const std::optional<tessary::bench::SizeAndFolder> given = tessary::bench::size_and_folder(argc, argv);
  if (!given) return 2;
  const double megabytes = given->megabytes;
  const fs::path& dir = given->dir;
  const std::string bytes =
      tessary::test::generate_saved_variables(static_cast<std::size_t>(megabytes * 1024 * 1024), 7, nullptr);
  fs::create_directories(saved_path(dir).parent_path());
  std::ofstream(saved_path(dir), std::ios::binary) << bytes;
  // The account's own characters, as the game keeps them, so that the merge
  // keeps every character as it does for a player's own account.
  auto data = sync::saved::read(bytes);
  if (!data) return 1;
  for (const auto& [key, owner] : data->characters) {
    const auto* record = owner.record.if_object();
    const auto* name = record == nullptr ? nullptr : record->find("name");
    const std::string* text = name == nullptr ? nullptr : name->if_text();
    if (text == nullptr) continue;
    const fs::path folder = retail(dir) / "WTF" / "Account" / "ACC" / "Realm" / tessary::game::dashed(*text);
    fs::create_directories(folder);
    std::ofstream(folder / "tts-cache-character.txt");
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  const double file_mb = static_cast<double>(bytes.size()) / (1024 * 1024);
  std::printf("realistic file: %.1f MB\n\n", file_mb);

  Row bare_row, new_row, same_row, backup_row;
  if (!run_mode({self.string(), "--bare", saved_path(dir).string()}, bare_row) ||
      !run_mode({self.string(), "--step", "new", dir.string()}, new_row) ||
      !run_mode({self.string(), "--step", "same", dir.string()}, same_row) ||
      !run_mode({self.string(), "--backup", dir.string()}, backup_row)) {
    return 1;
  }
  auto line = [&](const char* what, const Row& row) {
    std::printf("%-34s %9.1f ms %6.2fx %9.1f MB\n", what, row.seconds * 1000, row.seconds / bare_row.seconds,
                static_cast<double>(row.peak_kb) / 1024);
  };
  std::printf("%-34s %12s %7s %12s\n", "", "time", "ratio", "peak RSS");
  line("bare full read (bytes in memory)", bare_row);
  line("read step, new content", new_row);
  line("read step, same bytes rewritten", same_row);
  line("backup write alone", backup_row);
  std::printf("\nbackup's share of the read step on new content: %.0f%%\n",
              100 * backup_row.seconds / new_row.seconds);
  const double memory_limit_kb =
      static_cast<double>(bare_row.peak_kb) + static_cast<double>(bytes.size()) / 1024;
  const bool ok = new_row.seconds <= 2 * bare_row.seconds && same_row.seconds <= 0.5 * bare_row.seconds &&
                  static_cast<double>(new_row.peak_kb) <= memory_limit_kb;
  std::printf("targets (new <= 2x, same <= 0.5x, peak <= bare + %.1f MB): %s\n", file_mb,
              ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
