/*
 * Keeps the program's own update moving from offered through downloading to ready and installed.
 * One background thread does the checking, downloading and silent installing in look(), then
 * sleeps for as long as next_wait() says. Calls from the screens only change fields under the
 * lock, set a flag and wake that thread, except for a restart or a quit, which install in the
 * caller's place. The updater's slow calls are made without the lock, so the view can be read
 * while they run. Marker files in the data folder carry facts over to the next start.
 */
#include "update/state.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

#include "core/utf8.h"
#include "core/white_space.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "settings/changes.h"
#include "settings/settings.h"

namespace tessary::settings::update {

namespace fs = std::filesystem;
using platform::updater::InstallMode;

namespace {

std::string_view stage_text(Stage stage) {
  switch (stage) {
    case Stage::Offered:
      return "offered";
    case Stage::Downloading:
      return "downloading";
    case Stage::Ready:
      return "ready";
    // view_of() hides an offer of this stage, so the empty text does not reach the screens.
    case Stage::None:
      break;
  }
  return "";
}

// A download that started by itself stays hidden until `shown` is set, while one the player asked
// for is shown from the start. `asked` is passed on only together with a failure.
UpdateView view_of(const UpdateState::Fields& fields) {
  UpdateView view;
  const UpdateOffer& offer = fields.offer;
  const bool hidden = offer.stage == Stage::None || (offer.stage == Stage::Downloading && !offer.shown);
  if (!hidden) view.update = UpdateView::Update{offer.version, std::string(stage_text(offer.stage))};
  view.failed = fields.failed;
  view.asked = fields.failed && fields.asked;
  return view;
}

// What remains of a period, never below zero: of 10 minutes begun 4 minutes ago 6 remain, and
// after 12 minutes none.
Duration left_of(Duration period, Instant since, Instant now) {
  const Duration passed = now - since;
  return passed >= period ? Duration::zero() : period - passed;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const UpdateView& view) {
  json = nlohmann::ordered_json::object();
  if (view.update)
    json["update"] = nlohmann::ordered_json{{"version", view.update->version}, {"stage", view.update->stage}};
  else
    json["update"] = nullptr;
  json["failed"] = view.failed;
  json["asked"] = view.asked;
}

UpdateState::UpdateState(UpdateParts parts) : parts_(std::move(parts)), fields_(kLockName) {}

UpdateState::Fields UpdateState::snapshot() { return *fields_.lock(); }

// The marker is read through `parts` before they are moved into the state. Without a readable
// marker `installed_by_itself` stays empty. The text is trimmed because it is later compared for
// equality with an offered version.
std::shared_ptr<UpdateState> new_state(UpdateParts parts) {
  std::optional<std::string> installed;
  if (auto bytes = parts.disk->read(parts.data_folder / kSilentMarker)) {
    const std::string text =
        utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    installed = std::string(trim_white_space(text));
  }
  auto state = std::make_shared<UpdateState>(std::move(parts));
  state->fields_.lock()->installed_by_itself = std::move(installed);
  return state;
}

UpdateView view(UpdateState& state) { return view_of(*state.fields_.lock()); }

bool is_ready(UpdateState& state) { return state.fields_.lock()->offer.stage == Stage::Ready; }

// A settings file that cannot be read counts as the defaults, in which
// automatic updates are on.
bool update_automatically(UpdateState& state) {
  // Reads the settings file each time and takes no lock on the fields, which look_for_update()
  // relies on: it calls this while holding that lock.
  return settings::load(*state.parts_.disk, state.parts_.settings_path).update_automatically;
}

// Blocks the calling thread until the updater is done. A failure puts the version back to Offered,
// so it can be asked for again, and leaves `asked` alone, so the view can tell whether the player
// had asked for this download.
void download(UpdateState& state, const std::string& version) {
  log::info(kLogTarget, "downloading Tessary {}", version);
  Status<std::string> done = state.parts_.updater->download();
  auto fields = state.fields_.lock();
  if (done) {
    log::info(kLogTarget, "Tessary {} is ready, applied on restart", version);
    fields->offer = UpdateOffer{Stage::Ready, version, false};
  } else {
    log::warn(kLogTarget, "Tessary {} could not be downloaded: {}", version, done.error());
    fields->failed = true;
    fields->offer = UpdateOffer{Stage::Offered, version, false};
  }
}

// The updater's check and what its answer makes of the offer.
void look_for_update(UpdateState& state) {
  auto found = state.parts_.updater->check();
  if (!found) {
    // A failed check leaves the offer as it was, so a version that is ready stays ready.
    log::info(kLogTarget, "Tessary could not look for its own update: {}", found.error());
    return;
  }
  std::optional<std::string> download_now;
  {
    auto fields = state.fields_.lock();
    UpdateOffer& offer = fields->offer;
    if (!*found) {
      offer = UpdateOffer{};
    } else {
      const std::string& version = **found;
      // The same version is not fetched twice. Downloading can be met here when the player asks
      // during the check: `download_wanted` is then still set, and the next look does the
      // download.
      const bool kept =
          (offer.stage == Stage::Downloading || offer.stage == Stage::Ready) && offer.version == version;
      if (!kept) {
        if (update_automatically(state)) {
          offer = UpdateOffer{Stage::Downloading, version, false};
          fields->failed = false;
          fields->asked = false;
          download_now = version;
        } else {
          // A failure stays on view while the same version is offered again: after a failed 1.2,
          // another 1.2 keeps it and a 1.3 clears it.
          if (!(offer.stage == Stage::Offered && offer.version == version)) fields->failed = false;
          offer = UpdateOffer{Stage::Offered, version, false};
        }
      }
    }
  }
  // Done after the block above has released the lock, since download() takes it itself.
  if (download_now) download(state, *download_now);
}

// Empty means no silent try is to be planned, zero means one may be made now. A version already
// installed by itself is not tried again when it is offered once more, which would otherwise
// repeat the install at every start.
std::optional<Duration> silent_install_delay(UpdateState& state, Instant now) {
  auto fields = state.fields_.lock();
  if (fields->offer.stage != Stage::Ready) return std::nullopt;
  if (fields->installed_by_itself == fields->offer.version) return std::nullopt;
  if (fields->silent_failed) return std::nullopt;
  if (!fields->last_silent_try) return Duration::zero();
  return left_of(kSilentRetry, *fields->last_silent_try, now);
}

// Installing by itself: only unseen, with no game running and the work gate
// held, so that no round is cut short and the player is never surprised.
void install_by_itself(UpdateState& state, Instant now) {
  const std::optional<Duration> delay = silent_install_delay(state, now);
  if (!delay || *delay != Duration::zero()) return;
  if (!update_automatically(state)) return;
  // Noted before the host is asked, so a refusal also starts the kSilentRetry wait. Without it
  // next_wait() would keep answering zero and the thread would spin while a game runs.
  state.fields_.lock()->last_silent_try = now;

  UpdateHost& host = *state.parts_.host;
  if (host.is_main_window_shown() || host.is_wow_running()) return;
  std::optional<platform::work::HoldGuard> hold = host.try_hold_work();
  if (!hold) return;
  // The window may have come up while the hold was being granted.
  if (host.is_main_window_shown()) return;

  std::string version;
  {
    auto fields = state.fields_.lock();
    if (fields->offer.stage != Stage::Ready) return;
    version = fields->offer.version;
  }
  log::info(kLogTarget,
            "installing Tessary {} by itself: its window is not on screen, no World of Warcraft runs and no "
            "work is under way",
            version);
  const fs::path marker = state.parts_.data_folder / kSilentMarker;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(version.data()), version.size());
  if (IoStatus kept = state.parts_.disk->write(marker, bytes); !kept)
    log::warn(kLogTarget, "Tessary {} could not be kept as installed by itself: {}", version,
              kept.error().message);
  // Marker and field are both set before the install, because a return from install() is treated
  // as failure. They are taken back below, and `silent_failed` then blocks further tries until a
  // look is due.
  state.fields_.lock()->installed_by_itself = version;

