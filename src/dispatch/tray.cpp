/*
 * Turns the reports of several subsystems into the tray's tooltip, the enabled state of "Sync now"
 * and the icon's size. Reports pass through change_tooltip or change_sync_now, which update the
 * shared state under a lock and then ask the toolkit's parts to follow. Those parts arrive through
 * attach_icon and register_sync_now; their pointers are copied under parts_mutex_ and used after
 * it is released. Scaling runs apart from the reports, on a thread that repeats follow_scale.
 */
#include "dispatch/tray.h"

#include <thread>
#include <utility>

#include "platform/log.h"
#include "platform/thread.h"

namespace tessary::tray {

std::string tooltip(const TrayState& state) {
  if (!state.signed_in) return "Tessary \u2014 signed out";
  // A count of 0 that is present still takes this branch and reads "offline, 0 installs waiting";
  // only an empty optional goes on to the later rules.
  if (state.offline_waiting) {
    std::uint32_t n = *state.offline_waiting;
    return "Tessary \u2014 offline, " + std::to_string(n) + (n == 1 ? " install" : " installs") + " waiting";
  }
  if (state.uploads_attention || state.addon_attention) return "Tessary \u2014 needs attention";
  if (!state.last_sync_minutes) return "Tessary";
  return "Tessary \u2014 synced " + std::to_string(*state.last_sync_minutes) + " min ago";
}

std::uint64_t minutes_since(std::uint64_t last_upload, std::uint64_t now) {
  // Compared before subtracting because the values are unsigned: 1000 to 1119 gives 119 / 60 = 1,
  // while an upload at 1000 seen at 900 would wrap to a huge number.
  return now > last_upload ? (now - last_upload) / 60 : 0;
}

// The text is set under the state's lock, so that reports made at once reach
// the icon in the order their texts were made and the newest one stays.
// Setting it only posts to the event loop: no I/O runs under the lock.
void Tray::change_tooltip(const std::function<void(TrayState&)>& change) {
  // Fetched before state_mutex_ is taken, since icon() locks parts_mutex_ and the two are not to
  // be nested.
  std::shared_ptr<TrayIcon> main = icon();
  Status<std::string> set = ok_unit;
  {
    std::lock_guard lock(state_mutex_);
    const std::string before = tooltip(state_);
    change(state_);
    const std::string after = tooltip(state_);
    // The texts are compared, not the states: a newer sign-in number with the same answer changes
    // state_ but sends nothing to the icon. The changed state is kept on this early return too.
    if (before == after || !main) return;
    set = main->set_tooltip(after);
  }
  if (!set) log::warn(kLogTarget, "the tray's tooltip could not be changed: {}", set.error());
}

void Tray::change_sync_now(const std::function<void(SyncNowItem&)>& store) {
  std::shared_ptr<SyncNowItem> item;
  {
    std::lock_guard lock(parts_mutex_);
    // The copied pointer keeps the item alive after parts_mutex_ is released; its flags have a
    // mutex of their own.
    item = sync_now_;
  }
  if (!item) return;
  bool enabled = false;
  {
    std::lock_guard lock(item->mutex);
    store(*item);
    // Disabled only when there is no addon data and the uploads do not ask to keep it enabled.
    // Both flags start false, which gives enabled.
    enabled = item->keep_enabled || !item->no_addon_data;
  }
  Status<std::string> set = item->item->set_enabled(enabled);
  if (!set) log::warn(kLogTarget, "the tray's Sync now could not be changed: {}", set.error());
}

void Tray::set_upload_status(const TraySummary& summary, std::uint64_t now) {
  change_tooltip([&](TrayState& state) {
    // Cleared first, so that a summary without an upload drops the minutes of an earlier one.
    state.last_sync_minutes.reset();
    if (summary.last_upload) state.last_sync_minutes = minutes_since(*summary.last_upload, now);
    state.offline_waiting = summary.offline_waiting;
    state.uploads_attention = summary.attention;
  });
  change_sync_now([&](SyncNowItem& item) { item.keep_enabled = summary.keep_enabled; });
}

void Tray::set_sign_in(std::uint64_t number, bool signed_in) {
  change_tooltip([&](TrayState& state) {
    // After view 5, a late view 4 or a second 5 changes nothing. The stored number starts at 0, so
    // views have to be numbered from 1 to be applied.
    if (number <= state.sign_in_number) return;
    state.sign_in_number = number;
    state.signed_in = signed_in;
  });
}

void Tray::set_no_addon_data(bool no_addon_data) {
  change_sync_now([&](SyncNowItem& item) { item.no_addon_data = no_addon_data; });
}

void Tray::set_addon_attention(bool attention) {
  change_tooltip([&](TrayState& state) { state.addon_attention = attention; });
}

TrayState Tray::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void Tray::attach_icon(std::shared_ptr<TrayIcon> icon) {
  std::lock_guard lock(parts_mutex_);
  icon_ = std::move(icon);
}

void Tray::register_sync_now(std::shared_ptr<MenuItem> item) {
  auto registered = std::make_shared<SyncNowItem>();
  registered->item = std::move(item);
  std::lock_guard lock(parts_mutex_);
  // The first registration wins; a later item is dropped and the flags already gathered stay.
  if (!sync_now_) sync_now_ = std::move(registered);
}

std::shared_ptr<TrayIcon> Tray::icon() const {
  std::lock_guard lock(parts_mutex_);
  return icon_;
}

bool Tray::set_host_runs(bool runs) {
  // The exchange reads and writes in one step, so of several threads reporting the same change
  // just one goes on to the callback. The flag starts true, so a first report of true is no
  // change.
  if (host_runs_.exchange(runs) == runs) return false;
  std::function<void()> changed;
  {
    std::lock_guard lock(parts_mutex_);
    // Copied so that the callback runs without the lock and may itself call the tray, for example
    // icon(), without deadlock.
    changed = host_changed_;
  }
  if (changed) changed();
  return true;
}

bool Tray::host_runs() const { return host_runs_.load(); }

void Tray::on_host_change(std::function<void()> changed) {
  std::lock_guard lock(parts_mutex_);
  host_changed_ = std::move(changed);
}

void on_menu_event(const MenuActions& actions, std::string_view id) {
  const std::function<void()>* action = nullptr;
  if (id == kOpen)
    action = &actions.open;
  else if (id == kSyncNow)
    action = &actions.sync_now;
  else if (id == kQuit)
    action = &actions.quit;
  // An unknown id leaves the pointer null, and an action may be an empty function, which would
  // throw if called.
  if (action != nullptr && *action) (*action)();
}

void follow_scale(Tray& tray, Scaling& scaling) {
  const int size = scaling.current_size();
  if (size == scaling.last_size) return;
  scaling.last_size = size;
  std::optional<platform::icon::Image> image = scaling.load_icon(size);
  if (!image) return;
  std::shared_ptr<TrayIcon> main = tray.icon();
  if (!main) return;
  Status<std::string> set = main->set_icon(*image);
  if (!set) log::warn(kLogTarget, "the tray's icon could not be changed to {}px: {}", size, set.error());
}

void ToldSize::tell(int size) {
  {
    std::lock_guard lock(mutex_);
    if (size_ == size) return;
    size_ = size;
  }
  changed_.notify_all();
}

int ToldSize::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

int ToldSize::wait_other_than(int seen) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping and after each wake, so a size told earlier is not
  // missed. A size that goes from 24 to 32 and back to 24 before the waiter looks does not end a
  // wait for other than 24.
  changed_.wait(lock, [&] { return size_ != seen; });
  return size_;
}

void start_thread(std::shared_ptr<Tray> tray, Scaling scaling, std::function<void()> pause) {
  IoStatus started = platform::try_spawn_named(
      "tray scaling",
      [tray = std::move(tray), scaling = std::move(scaling), pause = std::move(pause)]() mutable {
        while (true) {
          pause();
          follow_scale(*tray, scaling);
        }
      });
  if (!started)
    log::warn(kLogTarget, "the tray will not follow the taskbar's scaling: {}", started.error().message);
}

}  // namespace tessary::tray
