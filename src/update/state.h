#pragma once
// Self-update's state and its thread "update". The thread looks for a newer
// version at start, an hour after its last look and whenever it is asked;
// it downloads what it finds (by itself when the player lets Tessary update
// automatically, else when the player asks) and installs a downloaded
// version by itself only when nobody can be disturbed: the window is not on
// screen, no game runs and the work gate grants its hold. Otherwise the
// version waits for the player's restart or for Quit.
//
// Two markers in the data folder carry the state across a restart:
// "silently-installed" names the version last installed by itself, so a
// version that came back is never installed by itself twice; the empty
// "open-after-update" asks the next start to show its window.
//
// The updater's network work and its installs run without the lock, so the
// commands never wait for a download. The settings lock is never taken while
// "the update's state" is held.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dispatch/app.h"
#include "platform/disk.h"
#include "platform/lock.h"
#include "platform/updater.h"
#include "platform/work.h"

namespace tessary::settings::update {

inline constexpr std::string_view kLogTarget = "tessary_lib::settings::update";
inline constexpr const char* kLockName = "the update's state";
inline constexpr const char* kThreadName = "update";
inline constexpr std::string_view kThreadFatal = "the update's thread starts";
inline constexpr std::string_view kChangedEvent = "update-changed";

inline constexpr std::string_view kSilentMarker = "silently-installed";
inline constexpr std::string_view kOpenMarker = "open-after-update";

inline constexpr std::chrono::seconds kLookEvery{3'600};
// How often a downloaded version waiting with automatic updates on is tried.
inline constexpr std::chrono::seconds kSilentRetry{30};

inline constexpr std::string_view kNothingReady = "no update is ready";

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// What self-update asks of the rest of the application before it installs a
// version by itself. Any thread may call it.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // A question that fails counts as on screen.
  virtual bool is_main_window_shown() = 0;
  // True when the running programs cannot be listed.
  virtual bool is_wow_running() = 0;
  // The work gate's hold, only while no round runs; never waits.
  virtual std::optional<platform::work::HoldGuard> try_hold_work() = 0;
};

enum class Stage {
  None,         // no newer version is known
  Offered,      // a newer version exists and is not downloaded
  Downloading,  // its download is under way or about to start
  Ready,        // downloaded and verified
};

struct UpdateOffer {
  Stage stage = Stage::None;
  std::string version;  // empty for Stage::None
  // Downloading only: false for a download the thread began by itself, which
  // the screens do not show until it is ready.
  bool shown = false;
  bool operator==(const UpdateOffer&) const = default;
};

// What the screens read.
struct UpdateView {
  struct Update {
    std::string version;
    std::string stage;  // "offered", "downloading", "ready"
    bool operator==(const Update&) const = default;
  };
  std::optional<Update> update;
  bool failed = false;  // the last download of the offered version failed
  bool asked = false;   // that download was the player's; false unless failed
  bool operator==(const UpdateView&) const = default;
};

// {"update": null | {"version", "stage"}, "failed", "asked"}, in this order.
void to_json(nlohmann::ordered_json& json, const UpdateView& view);

struct UpdateParts {
  std::filesystem::path settings_path;  // "config.json"
  std::filesystem::path data_folder;    // where the markers lie
  std::shared_ptr<platform::updater::Updater> updater;
  std::shared_ptr<UpdateHost> host;
  std::shared_ptr<platform::disk::Disk> disk;
};

class UpdateState {
 public:
  static constexpr std::string_view kParameter = "update";

  struct Fields {
    std::optional<std::string> installed_by_itself;
    UpdateOffer offer;
    std::optional<Instant> last_look;
    std::optional<Instant> last_silent_try;
    bool failed = false;
    bool asked = false;
    bool look_now = false;
    bool download_wanted = false;  // the player's "Update" the thread has not started yet
    bool silent_failed = false;    // no install by itself before the next look
  };

  explicit UpdateState(UpdateParts parts);
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // A copy of the guarded fields, for tests and diagnostics.
  Fields snapshot();

 private:
  friend std::shared_ptr<UpdateState> new_state(UpdateParts);
  friend UpdateView view(UpdateState&);
  friend bool is_ready(UpdateState&);
  friend bool look(UpdateState&, Instant);
  friend Duration next_wait(UpdateState&, Instant);
  friend void wait(UpdateState&, Duration);
  friend std::optional<Duration> silent_install_delay(UpdateState&, Instant);
  friend void download(UpdateState&, const std::string&);
  friend void request_download(UpdateState&);
  friend void look_now(UpdateState&);
  friend Status<std::string> set_automatic(UpdateState&, bool);
  friend Status<std::string> restart_to_update(UpdateState&);
  friend void install_on_quit(UpdateState&);
  friend bool update_automatically(UpdateState&);
  friend void look_for_update(UpdateState&);
  friend void install_by_itself(UpdateState&, Instant);
  friend void thread_loop(UpdateState&, const std::function<void()>&, std::stop_token);

  const UpdateParts parts_;
  platform::NamedLock<Fields> fields_;
  std::condition_variable wake_;
};

// A new state: "silently-installed" read into installed_by_itself (decoded
// as UTF-8 with invalid bytes replaced, trimmed; none when missing or
// unreadable), everything else at its start.
std::shared_ptr<UpdateState> new_state(UpdateParts parts);

UpdateView view(UpdateState& state);
bool is_ready(UpdateState& state);
// "updateAutomatically", read afresh; on when the settings cannot be read.
bool update_automatically(UpdateState& state);

// One round of the thread: the player's download, the look when due, an
// install by itself when it may. Answers whether the view changed.
bool look(UpdateState& state, Instant now);
// How long the thread may sleep after a round.
Duration next_wait(UpdateState& state, Instant now);
// Sleeps on the wake-up for at most `most`, not at all while woken work waits.
void wait(UpdateState& state, Duration most);
// None while no install by itself is possible, else the time until the next
// try may start (zero: now).
std::optional<Duration> silent_install_delay(UpdateState& state, Instant now);
// Downloads the version the last look found and records how it went.
void download(UpdateState& state, const std::string& version);

// The player's "Update": an offered version is to be downloaded; any other
// stage stays. Wakes the thread either way.
void request_download(UpdateState& state);
// Look at the next round without waiting for the hour, and wake the thread.
// For Sync now and for the uploads once the service says a newer version is
// needed.
void look_now(UpdateState& state);
// Keeps "updateAutomatically" and looks now. Turning it off shows a download
// the thread began by itself. Fails with the settings write's error.
Status<std::string> set_automatic(UpdateState& state, bool on);
// Installs the ready version and restarts into it with the window open;
// returns only when that failed, or kNothingReady.
Status<std::string> restart_to_update(UpdateState& state);
// Quit: installs the ready version without a restart (and does not return);
// nothing when none is ready, a warning when the install failed.
void install_on_quit(UpdateState& state);

// Set-up, before the updater exists: whether the last run asked this start
// to show its window. The marker is removed; a removal that fails is a
// warning and the answer stays true.
bool take_open_after_update(platform::disk::Disk& disk, const std::filesystem::path& data_folder);

// Rounds for ever (until stopped): look, tell `changed` when the view
// changed, sleep as next_wait says.
void thread_loop(UpdateState& state, const std::function<void()>& changed, std::stop_token stop = {});

// Starts thread_loop on the thread "update", never joined, emitting
// "update-changed" on the application; fatal when it cannot start.
void start_thread(std::shared_ptr<UpdateState> state, dispatch::app::App& app);

}  // namespace tessary::settings::update
