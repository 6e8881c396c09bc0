// The upload round on one realistic saved-data file with every record
// pending, in one run, each measure a process of its own:
//   - the bare full read of the file's bytes in memory (sync::saved::read);
//   - the unit lists and every batch's body, as a first upload cuts them,
//     beside it: at most 0.5x its time, and at most one file size of peak
//     memory above it;
//   - a whole first upload through a scripted service that acknowledges each
//     batch's last record, against one that acknowledges none (so the kept
//     state's accepted records grow), each kept state saved to state.json
//     as the uploads save it: the second at most 4x the first. Each upload
//     also reports the time spent keeping (assign and save), and the
//     unacknowledged one runs again with state.json on tmpfs (/dev/shm),
//     where no write waits for the disk, to tell the disk's share apart.
//
//   round_bench [--megabytes M] DIR        the table (20 MB by default)
//   round_bench --bare FILE                one full read
//   round_bench --units FILE               the read, then the lists and bodies timed
//   round_bench --upload ack|none FILE DIR one whole first upload timed

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "command_line.h"
#include "platform/disk.h"
#include "process_run.h"
#include "support/saved_variables.h"
#include "sync/saved/saved.h"
#include "sync/state/round.h"
#include "sync/state/state_file.h"

namespace {

namespace fs = std::filesystem;
namespace sync = tessary::sync;
namespace round = tessary::sync::round;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::shared_ptr<const sync::saved::SavedData> read_file(const char* file) {
  auto read = sync::saved::read(read_whole(file));
  if (!read) {
    std::fprintf(stderr, "the file is not read\n");
    std::exit(1);
  }
  return std::make_shared<const sync::saved::SavedData>(std::move(*read));
}

int bare(const char* file) {
  const std::string bytes = read_whole(file);
  const auto start = Clock::now();
  auto read = sync::saved::read(bytes);
  std::printf("%.6f\n", seconds_since(start));
  tessary::bench::print_peak();
  return read ? 0 : 1;
}

int units(const char* file) {
  const auto saved = read_file(file);
  const sync::state::InstallState state;
  const round::ClientIdentity client{.version = "1.0.0", .device_id = "bench", .os = "Linux"};
  const auto start = Clock::now();
  const round::OwnerObjects owners = *round::write_owner_objects(*saved);
  const round::Units units = round::pending_units(*saved, state);
  std::size_t bodies = 0;
  std::size_t bytes = 0;
  std::size_t snapshot_at = 0;
  std::size_t record_at = 0;
  while (auto batch = round::next_batch(units, snapshot_at, record_at, round::UploadLimits{})) {
    auto body = round::write_body(round::BodyInput{.saved = *saved,
                                                   .state = state,
                                                   .client = client,
                                                   .owners = owners,
                                                   .digest = "bench",
                                                   .units = units,
                                                   .batch = *batch});
    if (!body) return 1;
    ++bodies;
    bytes += body->bytes.size();
    (batch->records ? record_at : snapshot_at) = batch->end;
  }
  std::printf("%.6f %zu %zu %zu\n", seconds_since(start), units.records.size(), bodies, bytes);
  tessary::bench::print_peak();
  return 0;
}

// Answers every upload 200, acknowledging the batch's last record or nothing.
class BenchService final : public tessary::auth::ApiCall {
 public:
  BenchService(const sync::saved::SavedData& saved, bool acknowledge) : acknowledge_(acknowledge) {
    for (const auto& [name, records] : saved.streams) {
      for (const auto& record : records) ids_[record.seq] = record.id;
    }
  }
  tessary::Result<tessary::auth::ApiAnswer, tessary::auth::CallFailure> request(
      std::optional<std::string>, tessary::auth::ApiRequest request) override {
    ++uploads;
    std::string body = "{}";
    // The body ends in "toSeq":<seq>}.
    const std::string& sent = *request.body;
    const std::size_t at = sent.rfind("\"toSeq\":");
    const std::int64_t to_seq = std::atoll(sent.c_str() + at + 8);
    if (acknowledge_ && ids_.contains(to_seq)) {
      body = "{\"ackSeq\":" + std::to_string(to_seq) + ",\"ackId\":\"" + ids_[to_seq] + "\"}";
    }
    return tessary::auth::ApiAnswer{.code = "", .body = body, .retry_after = std::nullopt, .status = 200};
  }
  void renew(const std::string&) override {}
  std::size_t uploads = 0;

 private:
  bool acknowledge_;
  std::map<std::int64_t, std::string> ids_;
};

// Keeps as the uploads do: the install's entry updated in place and the whole
// map saved to state.json after each change (sync::state::save's two steps,
// each timed).
class SavingKeep final : public round::Keep {
 public:
  explicit SavingKeep(fs::path path) : path_(std::move(path)) {}
  void keep(const sync::state::InstallState& state) override {
    const auto start = Clock::now();
    sync::state::assign(map_["uid"]["install"], state);
    const auto assigned = Clock::now();
    const std::string text = sync::state::serialize(map_);
    const auto serialized = Clock::now();
    if (!disk_.write(path_, tessary::platform::disk::bytes_of(text))) std::exit(1);
    assign_seconds += std::chrono::duration<double>(assigned - start).count();
    serialize_seconds += std::chrono::duration<double>(serialized - assigned).count();
    seconds += seconds_since(start);
    ++saves;
    bytes += fs::file_size(path_);
  }
  std::size_t saves = 0;
  std::uintmax_t bytes = 0;
  double seconds = 0;
  double assign_seconds = 0;
  double serialize_seconds = 0;

