// What the chat-log watch's step costs while a game runs, over the real /proc
// of the machine running it:
//   - a stand-in game runs as Wine runs one: a copy of this program named
//     "wine64-preloader" maps "Wow.exe" from a fixture Wine prefix's game
//     folder and waits;
//   - the watch steps over that folder, a member signed in with a named
//     character, its chat log either unchanged or one chat line longer
//     before each step (the line written outside the timed part);
//   - one row steps as the program does while no chat log exists (two
//     folders chosen in its own settings file, two installs' saved data),
//     for the step's fixed cost: the settings, the synced installs, each
//     folder's log looked up;
//   - each row is the CPU time of the step's thread (user and system), mean
//     over the steps, and that as a share of one core at a step every 2 s.
// Rows "as before" give the watch the former process list (every process of
// every user, kernel threads looked up by cmdline and comm, a Wine process's
// whole maps file read at every look) and make the log's time change before
// each step, so that the step looks and reads every time, as the step did
// before it learnt to pass over an unchanged log. Rows "now" are the program
// as it is. The walks alone are timed too.
//
//   chatlog_watch_bench [--steps N] DIR        (500 steps by default)
//   chatlog_watch_bench --paced N DIR          (only the idle step, N times
//                                               after a 2 s wait, and N bare waits)
// Target: the step under 0.02 % of a core while the log is unchanged.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/path_key.h"
#include "lib/services.h"
#include "platform/disk.h"
#include "platform/processes.h"
#include "sync/chat/chatlog.h"
#include "sync/chat/chatlog_watch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tessary;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr double kStepPeriodUs = 2'000'000.0;

