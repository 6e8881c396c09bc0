#pragma once
// Self-update's state over a scripted updater and host, with the markers and
// "config.json" as real files in a temporary data folder (file faults through
// a FaultyFileSystem under a real SystemDisk). Instants are made up: tests
// step a fake clock by handing look() the instant they choose.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/updater.h"
#include "platform/work.h"
#include "support/disk_faults.h"
#include "support/temp_dir.h"
#include "update/state.h"

namespace tessary::settings::update::test {

namespace fs = std::filesystem;
using platform::updater::InstallMode;
using namespace std::chrono_literals;

// Answers what the test set, and counts and records every call. The hooks run
// inside the call, without any lock of the state, as the real work would.
class ScriptedUpdater final : public platform::updater::Updater {
 public:
  Result<std::optional<std::string>, std::string> check() override {
    std::function<void()> hook;
    Result<std::optional<std::string>, std::string> answer = std::optional<std::string>();
    {
      std::lock_guard hold(lock_);
      ++checks_;
      answer = found_;
      hook = on_check_;
    }
    if (hook) hook();
    return answer;
  }
  Status<std::string> download() override {
    std::function<void()> hook;
    Status<std::string> answer = ok_unit;
    {
      std::lock_guard hold(lock_);
      ++downloads_;
      answer = download_answer_;
      hook = on_download_;
    }
    if (hook) hook();
    return answer;
  }
  std::string install(InstallMode mode) override {
    std::function<void(InstallMode)> hook;
    {
      std::lock_guard hold(lock_);
      installs_.push_back(mode);
      hook = on_install_;
    }
    if (hook) hook(mode);
    return "the new version could not be started: no launcher";
  }

  void finds(std::optional<std::string> version) {
    std::lock_guard hold(lock_);
    found_ = std::move(version);
  }
  void check_fails(std::string why) {
    std::lock_guard hold(lock_);
    found_ = fail(std::move(why));
  }
  void download_answers(Status<std::string> answer) {
    std::lock_guard hold(lock_);
    download_answer_ = std::move(answer);
  }
  void on_check(std::function<void()> hook) {
    std::lock_guard hold(lock_);
    on_check_ = std::move(hook);
  }
  void on_download(std::function<void()> hook) {
    std::lock_guard hold(lock_);
    on_download_ = std::move(hook);
  }
  void on_install(std::function<void(InstallMode)> hook) {
    std::lock_guard hold(lock_);
    on_install_ = std::move(hook);
  }

  int checks() const {
    std::lock_guard hold(lock_);
    return checks_;
  }
  int downloads() const {
    std::lock_guard hold(lock_);
    return downloads_;
  }
  std::vector<InstallMode> installs() const {
    std::lock_guard hold(lock_);
    return installs_;
  }

 private:
  mutable std::mutex lock_;
  Result<std::optional<std::string>, std::string> found_ = std::optional<std::string>();
  Status<std::string> download_answer_ = ok_unit;
  std::function<void()> on_check_;
  std::function<void()> on_download_;
  std::function<void(InstallMode)> on_install_;
  int checks_ = 0;
  int downloads_ = 0;
  std::vector<InstallMode> installs_;
};

// The window, the game and a real work gate of its own.
class ScriptedHost final : public UpdateHost {
 public:
  bool is_main_window_shown() override {
    std::lock_guard hold(lock_);
    ++window_questions;
    if (!shown_answers.empty()) {
      const bool answer = shown_answers.front();
      shown_answers.pop_front();
      return answer;
    }
    return shown;
  }
  bool is_wow_running() override {
    std::lock_guard hold(lock_);
    return wow_running;
  }
  std::optional<platform::work::HoldGuard> try_hold_work() override { return gate.try_hold(); }

  std::mutex lock_;
  bool shown = false;
  std::deque<bool> shown_answers;  // answered first, one per question
  int window_questions = 0;
  bool wow_running = false;
  platform::work::WorkGate gate;
};

inline constexpr std::string_view kVersion = "1.2.0";
inline constexpr std::string_view kOther = "1.3.0";

// Some instant well after the clock's start.
inline const Instant kStart = Instant{} + 1000h;

class UpdateFixture {
 public:
  UpdateFixture() = default;

  // The state, reading the markers as they lie now.
  UpdateState& make() {
    state = new_state(UpdateParts{
        .settings_path = settings_file,
        .data_folder = dir.path(),
        .updater = updater,
        .host = host,
        .disk = disk,
    });
    return *state;
  }

  void set_automatic_in_file(bool on) {
    tessary::test::write_file(settings_file,
                              on ? R"({"updateAutomatically": true})" : R"({"updateAutomatically": false})");
  }

  // A version downloaded and ready: found by a look at `at` with automatic
  // updates on (the file is left as the test had it). That round tries to
  // install by itself as any would, under the window as the host has it.
  void make_ready(std::string_view version, Instant at = kStart) {
    const bool automatic = fs::exists(settings_file);
    const std::string before = automatic ? tessary::test::read_file(settings_file) : std::string();
    set_automatic_in_file(true);
    updater->finds(std::string(version));
    look_now(*state);
    look(*state, at);
    if (automatic)
      tessary::test::write_file(settings_file, before);
    else
      fs::remove(settings_file);
  }

  tessary::test::TempDir dir;
  const fs::path settings_file = dir / "config.json";
  const fs::path silent_marker = dir / std::string(kSilentMarker);
  const fs::path open_marker = dir / std::string(kOpenMarker);
  tessary::test::FaultyFileSystem files;
  tessary::test::ManualClock retry_clock;
  std::shared_ptr<platform::disk::Disk> disk =
      std::make_shared<platform::disk::SystemDisk>(files, retry_clock);
  std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  std::shared_ptr<UpdateState> state;
};

}  // namespace tessary::settings::update::test