 private:
  fs::path path_;
  tessary::platform::disk::SystemDisk disk_;
  sync::state::UploadState map_;
};

int upload(const std::string& mode, const char* file, const fs::path& dir) {
  const auto saved = read_file(file);
  fs::create_directories(dir);
  const fs::path state_path = dir / ("state-" + mode + ".json");
  fs::remove(state_path);
  BenchService service(*saved, mode == "ack");
  SavingKeep keep(state_path);
  round::UploadLimits limits;
  const round::RoundContext context{.saved = saved,
                                    .digest = "bench",
                                    .path = file,
                                    .display_name = "bench",
                                    .client = {.version = "1.0.0", .device_id = "bench", .os = "Linux"},
                                    .now = 1'700'000'000};
  const auto start = Clock::now();
  const round::RoundOutcome outcome = round::run(service, "uid", context, {}, limits, keep);
  std::printf("%.6f %zu %zu %ju %.6f %.6f %.6f\n", seconds_since(start), service.uploads, keep.saves,
              keep.bytes, keep.seconds, keep.assign_seconds, keep.serialize_seconds);
  tessary::bench::print_peak();
  return std::holds_alternative<round::outcome::Done>(outcome) ? 0 : 1;
}

using Row = tessary::bench::TimedMode;
using tessary::bench::run_mode;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 3 && args[1] == "--bare") return bare(argv[2]);
  if (args.size() == 3 && args[1] == "--units") return units(argv[2]);
  if (args.size() == 5 && args[1] == "--upload") return upload(args[2], argv[3], args[4]);
  const std::optional<tessary::bench::SizeAndFolder> given = tessary::bench::size_and_folder(argc, argv);
  if (!given) return 2;
  const double megabytes = given->megabytes;
  const fs::path& dir = given->dir;
  const std::string bytes =
      tessary::test::generate_saved_variables(static_cast<std::size_t>(megabytes * 1024 * 1024), 7, nullptr);
  fs::create_directories(dir);
  const fs::path file = dir / "TessaryKeepmark.lua";
  std::ofstream(file, std::ios::binary) << bytes;
  const fs::path self = fs::canonical("/proc/self/exe");
  const double file_mb = static_cast<double>(bytes.size()) / (1024 * 1024);
  std::printf("realistic file: %.1f MB\n\n", file_mb);

  Row bare_row, units_row, ack_row, none_row, tmpfs_row;
  if (!run_mode({self.string(), "--bare", file.string()}, bare_row) ||
      !run_mode({self.string(), "--units", file.string()}, units_row) ||
      !run_mode({self.string(), "--upload", "ack", file.string(), dir.string()}, ack_row) ||
      !run_mode({self.string(), "--upload", "none", file.string(), dir.string()}, none_row)) {
    return 1;
  }
  // Only where /dev/shm is there; the row is left out otherwise.
  const fs::path tmpfs_dir = fs::path("/dev/shm") / ("round_bench-" + std::to_string(getpid()));
  const bool on_tmpfs =
      fs::is_directory("/dev/shm") &&
      run_mode({self.string(), "--upload", "none", file.string(), tmpfs_dir.string()}, tmpfs_row);
  std::error_code ignored;
  fs::remove_all(tmpfs_dir, ignored);
  std::size_t records = 0, bodies = 0, body_bytes = 0;
  std::sscanf(units_row.output.c_str(), "%*f %zu %zu %zu", &records, &bodies, &body_bytes);
  auto line = [&](const char* what, const Row& row, double base) {
    std::printf("%-44s %9.1f ms %6.2fx %9.1f MB\n", what, row.seconds * 1000, row.seconds / base,
                static_cast<double>(row.peak_kb) / 1024);
  };
  std::printf("%-44s %12s %7s %12s\n", "", "time", "ratio", "peak RSS");
  line("bare full read (bytes in memory)", bare_row, bare_row.seconds);
  line("unit lists and every batch's body", units_row, bare_row.seconds);
  std::printf("  %zu records pending, %zu bodies, %.1f MB of bodies\n\n", records, bodies,
              static_cast<double>(body_bytes) / (1024 * 1024));
  line("first upload, each batch acknowledged", ack_row, ack_row.seconds);
  line("first upload, nothing acknowledged", none_row, ack_row.seconds);
  if (on_tmpfs) line("  the same, state.json on tmpfs", tmpfs_row, ack_row.seconds);
  std::vector<std::pair<const char*, const Row*>> uploads_rows{{"acknowledged", &ack_row},
                                                               {"unacknowledged", &none_row}};
  if (on_tmpfs) uploads_rows.emplace_back("unacknowledged, tmpfs", &tmpfs_row);
  for (const auto& [what, row] : uploads_rows) {
    std::size_t uploads = 0, saves = 0;
    unsigned long long written = 0;
    double keeping = 0, assigning = 0, serializing = 0;
    std::sscanf(row->output.c_str(), "%*f %zu %zu %llu %lf %lf %lf", &uploads, &saves, &written, &keeping,
                &assigning, &serializing);
    std::printf(
        "  %s: %zu uploads, %zu saves of state.json, %.1f MB written; keeping %.1f ms: assign %.1f, "
        "serialize %.1f, write %.1f\n",
        what, uploads, saves, static_cast<double>(written) / (1024 * 1024), keeping * 1000, assigning * 1000,
        serializing * 1000, (keeping - assigning - serializing) * 1000);
  }
  const double extra_mb = static_cast<double>(units_row.peak_kb - bare_row.peak_kb) / 1024;
  const bool ok = units_row.seconds <= 0.5 * bare_row.seconds && extra_mb <= file_mb &&
                  none_row.seconds <= 4 * ack_row.seconds;
  std::printf("\nextra peak of the lists and bodies: %.1f MB\n", extra_mb);
  std::printf(
      "targets (lists and bodies <= 0.5x the read, extra peak <= %.1f MB, unacknowledged <= 4x): %s\n",
      file_mb, ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