std::uint64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// The stand-in game's own life: map the Windows program as Wine does, say
// so, and wait to be ended.
int stand_in(const char* program) {
  const int fd = ::open(program, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  if (::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 1;
  ::close(fd);
  if (::write(1, "ready\n", 6) != 6) return 1;
  while (true) ::pause();
}

class StandInGame {
 public:
  StandInGame(const fs::path& loader, const fs::path& program) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    std::string loader_text = loader.string();
    std::string flag = "--stand-in";
    std::string program_text = program.string();
    char* argv[] = {loader_text.data(), flag.data(), program_text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[8] = {};
    ready_ = started && ::read(out[0], line, 6) == 6 && std::strncmp(line, "ready\n", 6) == 0;
    ::close(out[0]);
  }
  ~StandInGame() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = 0;
  bool ready_ = false;
};

class OneFolder final : public sync::ChosenFolders {
 public:
  explicit OneFolder(fs::path folder) : folder_(std::move(folder)) {}
  std::vector<fs::path> sempral_folders() override { return {folder_}; }

 private:
  fs::path folder_;
};

class OneMember final : public auth::SignInProbe {
 public:
  std::optional<std::string> current_uid() override { return "member"; }
};

enum class Log { Unchanged, Touched, Growing };

// CPU time of one step in microseconds (mean over `steps`), with the log as
// `log_is` says before each step, the programs listed by `list`.
double step_us(const fs::path& dir, const fs::path& folder, game::ProcessList list, Log log_is, int steps) {
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  const fs::path data = dir / "data";
  fs::remove_all(data);
  fs::create_directories(data);
  std::ofstream(data / "config.json") << "{\"sempralFolders\": [\"" << folder.string()
                                      << "\"], \"uploadAnswers\": {\"member\": {\"install-1\": true}}}";
  auto engine =
      std::make_shared<sync::SyncEngine>(sync::EngineParts{.disk = disk,
                                                           .folders = std::make_shared<OneFolder>(folder),
                                                           .probe = std::make_shared<OneMember>(),
                                                           .data_folder = data});
  {
    // One account's saved data, as the sync thread would have read it.
    auto saved = std::make_shared<sync::saved::SavedData>();
    saved->install_id = "install-1";
    sync::shape::ShapeObject character;
    character.insert_or_assign("name", sync::shape::ShapeValue("Aelrin"));
    saved->characters["Player-1"].record = sync::shape::ShapeValue(std::move(character));
    const fs::path file = folder / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua";
    auto state = engine->state().lock();
    state->reads[game::path_key(file)] =
        sync::SavedRead{{folder, "ACC", file}, std::string(64, 'a'), saved, saved, {}};
  }
  sync::chatlog_watch::ChatLogWatch watch({
      .state = std::make_shared<sync::chatlog::ChatLogState>(data / "chatlog.json", disk),
      .queue = std::make_shared<sync::requests::RequestsQueue>(sync::requests::QueueParts{}),
      .sync = engine,
      .games = std::make_shared<lib::services::RunningGames>(std::move(list), disk),
      .unix_now = [] { return kNow; },
  });
  const fs::path log = folder / "Logs" / "WoWChatLog.txt";
  sync::chatlog_watch::step(watch);  // the log read once
  std::uint64_t spent = 0;
  for (int n = 0; n < steps; ++n) {
    if (log_is == Log::Growing) {
      std::ofstream(log, std::ios::app) << "12/14 19:35:11.123  [Guild] Mirelle: line " << n << "\n";
    } else if (log_is == Log::Touched) {
      const timespec times[2] = {{0, UTIME_OMIT}, {kNow + n + 1, 0}};
      ::utimensat(AT_FDCWD, log.c_str(), times, 0);
    }
    const std::uint64_t before = thread_cpu_ns();
    sync::chatlog_watch::step(watch);
    spent += thread_cpu_ns() - before;
  }
  return static_cast<double>(spent) / steps / 1000.0;
}

// CPU time of one step in microseconds (mean over `steps`) as the program
// takes it while no chat log exists: two flavour folders of the prefix chosen
// (their folders listed by the program's own settings reader), config.json
// as the program keeps it, two installs' saved data with their characters,
// no Logs folder in either. Nothing changes between steps, so whatever the
// step does is its fixed cost.
// With a `pause` each step follows a wait, as on the program's thread, and
// the time counted includes the wake-up; `step` false counts the wake-ups alone.
double idle_program_step_us(const fs::path& dir, const fs::path& prefix, const game::ProcessList& list,
                            int steps, std::chrono::milliseconds pause = {}, bool step = true) {
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  const fs::path data = dir / "program";
  fs::remove_all(data);
  fs::create_directories(data);
  const fs::path games = prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft";
  const std::vector<fs::path> folders = {games / "_anniversary_", games / "_classic_era_"};
  std::string chosen;
  for (const fs::path& folder : folders) {
    for (const char* entry : {"Interface/AddOns", "WTF/Account", "Cache", "Errors", "Fonts", "Screenshots"})
      fs::create_directories(folder / entry);
    for (const char* file : {"Wow.exe", ".build.info", ".flavor.info", "WowClassic.exe", "Launcher.db"})
      std::ofstream(folder / file) << "x";
    chosen += (chosen.empty() ? "\"" : ", \"") + folder.string() + "\"";
  }
  const fs::path config = data / "config.json";
  std::ofstream(config)
      << "{\n  \"deviceId\": \"6f1c0e8a2b7d4c39a5e0f1d2c3b4a596\",\n  \"sempralFolders\": [" << chosen
      << "],\n  \"seenSempralFolders\": [" << chosen
      << "],\n  \"uploadAnswers\": {\"member\": {\"install-0\": true, \"install-1\": true}},"
      << "\n  \"autoUpdate\": true,\n  \"launchAtLogin\": false\n}\n";
  // Settled, as a file the player has not touched for a while is.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(config, old);
  for (const fs::path& folder : folders) fs::last_write_time(folder, old);
  auto engine = std::make_shared<sync::SyncEngine>(
      sync::EngineParts{.disk = disk,
                        .folders = std::make_shared<lib::services::FolderSettings>(config, disk),
                        .probe = std::make_shared<OneMember>(),
                        .data_folder = data});
  {
    auto state = engine->state().lock();
    for (std::size_t n = 0; n < folders.size(); ++n) {
      auto saved = std::make_shared<sync::saved::SavedData>();
      saved->install_id = "install-" + std::to_string(n);
      for (int c = 0; c < 12; ++c) {
        sync::shape::ShapeObject character;
        character.insert_or_assign("name", sync::shape::ShapeValue("Hero" + std::to_string(c)));
        character.insert_or_assign("level", sync::shape::ShapeValue(std::string("60")));
        saved->characters["Player-" + std::to_string(c)].record =
            sync::shape::ShapeValue(std::move(character));
      }
      const fs::path file = folders[n] / "WTF" / "Account" / "ACC" / "SavedVariables" / "TessaryKeepmark.lua";
      state->reads[game::path_key(file)] = sync::SavedRead{
          {folders[n], "ACC", file}, std::string(64, 'a' + static_cast<char>(n)), saved, saved, {}};
    }
  }
  sync::chatlog_watch::ChatLogWatch watch({
      .state = std::make_shared<sync::chatlog::ChatLogState>(data / "chatlog.json", disk),
      .queue = std::make_shared<sync::requests::RequestsQueue>(sync::requests::QueueParts{}),
      .sync = engine,
      .games = std::make_shared<lib::services::RunningGames>(list, disk),
      .unix_now = [] { return kNow; },
  });
  sync::chatlog_watch::step(watch);
  const std::uint64_t before = thread_cpu_ns();
  for (int n = 0; n < steps; ++n) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
    if (step) sync::chatlog_watch::step(watch);
  }
  return static_cast<double>(thread_cpu_ns() - before) / steps / 1000.0;
}

// CPU time of one call of `list` in microseconds (mean over `calls`), and the
// programs it answered at the last.
std::pair<double, std::size_t> list_us(const game::ProcessList& list, int calls) {
  std::size_t count = 0;
  const std::uint64_t before = thread_cpu_ns();
  for (int n = 0; n < calls; ++n) {
    auto programs = list();
    count = programs ? programs->size() : 0;
  }
  return {static_cast<double>(thread_cpu_ns() - before) / calls / 1000.0, count};
}

void row(const char* name, double us) {
  std::printf("%-58s %10.1f %10.4f\n", name, us, us / kStepPeriodUs * 100.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--stand-in") == 0) return stand_in(argv[2]);
  int steps = 500;
  int paced = 0;
  fs::path dir;
  for (int n = 1; n < argc; ++n) {
    if (std::strcmp(argv[n], "--steps") == 0 && n + 1 < argc)
      steps = std::atoi(argv[++n]);
    else if (std::strcmp(argv[n], "--paced") == 0 && n + 1 < argc)
      paced = std::atoi(argv[++n]);
    else
      dir = argv[n];
  }
  if (dir.empty() || steps <= 0 || paced < 0) {
    std::fprintf(stderr, "usage: chatlog_watch_bench [--steps N] [--paced N] DIR\n");
    return 2;
  }

  const fs::path prefix = dir / "prefix";
  const fs::path folder = prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft" / "_retail_";
  fs::create_directories(folder / "Logs");
  fs::create_directories(folder / "Interface" / "AddOns");
  fs::create_directories(folder / "WTF" / "Account");
  std::ofstream(folder / "Wow.exe") << std::string(8192, 'M');
  std::ofstream(folder / "Logs" / "WoWChatLog.txt") << "12/14 19:35:11.123  [Guild] Mirelle: hello\n";
  const fs::path loader = dir / "wine" / "bin" / "wine64-preloader";
  fs::create_directories(loader.parent_path());
  fs::copy_file("/proc/self/exe", loader, fs::copy_options::overwrite_existing);
  StandInGame game(loader, folder / "Wow.exe");
  if (!game.ready()) {
    std::fprintf(stderr, "the stand-in game did not start\n");
    return 1;
  }

  const game::ProcessList every_process = [] { return platform::processes::list(); };
  auto walk = std::make_shared<platform::processes::ProgramWalk>();
  const game::ProcessList own_programs = [walk] { return walk->list(); };
  {
    auto everyone = every_process();
    auto own = own_programs();
    const bool found = everyone && own &&
                       std::find(everyone->begin(), everyone->end(), folder / "Wow.exe") != everyone->end() &&
                       std::find(own->begin(), own->end(), folder / "Wow.exe") != own->end();
    if (!found) {
      std::fprintf(stderr, "the stand-in game is not among the running programs\n");
      return 1;
    }
  }

  if (paced > 0) {
    // The idle step as the program's thread takes it, a wait before each:
    // what the wake-up alone costs on this machine, then with the step.
    std::printf("%-58s %10s %10s\n", "", "us CPU", "% of core");
    std::printf("  (a step every 2 s; mean of %d, each after a 2 s wait)\n", paced);
    const std::chrono::milliseconds pause{2'000};
    row("paced: the wake-up alone", idle_program_step_us(dir, prefix, own_programs, paced, pause, false));
    row("paced: wake-up and step, no chat log, as the program",
        idle_program_step_us(dir, prefix, own_programs, paced, pause));
    return 0;
  }
  std::printf("%-58s %10s %10s\n", "", "us CPU", "% of core");
  std::printf("  (a step every 2 s; mean of %d steps, or of %d walks)\n", steps, steps);
  const auto [every_us, every_count] = list_us(every_process, steps);
  const auto [own_us, own_count] = list_us(own_programs, steps);
  char label[128];
  std::snprintf(label, sizeof label, "walk: every process, maps every time (%zu)", every_count);
  row(label, every_us);
  std::snprintf(label, sizeof label, "walk: own programs, a game's answer kept (%zu)", own_count);
  row(label, own_us);
  row("step as before, log unchanged", step_us(dir, folder, every_process, Log::Touched, steps));
  row("step as before, log growing", step_us(dir, folder, every_process, Log::Growing, steps));
  const double now_unchanged = step_us(dir, folder, own_programs, Log::Unchanged, steps);
  row("step now, log unchanged", now_unchanged);
  row("step now, log growing", step_us(dir, folder, own_programs, Log::Growing, steps));
  row("step now, no chat log, as the program takes it",
      idle_program_step_us(dir, prefix, own_programs, steps));
  const bool cheap = now_unchanged / kStepPeriodUs * 100.0 < 0.02;
  std::printf("the step under 0.02 %% of a core while the log is unchanged: %s\n", cheap ? "yes" : "NO");
  return cheap ? 0 : 1;
}
