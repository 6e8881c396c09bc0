// The chat-log reader on a large log, beside grep counting the sim prefix in
// the same file, in one run:
//   - a 1 GiB log is generated (timestamped chat lines, one in 2,000 a sim
//     code whispered by one of the player's characters);
//   - `grep -c -F 'TKMSIM1 '` counts the codes (the reference), which also
//     brings the file into the page cache;
//   - read_new_lines reads the whole log from a kept offset of 0, three
//     times, each from a fresh state; a second thread meanwhile takes the
//     chat log's lock every millisecond and notes its longest wait;
//   - one idle watch step over 8 chosen folders, whose logs were all read
//     once and from which no game runs, timed in CPU time over 500 steps.
//
//   chatlog_bench [--megabytes M] DIR      (1024 by default)
// Targets: the reader at least 2 GB/s with the page cache warm, every
// generated code found (grep's count).

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "core/path_key.h"
#include "platform/disk.h"
#include "process_run.h"
#include "support/sim_codes.h"
#include "sync/chat/chatlog.h"
#include "sync/chat/chatlog_watch.h"
#include "sync/chat/link.h"

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using Clock = std::chrono::steady_clock;

// A fixed time handed to the reader and the watch, so the generated codes are 10 seconds old on
// whatever day the program runs.
constexpr std::int64_t kNow = 1'800'000'000;
// The reader is given these names. The generated whispers carry "Aelrin", so that name has to stay
// in the list.
const std::vector<std::string> kNames = {"Aelrin", "Brannoc"};

// Writes n as six base-64 digits, the last one lowest, so numbers below 64^6 give distinct keys.
// For n = 64 the last digit is 0 and the one before it 1. All six places are overwritten, whatever
// the string began with.
std::string key_of(std::uint64_t n) {
  std::string key(6, '0');
  for (int i = 5; i >= 0; --i, n /= 64) key[static_cast<std::size_t>(i)] = sync::link::kAlphabet[n % 64];
  return key;
}

// Writes the log; answers how many codes it holds.
std::uint64_t generate(const fs::path& log, std::uint64_t bytes) {
  static constexpr const char* kSpeakers[] = {"Mirelle", "Kael-Stormreach", "Thrandor", "Yssa"};
  static constexpr const char* kChannels[] = {"[2. Trade] ", "[Guild] ", "", "[4. LookingForGroup] "};
  std::vector<std::string> lines;
  // The lines are built once and used in rotation. 997 is prime and shares no factor with the
  // 2,000 lines between codes, so the chat line before a code changes from one code to the next.
  for (int n = 0; n < 997; ++n) {
    // The offsets keep each number at its full width without padding: minutes run from 10 to 59,
    // seconds from 10 to 56, milliseconds from 100 to 999.
    std::string line = "12/14 19:" + std::to_string(10 + n % 50) + ":" + std::to_string(10 + n % 47) + "." +
                       std::to_string(100 + n % 900) + "  " + kChannels[n % 4] + kSpeakers[n % 3] + ": ";
    // Chat lines of 50 to about 150 bytes.
    static constexpr const char* kWords[] = {"anyone ", "LFM ",   "Molten Core ", "need ",
                                             "tank ",   "heals ", "WTS ",         "[Thunderfury] ",
                                             "pst ",    "k ",     "thx ",         "Kel'Thuzad "};
    // Gives 1 to 13 words. For n = 1, 7919 % 13 is 2, so the line has 3 words.
    const std::size_t words = 1 + static_cast<std::size_t>(n * 7919 % 13);
    // Steps of 5 through 12 words repeat none before the thirteenth. For n = 1 the places are 1, 6
    // and 11: "LFM ", "WTS ", "Kel'Thuzad ".
    for (std::size_t w = 0; w < words; ++w) line += kWords[(n + w * 5) % 12];
    lines.push_back(line + "\r\n");
  }
  sync::sim_kind::SimPayload payload;
  payload.requested_at = kNow - 10;
  payload.name = "Target";
  // Encoded once for all codes; only the key and the sealing differ from one to the next.
  const std::string body = test::encode_body(payload);

  fs::create_directories(log.parent_path());
  std::ofstream out(log, std::ios::binary | std::ios::trunc);
  std::string buffer;
  std::uint64_t written = 0;
  std::uint64_t codes = 0;
  // `written` grows only when a buffer is flushed, so the log ends on a whole buffer. It can pass
  // `bytes` by up to about 4 MiB, and a smaller request still gives that much.
  for (std::uint64_t n = 0; written < bytes; ++n) {
    if (n % 2000 == 1999) {
      const std::string key = key_of(codes++);
      // Each code takes exactly one line. That matters because grep -c counts matching lines, not
      // matches.
      buffer += test::code_lines(test::to_whisper_head("Aelrin"), key, test::seal(key, body), 1)[0] + "\r\n";
    } else {
      buffer += lines[n % lines.size()];
    }
    if (buffer.size() >= (4u << 20)) {
      out << buffer;
      written += buffer.size();
      buffer.clear();
    }
  }
  out << buffer;
  return codes;
}

