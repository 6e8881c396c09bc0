// What a large saved file costs the real program, signed in and in its
// window: a game session writes a realistic 20 MB SavedVariables file into a
// chosen flavour's account, and the benchmark measures
//   - the time from the write's end to the service double holding the whole
//     upload: every record the file holds that the program sends (the file
//     read by the same code, restricted to the account's characters, all of
//     it pending for a new install);
//   - the program's memory meanwhile (the program and its WebKit processes):
//     the sum of their peak RSS (VmHWM, reset through clear_refs just before
//     the write) and the highest sum of their PSS and of their RSS, sampled
//     every 50 ms (/proc/<pid>/smaps_rollup), beside the PSS just before;
// with the window shown, then closed to the tray (a stand-in tray host on the
// session bus). Beside them, the bare full read of the same file in a process
// of its own (round_bench --bare), for scale.
//
// Each run is the end-to-end tests' fixture afresh: the updatable test copy
// installed into a throwaway home, signed in through the scripted browser,
// both flavours chosen, the addon installed, the questions answered and the
// fixture's own files uploaded before the write. Needs a desktop session and
// the window tests' ports, so only one at a time:
//
//   flock /tmp/tessary-window.lock tests/run_windowed.sh
//       build/release/upload_window_bench --gtest_repeat=3 [--megabytes M]
//   (one command line)
//
// A benchmark, not a test: it fails only when the upload never completes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "process_run.h"
#include "support/desktop/end_to_end_fixture.h"
#include "support/desktop/x11_windows.h"
#include "support/saved_variables.h"
#include "sync/saved/saved.h"
#include "sync/state/accounts.h"
#include "sync/state/round_units.h"