  const std::string failure = state.parts_.updater->install(InstallMode::Silent);
  log::warn(kLogTarget, "Tessary {} could not be installed by itself, tried again after the next look: {}",
            version, failure);
  (void)state.parts_.disk->remove_file(marker);
  auto fields = state.fields_.lock();
  fields->installed_by_itself.reset();
  fields->silent_failed = true;
}

// One turn of the thread. True when the view differs between start and end, so a check that finds
// nothing new does not disturb the screens.
bool look(UpdateState& state, Instant now) {
  const UpdateView before = view(state);
  bool wanted = false;
  bool due = false;
  UpdateOffer offer;
  {
    auto fields = state.fields_.lock();
    wanted = std::exchange(fields->download_wanted, false);
    due = fields->look_now || !fields->last_look || now - *fields->last_look >= kLookEvery;
    if (due) {
      // Set before the check runs, so a failed check also waits the full kLookEvery.
      fields->last_look = now;
      fields->look_now = false;
      fields->silent_failed = false;
    }
    offer = fields->offer;
  }
  // The asked download comes before the check, which then finds the version Ready and keeps it.
  if (wanted && offer.stage == Stage::Downloading) download(state, offer.version);
  if (due) look_for_update(state);
  install_by_itself(state, now);
  return view(state) != before;
}

// The nearer of the next look and the next silent try: with 40 minutes to the one and 5 to the
// other, 5. Before the first look it is zero.
Duration next_wait(UpdateState& state, Instant now) {
  Duration until_look = Duration::zero();
  {
    auto fields = state.fields_.lock();
    if (fields->look_now || fields->download_wanted) return Duration::zero();
    if (fields->last_look) until_look = left_of(kLookEvery, *fields->last_look, now);
  }
  // silent_install_delay() locks the fields itself, so the block above must have ended. The
  // settings file is read only when a try is possible at all.
  const std::optional<Duration> until_try = silent_install_delay(state, now);
  if (until_try && update_automatically(state)) return std::min(until_look, *until_try);
  return until_look;
}

void wait(UpdateState& state, Duration most) {
  auto fields = state.fields_.lock();
  // Checked again under the lock, so a request made after next_wait() answered is not slept
  // through. Waking early is harmless, as look() decides afresh what is due.
  if (fields->look_now || fields->download_wanted) return;
  platform::clock::wait_for(state.wake_, fields.native(), most);
}

void request_download(UpdateState& state) {
  {
    auto fields = state.fields_.lock();
    // In any other stage the request changes nothing, so a second press does not start a second
    // download.
    if (fields->offer.stage == Stage::Offered) {
      fields->offer = UpdateOffer{Stage::Downloading, fields->offer.version, true};
      fields->failed = false;
      fields->asked = true;
      fields->download_wanted = true;
    }
  }
  state.wake_.notify_all();
}

void look_now(UpdateState& state) {
  // The lock is released at the end of this statement, before the thread is woken.
  state.fields_.lock()->look_now = true;
  state.wake_.notify_all();
}

Status<std::string> set_automatic(UpdateState& state, bool on) {
  IoResult<Settings> kept = keep_update_automatically(*state.parts_.disk, state.parts_.settings_path, on);
  if (!kept) return fail(kept.error().message);
  {
    auto fields = state.fields_.lock();
    // A hidden download under way is not stopped when the switch goes off; it becomes visible
    // instead.
    if (!on && fields->offer.stage == Stage::Downloading) fields->offer.shown = true;
  }
  look_now(state);
  return ok_unit;
}

// Comes back only with a failure. The marker is written before the install, for
// take_open_after_update() to find at the next start; failing to write it does not stop the
// install.
Status<std::string> restart_to_update(UpdateState& state) {
  if (!is_ready(state)) return fail(std::string(kNothingReady));
  const fs::path marker = state.parts_.data_folder / kOpenMarker;
  if (IoStatus kept = state.parts_.disk->write(marker, {}); !kept)
    log::warn(kLogTarget, "Tessary may restart without its window: {}", kept.error().message);
  std::string failure = state.parts_.updater->install(InstallMode::WithRestart);
  log::warn(kLogTarget, "the update could not be installed: {}", failure);
  // So the next start obeys "--autostart" again.
  (void)state.parts_.disk->remove_file(marker);
  return fail(std::move(failure));
}

// Writes no marker, and a failure is only logged, so quitting goes on.
void install_on_quit(UpdateState& state) {
  if (!is_ready(state)) return;
  const std::string failure = state.parts_.updater->install(InstallMode::Passive);
  log::warn(kLogTarget, "the update could not be installed as Tessary quit: {}", failure);
}

// Removing the marker makes it count for one start only. The answer is true even when the removal
// fails.
bool take_open_after_update(platform::disk::Disk& disk, const fs::path& data_folder) {
  const fs::path marker = data_folder / kOpenMarker;
  if (!disk.exists(marker)) return false;
  if (IoStatus removed = disk.remove_file(marker); !removed)
    log::warn(kLogTarget, "{} could not be removed: {}", kOpenMarker, removed.error().message);
  return true;
}

void thread_loop(UpdateState& state, const std::function<void()>& changed, std::stop_token stop) {
  // A stop request sets `look_now` as well as waking the thread, so it ends the wait even when it
  // arrives just before the wait begins.
  std::stop_callback on_stop(stop, [&state] { look_now(state); });
  while (!stop.stop_requested()) {
    if (look(state, platform::clock::now())) changed();
    // A look can take as long as a download, so the stop is checked again before waiting.
    if (stop.stop_requested()) break;
    wait(state, next_wait(state, platform::clock::now()));
  }
}

// The thread shares ownership of the state but holds only a reference to `app`, which must outlive
// it.
void start_thread(std::shared_ptr<UpdateState> state, dispatch::app::App& app) {
  IoStatus started = platform::try_spawn_named(kThreadName, [state = std::move(state), &app] {
    thread_loop(*state, [&app] { app.emit(kChangedEvent); });
  });
  if (!started) platform::fatal(fmt::format("{}: {}", kThreadFatal, started.error().message));
}

}  // namespace tessary::settings::update