// Counts the calling thread's CPU time alone, so sleeping and the work of other threads do not
// show. Only differences between two calls on the same thread mean anything.
std::uint64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// The wait stays 0 if no probe of the lock began while the log was being read.
struct ReadRun {
  double seconds = 0;
  std::size_t found = 0;
  double longest_wait_ms = 0;
};

ReadRun read_whole(const fs::path& dir, const fs::path& folder, const fs::path& log,
                   std::shared_ptr<platform::disk::Disk> disk) {
  const fs::path kept = dir / "chatlog.json";
  sync::chatlog::Kept start;
  start.files[game::path_key(folder)] = sync::chatlog::FileKept{log.string(), 0, 0, 0, {}, {}, {}};
  // Truncates what an earlier reading left, so progress never carries over. The stream closes with
  // this statement, before the state is built on the same path.
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << sync::chatlog::serialize(start);
  // The lock is taken and dropped once straight after this, so whatever the first locking costs
  // falls outside both the reading time and the probe's waits.
  sync::chatlog::ChatLogState state(kept, disk);
  { auto loaded = sync::chatlog::lock_state(state); }

  std::atomic<bool> done{false};
  std::atomic<bool> reading{false};
  // Not atomic: only the probe writes it, and it is read after the join.
  double longest = 0;
  std::thread probe([&] {
    while (!done.load()) {
      const auto before = Clock::now();
      // Noted before asking for the lock, because by the time a long wait ends the reading may be
      // over. A wait that began before the reading is left out.
      const bool during = reading.load();
      { auto guard = sync::chatlog::lock_state(state); }
      const double waited = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
      if (during) longest = std::max(longest, waited);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Gives the probe time to be up and running before the reading starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  reading = true;
  const auto start_at = Clock::now();
  const auto found = sync::chatlog::read_new_lines(state, folder, "member", kNames, kNow);
  const double seconds = std::chrono::duration<double>(Clock::now() - start_at).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Checked only between probes, so a wait in progress is still finished and noted before the join
  // returns.
  done = true;
  probe.join();
  return {seconds, found.size(), longest};
}

// The list is filled in by idle_step_us before the engine is given this object.
class ChosenEight final : public sync::ChosenFolders {
 public:
  std::vector<fs::path> folders;
  std::vector<fs::path> sempral_folders() override { return folders; }
};

// The same id as the key under uploadAnswers in the config.json written below. If the two differ,
// the install's answer belongs to someone else.
class OneMember final : public auth::SignInProbe {
 public:
  std::optional<std::string> current_uid() override { return "member"; }
};

// Answers for no game whatever really runs on this machine, so the step takes the same path
// everywhere.
class NoGames final : public sync::chatlog_watch::RunningGames {
 public:
  std::vector<fs::path> running_wow_folders(const std::vector<fs::path>&) override { return {}; }
  bool is_wow_running() override { return false; }
};

// CPU time of one idle step, in microseconds (mean over `steps`).
double idle_step_us(const fs::path& dir, std::shared_ptr<platform::disk::Disk> disk, int steps) {
  auto chosen = std::make_shared<ChosenEight>();
  std::string listed;
  for (int n = 0; n < 8; ++n) {
    const fs::path folder = dir / "idle" / ("World of Warcraft " + std::to_string(n)) / "_classic_";
    fs::create_directories(folder / "Interface" / "AddOns");
    fs::create_directories(folder / "WTF" / "Account");
    fs::create_directories(folder / "Logs");
    // An ordinary chat line without a code, so the first step has something to read and later ones
    // find the log unchanged.
    std::ofstream(folder / "Logs" / "WoWChatLog.txt") << "12/14 19:35:11.123  [Guild] Mirelle: hello\n";
    std::ofstream(folder / "Logs" / "FrameXML.log") << "";
    std::ofstream(folder / "Config.wtf") << "";
    chosen->folders.push_back(folder);
    listed += std::string(n ? "," : "") + "\"" + folder.string() + "\"";
  }
  const fs::path data = dir / "idle" / "data";
  fs::create_directories(data);
  std::ofstream(data / "config.json")
      << "{\"sempralFolders\": [" << listed << "], \"uploadAnswers\": {\"member\": {\"install-1\": true}}}";
  auto engine = std::make_shared<sync::SyncEngine>(sync::EngineParts{
      .disk = disk, .folders = chosen, .probe = std::make_shared<OneMember>(), .data_folder = data});
  {
    // One account's saved data, as the sync thread would have read it.
    auto saved = std::make_shared<sync::saved::SavedData>();
    // Has to match the install named in config.json, or the check after the first step reports it
    // as not synced.
    saved->install_id = "install-1";
    sync::shape::ShapeObject character;
    character.insert_or_assign("name", sync::shape::ShapeValue("Aelrin"));
    saved->characters["Player-1"].record = sync::shape::ShapeValue(std::move(character));
    const fs::path file =
        chosen->folders.front() / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua";
    // Held to the end of this block, so it is released before the watch is built and steps.
    auto state = engine->state().lock();
    // Only the first of the eight folders gets saved data. The key must come from path_key, as the
    // other lookups by path here do.
    state->reads[game::path_key(file)] =
        sync::SavedRead{{chosen->folders.front(), "ACC", file}, std::string(64, 'a'), saved, saved, {}};
  }
  // The clock always answers kNow, so no time passes between steps as far as the watch can tell.
  sync::chatlog_watch::ChatLogWatch watch({
      .state = std::make_shared<sync::chatlog::ChatLogState>(data / "chatlog.json", disk),
      .queue = std::make_shared<sync::requests::RequestsQueue>(sync::requests::QueueParts{}),
      .sync = engine,
      .games = std::make_shared<NoGames>(),
      .unix_now = [] { return kNow; },
  });
  sync::chatlog_watch::step(watch);  // every log read once
  // A step with no synced install could have less to do and look cheaper than it is. The message
  // goes to stderr and the timing still runs.
  if (sync::synced_installs(*engine).size() != 1) std::fprintf(stderr, "the install is not synced\n");
  const std::uint64_t before = thread_cpu_ns();
  for (int n = 0; n < steps; ++n) sync::chatlog_watch::step(watch);
  // Nanoseconds to microseconds per step: 10,000,000 ns over 500 steps is 20 us.
  return static_cast<double>(thread_cpu_ns() - before) / steps / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<tessary::bench::SizeAndFolder> given =
      tessary::bench::size_and_folder(argc, argv, 1024);
  if (!given) return 2;
  const fs::path& dir = given->dir;
  // The fraction is dropped before the shift to bytes, so 2.5 asks for 2 MiB.
  const auto megabytes = static_cast<std::uint64_t>(given->megabytes);
  const fs::path folder = dir / "World of Warcraft" / "_classic_";
  const fs::path log = folder / "Logs" / "WoWChatLog.txt";
  const std::uint64_t codes = generate(log, megabytes << 20);
  // Taken from the file rather than the request, since generate can write more than asked.
  const double size = static_cast<double>(fs::file_size(log));
  std::printf("log: %.0f MiB, %llu codes\n", size / (1 << 20), static_cast<unsigned long long>(codes));

  std::vector<double> grep_times;
  std::string grep_count;
  for (int n = 0; n < 3; ++n) {
    std::string output;
    auto run =
        bench::run_process({"grep", "-c", "-F", "TKMSIM1 ", log.string()}, &output, bench::Peak::Timed);
    if (!run.ok) {
      std::fprintf(stderr, "grep failed\n");
      return 1;
    }
    grep_times.push_back(run.seconds);
    // Cut at the newline so that it can be compared as text with the reader's count.
    grep_count = output.substr(0, output.find('\n'));
  }

  auto disk = std::make_shared<platform::disk::SystemDisk>();
  std::vector<double> read_times;
  std::vector<double> waits;
  std::size_t found = 0;
  for (int n = 0; n < 3; ++n) {
    const ReadRun run = read_whole(dir, folder, log, disk);
    read_times.push_back(run.seconds);
    waits.push_back(run.longest_wait_ms);
    found = run.found;
  }
  // The rates below use 10^9 bytes while the log's size is printed in MiB: 1 GiB read in 0.5 s is
  // 2.15 GB/s.
  const double read_s = bench::median(read_times);
  const double grep_s = bench::median(grep_times);
  std::printf("%-44s %10s %10s %10s\n", "", "seconds", "GB/s", "codes");
  std::printf("%-44s %10.3f %10.2f %10zu\n", "read_new_lines from offset 0 (median of 3)", read_s,
              size / read_s / 1e9, found);
  std::printf("%-44s %10.3f %10.2f %10s\n", "grep -c -F 'TKMSIM1 ' (median of 3)", grep_s,
              size / grep_s / 1e9, grep_count.c_str());
  std::printf("longest wait for the chat log's lock during a reading: %.0f ms (median of 3)\n",
              bench::median(waits));
  std::printf("idle step, 8 folders: %.1f us CPU (mean of 500)\n", idle_step_us(dir, disk, 500));
  // Three counts must agree: the reader's, grep's and the generator's own.
  const bool all_found = std::to_string(found) == grep_count && found == codes;
  const bool fast = size / read_s / 1e9 >= 2.0;
  std::printf("every code found: %s; at least 2 GB/s: %s\n", all_found ? "yes" : "NO", fast ? "yes" : "NO");
  // Only the codes decide the exit status. The speed depends on the machine and is just printed.
  return all_found ? 0 : 1;
}
