#pragma once
// The tray: its icon "main" with the menu "Open Tessary", "Sync now", "Quit",
// and a tooltip that follows what four subsystems report (the sign-in, the
// uploads, whether any addon data exists, whether an addon folder needs the
// user). The toolkit's side (the indicator, its menu, the icon files) is in
// tray/; this is what the rest of the application calls, from any thread.
//
// Every failure here is a warning that leaves the tray as it was: a tooltip
// that cannot be set is set again only when a later report changes its text,
// the item's state at the next report of either flag, the icon at the next
// change of size.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/icon.h"

namespace tessary::tray {

inline constexpr const char* kLogTarget = "tessary_lib::tray";
inline constexpr std::string_view kTrayId = "main";
// Told to the screens each time a tray host comes or goes.
inline constexpr std::string_view kHostChangedEvent = "tray-host-changed";

struct MenuEntry {
  std::string_view id;
  std::string_view text;
};
inline constexpr std::string_view kOpen = "open";
inline constexpr std::string_view kSyncNow = "sync-now";
inline constexpr std::string_view kQuit = "quit";
// In this order, all enabled when built, without accelerators.
inline constexpr MenuEntry kMenu[] = {{kOpen, "Open Tessary"}, {kSyncNow, "Sync now"}, {kQuit, "Quit"}};

// What the tooltip is made from; everything empty, zero or false at first.
struct TrayState {
  std::optional<std::uint64_t> last_sync_minutes;  // whole minutes since the last upload
  std::optional<std::uint32_t> offline_waiting;    // installs waiting while the service cannot be reached
  std::uint64_t sign_in_number = 0;                // of the last sign-in view applied
  bool signed_in = false;
  bool uploads_attention = false;
  bool addon_attention = false;
  bool operator==(const TrayState&) const = default;
};

// What the uploads hand the tray after each pass of their loop.
struct TraySummary {
  std::optional<std::uint64_t> last_upload;  // Unix seconds
  std::optional<std::uint32_t> offline_waiting;
  bool attention = false;
  bool keep_enabled = false;  // keep "Sync now" enabled even without addon data
};

// The first rule that applies: signed out; offline with installs waiting;
// needs attention; never synced ("Tessary"); synced N min ago.
std::string tooltip(const TrayState& state);

// Whole minutes from `last_upload` to `now`, 0 when the upload lies at or
// after now.
std::uint64_t minutes_since(std::uint64_t last_upload, std::uint64_t now);

// The tray icon as the tray changes it. Each change is a request to the
// event-loop thread; a failure comes back as its text.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status<std::string> set_tooltip(const std::string& text) = 0;
  virtual Status<std::string> set_icon(const platform::icon::Image& image) = 0;
};

// A menu item whose enabled state the tray changes.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual Status<std::string> set_enabled(bool enabled) = 0;
};

// The tray's state and the parts the toolkit built. One per application;
// every member may be called from any thread. Its two locks (the tooltip's
// state, the Sync now flags) are never held together; the tooltip's is held
// while the tooltip is set (a post to the event loop), never while the icon
// or the item is changed.
class Tray {
 public:
  // The uploads, after every pass: last sync, offline waiting and the
  // uploads' attention from the summary, then Sync now's keep-enabled flag.
  // `now` is the system clock's Unix time (0 before 1970).
  void set_upload_status(const TraySummary& summary, std::uint64_t now);
  // The sign-in, for each view it publishes: applied only when `number` is
  // greater than the last applied one, so views arriving out of order never
  // undo a newer one.
  void set_sign_in(std::uint64_t number, bool signed_in);
  // The sync side: whether there is no addon data at all.
  void set_no_addon_data(bool no_addon_data);
  // The addon manager and the folder search: whether a folder needs the user.
  void set_addon_attention(bool attention);

  TrayState state() const;

  // Whether a tray host runs to show the icon, as the toolkit last saw it
  // (at start and at each coming or going). Without one the window's close
  // minimises it and the screens offer Quit, since nothing else would bring
  // it back or end it. Until the toolkit has looked, a host counts as there.
  // Answers whether that changed it.
  bool set_host_runs(bool runs);
  bool host_runs() const;
  // Called after each change of host_runs, on the reporting thread; set once,
  // before the toolkit is made.
  void on_host_change(std::function<void()> changed);

  // Made by the toolkit's tray::create: the icon "main" and the Sync now item
  // (its flags start false). Until then, changes of the tooltip go nowhere
  // and reports of the Sync now flags are dropped.
  void attach_icon(std::shared_ptr<TrayIcon> icon);
  void register_sync_now(std::shared_ptr<MenuItem> item);
  std::shared_ptr<TrayIcon> icon() const;

 private:
  struct SyncNowItem {
    std::shared_ptr<MenuItem> item;
    std::mutex mutex;
    bool no_addon_data = false;
    bool keep_enabled = false;
  };

  void change_tooltip(const std::function<void(TrayState&)>& change);
  void change_sync_now(const std::function<void(SyncNowItem&)>& store);

  mutable std::mutex state_mutex_;
  TrayState state_;
  mutable std::mutex parts_mutex_;  // the parts below, never held across a call
  std::shared_ptr<TrayIcon> icon_;
  std::shared_ptr<SyncNowItem> sync_now_;
  std::function<void()> host_changed_;
  std::atomic<bool> host_runs_{true};
};

// What the menu's items do; any may be empty.
struct MenuActions {
  std::function<void()> open;      // bring the window "main" forward
  std::function<void()> sync_now;  // ask for a round and wait for nothing
  std::function<void()> quit;      // let self-update act, flush the log, end the process
};

// The toolkit's side of the tray (tray/ on GTK): builds the icon "main" and
// its menu over the tray, on the event-loop thread; the failure is its text.
class TrayToolkit {
 public:
  virtual ~TrayToolkit() = default;
  virtual Status<std::string> create(const std::shared_ptr<Tray>& tray, MenuActions actions) = 0;
};

// The menu's handler, on the event-loop thread. Ids are compared byte for
// byte; any other id does nothing.
void on_menu_event(const MenuActions& actions, std::string_view id);

// ---- Following the display's scale ------------------------------------------

struct Scaling {
  std::function<int()> current_size;                                        // the size for the scale now
  std::function<std::optional<platform::icon::Image>(int size)> load_icon;  // logs its own failure
  int last_size = 0;                                                        // the size the icon has
};

// One turn of the scaling loop: when the size changed, the new size is
// recorded first (a failure below is not retried until it changes again),
// then the icon is loaded at it and set on the tray icon.
void follow_scale(Tray& tray, Scaling& scaling);

// The icon size the display's change signals told last. Where the display
// tells its changes, the scaling thread waits for one instead of waking every
// few seconds to find none: an idle program's every wake costs the player's
// machine CPU, all day long.
class ToldSize {
 public:
  explicit ToldSize(int size) : size_(size) {}

  // From any thread; wakes a waiter when the size is not the one it saw.
  void tell(int size);
  int size() const;
  // Waits until the size told is other than `seen`; answers it.
  int wait_other_than(int seen);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int size_;
};

// Starts the thread "tray scaling", which runs follow_scale after each
// `pause` for the life of the process. When it cannot start: the warning
// "the tray will not follow the taskbar's scaling: <cause>", and the tray
// keeps its icon.
void start_thread(std::shared_ptr<Tray> tray, Scaling scaling, std::function<void()> pause);

}  // namespace tessary::tray
