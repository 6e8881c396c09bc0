// How long one settings load takes on a well-used file. Every reader loads the
// file afresh (nothing is cached), so this sits on many hot paths; the target
// is well under a millisecond per load.
//
//   settings_bench [iterations]

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using tessary::settings::Settings;
using Clock = std::chrono::steady_clock;

// In microseconds, so 1 ms. It only scales the printed percentage: a slower median does not change
// the exit status.
constexpr double kReferenceMicroseconds = 1000.0;

std::string game_folder(int i) {
  return fmt::format("/home/player/Games/battlenet-{}/drive_c/Program Files (x86)/World of Warcraft/_retail_",
                     i);
}

// Spreads the accounts over game folders 0 to 5, the same six that record_of lists as wow_folders.
// For i = 7 the path lies under battlenet-1 and names ACCOUNT100007, so different values of i give
// different paths.
std::string sempral_folder(int i) {
  return fmt::format("{}/WTF/Account/ACCOUNT{:06}#1/SavedVariables", game_folder(i % 6), 100000 + i);
}

// A well-used file: `folders` folders across the lists, `members` x `installs`
// answers, and a live and a synced path for each of `paths` installs.
struct Shape {
  const char* name;
  int folders;
  int members;
  int installs;
  int paths;
};

Settings record_of(const Shape& shape) {
  Settings s;
  // The folder lists share the folders out as a player's lists do: most are
  // seen, half of those chosen, some with the addon installed.
  const int wow = 6;
  // The five counts add up to shape.folders, as `other` takes whatever rounding leaves. For 200
  // folders: 6 wow, 97 seen, 48 chosen, 39 addon and 10 other. A shape needs at least 6 folders,
  // or the counts turn negative.
  const int seen = (shape.folders - wow) / 2;
  const int chosen = seen / 2;
  const int addon = (shape.folders - wow - seen - chosen) * 4 / 5;
  const int other = shape.folders - wow - seen - chosen - addon;
  for (int i = 0; i < wow; ++i) s.wow_folders.push_back(game_folder(i));
  // Both lists are optional in Settings and must exist before the loops below push through them,
  // and before run asks for their sizes.
  s.sempral_folders.emplace();
  s.seen_sempral_folders.emplace();
  for (int i = 0; i < seen; ++i) s.seen_sempral_folders->push_back(sempral_folder(i));
  // Takes every second seen folder. As chosen is at most half of seen, 2 * i stays within the seen
  // range: with 97 seen, the last chosen is number 94.
  for (int i = 0; i < chosen; ++i) s.sempral_folders->push_back(sempral_folder(2 * i));
  for (int i = 0; i < addon; ++i) s.addon_folders.push_back(sempral_folder(i));
  // Starts where the addon folders end, so the two lists share no folder.
  for (int i = 0; i < other; ++i) s.other_tool_folders.push_back(sempral_folder(addon + i));
  for (int i = 0; i < wow; ++i) s.chat_log_not_now[game_folder(i)] = 50'000'000ULL + i;
  for (int member = 0; member < shape.members; ++member) {
    auto& answers = s.upload_answers[fmt::format("member-{:08x}-{:04x}", member * 7919, member)];
    for (int install = 0; install < shape.installs; ++install) {
      // About a third of the answers are false: member 0 gets false, true, true, false for
      // installs 0 to 3.
      answers[fmt::format("install-{:08x}{:08x}", install * 104729, install)] = (member + install) % 3 != 0;
    }
  }
  for (int i = 0; i < shape.paths; ++i) {
    // Same id format as in the answers above, so both name the same installs as far as their
    // counts overlap.
    const std::string install = fmt::format("install-{:08x}{:08x}", i * 104729, i);
    s.live_paths[install] = sempral_folder(i) + "/Tessary.lua";
    s.synced_paths[install] = sempral_folder(i) + "/Tessary.lua";
  }
  s.device_id = "0123456789abcdef0123456789abcdef";
  return s;
}

struct Figures {
  double median;
  double p99;
  double best;
};

// Times each call by itself, then sorts to pick the figures by index: of 2000 runs, the median is
// element 1000 and the p99 element 1980. Needs at least one iteration, as an empty vector has no
// element to pick.
template <typename Work>
Figures measure(int iterations, Work&& work) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(iterations));
  for (int i = 0; i < iterations; ++i) {
    const auto start = Clock::now();
    work();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.front()};
}

void report(const char* what, const Figures& f) {
  std::printf("%-34s median %8.1f us   p99 %8.1f us   best %8.1f us   (%.1f%% of the 1 ms reference)\n", what,
              f.median, f.p99, f.best, 100.0 * f.median / kReferenceMicroseconds);
}

// Writes the shape's record to the file, then times the whole load and its two parts, the parse
// and the disk read, on the same bytes. Returns 0 on success and 1 on failure.
int run(tessary::platform::disk::Disk& disk, const fs::path& file, const Shape& shape, int iterations) {
  const Settings record = record_of(shape);
  const std::string bytes = *record.serialize();
  if (!disk.write(file, tessary::platform::disk::bytes_of(bytes))) {
    std::fprintf(stderr, "could not write %s\n", file.c_str());
    return 1;
  }
  // Proves that the load yields the whole record before it is timed; otherwise the figures could
  // describe a load that gave up early.
  if (tessary::settings::load(disk, file) != record) {
    std::fprintf(stderr, "the file did not read back as written\n");
    return 1;
  }
  std::size_t answers = 0;
  for (const auto& [member, by_install] : record.upload_answers) answers += by_install.size();
  std::printf("%s: %zu bytes; %zu folders in the lists, %zu answers, %zu paths by install\n", shape.name,
              bytes.size(),
              record.wow_folders.size() + record.sempral_folders->size() +
                  record.seen_sempral_folders->size() + record.addon_folders.size() +
                  record.other_tool_folders.size(),
              answers, record.live_paths.size() + record.synced_paths.size());

  // Collects a size from each result so that the compiler cannot drop the timed work as unused.
  // Each load adds 6, the number of wow folders.
  std::size_t sink = 0;
  report("  settings::load (read + parse)",
         measure(iterations, [&] { sink += tessary::settings::load(disk, file).wow_folders.size(); }));
  report("  settings::parse (in memory)",
         measure(iterations, [&] { sink += tessary::settings::parse(bytes)->wow_folders.size(); }));
  report("  Disk::read alone", measure(iterations, [&] { sink += disk.read(file)->size(); }));
  std::printf("\n");
  return sink == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0 from atoi, which max raises to the one iteration measure
  // needs.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  // A writable array, because mkdtemp replaces the X's in place with the name of the folder it
  // creates.
  char folder_template[] = "/tmp/tessary-settings-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = folder_template;
  tessary::platform::disk::SystemDisk disk;
  std::printf("%d iterations each; reference: %.0f us per load\n\n", iterations, kReferenceMicroseconds);

  const Shape shapes[] = {
      {"a typical file", 12, 2, 4, 4},
      {"a realistic heavy file (hundreds of folders and answers)", 200, 10, 20, 20},
      {"a stress file (far beyond any player)", 600, 25, 24, 150},
  };
  int failed = 0;
  // The |= lets the remaining shapes run after one fails. Each run writes its record over the same
  // config.json, so the folder is removed only after the last.
  for (const Shape& shape : shapes) failed |= run(disk, folder / "config.json", shape, iterations);
  fs::remove_all(folder);
  return failed;
}