namespace tessary {
namespace {

using namespace test::end_to_end;

double g_megabytes = 20;

// ---- Memory of a process tree, from /proc -----------------------------------

struct Kib {
  long pss = 0;
  long rss = 0;
};

Kib rollup(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Kib found;
  for (std::string key; in >> key;) {
    long value = 0;
    if (key == "Pss:" && in >> value) found.pss = value;
    if (key == "Rss:" && in >> value) found.rss = value;
    in.ignore(1 << 20, '\n');
  }
  return found;
}

long status_kib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::atol(line.c_str() + field.size());
  return 0;
}

Kib tree_memory(pid_t root) {
  Kib sum;
  for (pid_t pid : tree_of(root)) {
    const Kib one = rollup(pid);
    sum.pss += one.pss;
    sum.rss += one.rss;
  }
  return sum;
}

// Starts each process's peak RSS afresh (VmHWM), as "5" to clear_refs does.
void reset_peaks(pid_t root) {
  for (pid_t pid : tree_of(root)) std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

long peak_sum(pid_t root) {
  long sum = 0;
  for (pid_t pid : tree_of(root)) sum += status_kib(pid, "VmHWM:");
  return sum;
}

// Samples the tree's PSS and RSS every 50 ms until stopped; keeps the highest.
class Sampler {
 public:
  explicit Sampler(pid_t root)
      : thread_([this, root] {
          while (!stop_) {
            const Kib now = tree_memory(root);
            {
              std::lock_guard lock(mutex_);
              highest_.pss = std::max(highest_.pss, now.pss);
              highest_.rss = std::max(highest_.rss, now.rss);
              ++samples_;
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~Sampler() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Kib highest() {
    std::lock_guard lock(mutex_);
    return highest_;
  }
  int samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  Kib highest_;
  int samples_ = 0;
  std::thread thread_;
};

// ---- The file and what its upload must hold ----------------------------------

// Every name the generator gives a character, each with its folder and the
// game's marker under one realm: all of the file's characters are the account's.
constexpr std::array<std::string_view, 12> kCharacterNames = {"Ayla",  "Borin",   "Cyrelle", "Dagmar",
                                                              "Eloen", "Fenwick", "Grisha",  "Halvard",
                                                              "Ilsa",  "Jorund",  "Kaelith", "Lunet"};

struct BigFile {
  std::string bytes;
  std::string install_id;
  std::set<std::string> record_ids;
  std::int64_t last_seq = 0;
  std::size_t snapshots = 0;
};

// Made once, by the first run, for every run and the summary.
const BigFile* g_file = nullptr;

const BigFile& big_file(const fs::path& account_folder) {
  static BigFile made = [&] {
    BigFile file;
    file.bytes = test::generate_saved_variables(static_cast<std::size_t>(g_megabytes * 1024 * 1024), 7);
    auto read = sync::saved::read(file.bytes);
    if (!read) return file;
    platform::disk::SystemDisk disk;
    const game::AccountFile account{.folder = account_folder.parent_path().parent_path().parent_path(),
                                    .account = account_folder.filename().string(),
                                    .file = account_folder / "SavedVariables" / "TessaryKeepmark.lua"};
    const auto kept = game::merge_accounts(std::make_shared<const sync::saved::SavedData>(std::move(*read)),
                                           game::read_accounts(disk, account));
    file.install_id = kept->install_id;
    const sync::round::Units units = sync::round::pending_units(*kept, sync::state::InstallState{});
    for (const sync::round::RecordUnit& unit : units.records) {
      file.record_ids.insert(std::string(unit.id()));
      file.last_seq = std::max(file.last_seq, unit.seq());
    }
    file.snapshots = units.snapshots.size();
    return file;
  }();
  g_file = &made;
  return made;
}

// Record ids of every upload body, for the check after the clock stopped.
std::set<std::string> uploaded_ids(const std::vector<std::string>& bodies, const std::string& install_id) {
  std::set<std::string> ids;
  for (const std::string& text : bodies) {
    const json body = json::parse(text, nullptr, false);
    if (!body.is_object() || body.value("installId", "") != install_id || !body.contains("streams")) continue;
    for (const auto& [stream, records] : body["streams"].items())
      for (const json& record : records) ids.insert(record.value("id", ""));
  }
  return ids;
}

// ---- Rows --------------------------------------------------------------------

struct Row {
  std::string mode;
  double seconds = 0;
  double first_records_seconds = 0;
  double before_pss_mb = 0;
  double peak_pss_mb = 0;
  double peak_rss_mb = 0;
  double hwm_sum_mb = 0;
  // The program's own process, which reads the file and cuts the uploads.
  double program_before_mb = 0;
  double program_peak_mb = 0;
  int samples = 0;
  std::size_t uploads = 0;
};

std::vector<Row>& rows() {
  static std::vector<Row> all;
  return all;
}

double mb(long kib) { return static_cast<double>(kib) / 1024; }

class UploadWindowBench : public EndToEndFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadWindowBench, ABigSavedFileWrittenByTheGameIsUploaded) {
  const bool hidden = GetParam();
  const fs::path account = retail / "WTF" / "Account" / "PLAYERONE";
  for (std::string_view name : kCharacterNames)
    write_file(account / "Mirage" / std::string(name) / std::string(game::kCharacterMarker), "");
  const BigFile& file = big_file(account);
  ASSERT_FALSE(file.record_ids.empty()) << "the generated file is not read";

  test::FakeTrayHost tray;
  ASSERT_TRUE(pump_until([&] { return tray.ready(); })) << "the stand-in tray host did not get its name";
  test::PageDriver page(options());
  ASSERT_NO_FATAL_FAILURE(first_run(page, false));
  const pid_t program = program_pid();
  ASSERT_GT(program, 0);
  ASSERT_NO_FATAL_FAILURE(answer_every_question(page));
  ASSERT_TRUE(page.wait_for_text("_retail_"));

  // The fixture's own files uploaded, and the program quiet again.
  const std::string first_install = sync::saved::saved_db().value("installId", "");
  const auto uploaded = [&](const std::string& install) {
    for (const std::string& body : sync.bodies())
      if (body.find("\"installId\":\"" + install + "\"") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(pump_until([&] { return uploaded(first_install) && uploaded("w8Fh2LcN5dQe1Ysu"); }, 90s))
      << "the fixture's files were not uploaded; the service received:\n"
      << received_lines(service);
  for (std::size_t count = 0; count != sync.bodies().size();) {
    count = sync.bodies().size();
    pump_until([] { return false; }, 3s);
  }
  if (hidden) {
    ASSERT_GT(test::close_windows_of(program), 0) << "no window to close";
    ASSERT_TRUE(pump_until([&] { return test::shown_windows_of(program) == 0; }, 10s))
        << "the window did not close to the tray";
    ASSERT_TRUE(instance_running()) << "closing the window ended the program";
    // Time for the web process to give back what a hidden page does not need.
    pump_until([] { return false; }, 10s);
  }

  Row row{.mode = hidden ? "hidden to the tray" : "window shown"};
  row.before_pss_mb = mb(tree_memory(program).pss);
  row.program_before_mb = mb(status_kib(program, "VmRSS:"));
  const std::size_t bodies_before = sync.bodies().size();
  reset_peaks(program);
  Sampler sampler(program);
  // The game writes the whole file in place, as it does on logging out.
  {
    std::ofstream out(saved_path(retail, "PLAYERONE"), std::ios::binary | std::ios::trunc);
    out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
  }
  const auto written = Clock::now();
  // When the first batch of records is held: the sections go first, so the
  // time before it is the file's notice, settle and read, the rest uploads.
  std::optional<Clock::time_point> first_records;
  const bool held = pump_until(
      [&] {
        const std::optional<test::ServiceAnchor> at = sync.anchor(file.install_id);
        if (at && !first_records) first_records = Clock::now();
        return at && at->seq >= file.last_seq;
      },
      600s);
  const auto taken = Clock::now() - written;
  sampler.finish();
  ASSERT_TRUE(held) << "the upload never completed; the service received:\n"
                    << received_lines(service) << "the log:\n"
                    << read_file(data_folder / "app.log");
  row.seconds = std::chrono::duration<double>(taken).count();
  row.first_records_seconds =
      std::chrono::duration<double>(first_records.value_or(written) - written).count();
  row.peak_pss_mb = mb(sampler.highest().pss);
  row.peak_rss_mb = mb(sampler.highest().rss);
  row.hwm_sum_mb = mb(peak_sum(program));
  row.program_peak_mb = mb(status_kib(program, "VmHWM:"));
  row.samples = sampler.samples();
  const std::vector<std::string> bodies = sync.bodies();
  row.uploads = bodies.size() - bodies_before;

  // The clock stopped: now the check that the double holds every record.
  const std::set<std::string> held_ids = uploaded_ids(bodies, file.install_id);
  std::vector<std::string> missing;
  std::set_difference(file.record_ids.begin(), file.record_ids.end(), held_ids.begin(), held_ids.end(),
                      std::back_inserter(missing));
  EXPECT_TRUE(missing.empty()) << missing.size() << " records never uploaded, the first " << missing.front();
  if (hidden) {
    EXPECT_EQ(test::shown_windows_of(program), 0) << "the window came back";
  }
  record_time("saved file written to the double holding the upload, s", taken);
  rows().push_back(row);
  std::printf(
      "%-20s %8.2f s (first records held at %.2f s)  PSS before %7.1f MB, highest %7.1f MB; RSS highest "
      "%7.1f MB; "
      "sum of peak RSS %7.1f MB; the program alone: RSS %.1f MB before, peak %.1f MB; %d samples; "
      "%zu uploads\n",
      row.mode.c_str(), row.seconds, row.first_records_seconds, row.before_pss_mb, row.peak_pss_mb,
      row.peak_rss_mb, row.hwm_sum_mb, row.program_before_mb, row.program_peak_mb, row.samples, row.uploads);
}

INSTANTIATE_TEST_SUITE_P(Window, UploadWindowBench, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "HiddenToTheTray" : "WindowShown");
                         });

void print_table(const bench::TimedMode& bare, std::size_t file_bytes) {
  std::printf("\nrealistic file: %.1f MB", static_cast<double>(file_bytes) / (1024 * 1024));
  if (g_file != nullptr)
    std::printf(", %zu records and %zu sections to upload", g_file->record_ids.size(), g_file->snapshots);
  std::printf("\n");
  std::printf("bare full read (round_bench --bare): %.1f ms, peak RSS %.1f MB\n\n", bare.seconds * 1000,
              mb(bare.peak_kb));
  std::printf("%-20s %13s %14s %14s %14s %16s %16s\n", "", "write to held", "PSS before", "highest PSS",
              "highest RSS", "sum of peak RSS", "program's peak");
  for (const char* mode : {"window shown", "hidden to the tray"}) {
    std::vector<double> seconds, before, pss, rss, hwm, own;
    for (const Row& row : rows()) {
      if (row.mode != mode) continue;
      std::printf("%-20s %11.2f s %11.1f MB %11.1f MB %11.1f MB %13.1f MB %13.1f MB\n", mode, row.seconds,
                  row.before_pss_mb, row.peak_pss_mb, row.peak_rss_mb, row.hwm_sum_mb, row.program_peak_mb);
      seconds.push_back(row.seconds);
      before.push_back(row.before_pss_mb);
      pss.push_back(row.peak_pss_mb);
      rss.push_back(row.peak_rss_mb);
      hwm.push_back(row.hwm_sum_mb);
      own.push_back(row.program_peak_mb);
    }
    if (seconds.size() > 1)
      std::printf("%-20s %11.2f s %11.1f MB %11.1f MB %11.1f MB %13.1f MB %13.1f MB\n", "  median",
                  bench::median(seconds), bench::median(before), bench::median(pss), bench::median(rss),
                  bench::median(hwm), bench::median(own));
  }
}

}  // namespace
}  // namespace tessary

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--megabytes") tessary::g_megabytes = std::atof(argv[i + 1]);
  const int result = RUN_ALL_TESTS();
  // The bare read of the same bytes, in a process of its own.
  const tessary::test::TempFolder scratch;
  const std::filesystem::path file = scratch.path() / "TessaryKeepmark.lua";
  const std::string bytes = tessary::g_file != nullptr
                                ? tessary::g_file->bytes
                                : tessary::test::generate_saved_variables(
                                      static_cast<std::size_t>(tessary::g_megabytes * 1024 * 1024), 7);
  std::ofstream(file, std::ios::binary) << bytes;
  std::vector<double> times;
  tessary::bench::TimedMode bare;
  for (int i = 0; i < 3; ++i) {
    tessary::bench::TimedMode one;
    if (!tessary::bench::run_mode({TESSARY_BINARY_DIR "/round_bench", "--bare", file.string()}, one))
      return 1;
    times.push_back(one.seconds);
    bare.peak_kb = std::max(bare.peak_kb, one.peak_kb);
  }
  bare.seconds = tessary::bench::median(times);
  tessary::print_table(bare, bytes.size());
  return result;
}
