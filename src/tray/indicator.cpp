#include "tray/indicator.h"

#include <libayatana-appindicator/app-indicator.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/app_paths.h"
#include "platform/disk.h"
#include "platform/icon.h"
#include "platform/leftovers.h"
#include "platform/log.h"
#include "platform/session_bus.h"

namespace tessary::tray::indicator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdKey = "tessary-menu-id";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Queues the job for the event-loop thread, also when called there: the
// tray's changes are requests, never done in the caller's place.
void post(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The indicator "main": it is never released, like the tray itself.
class IndicatorIcon final : public TrayIcon {
 public:
  IndicatorIcon(AppIndicator* indicator, fs::path folder)
      : indicator_(indicator), folder_(std::move(folder)) {}

  Status<std::string> set_tooltip(const std::string& text) override {
    AppIndicator* indicator = indicator_;
    post([indicator, text] { app_indicator_set_title(indicator, text.c_str()); });
    return ok_unit;
  }

  // The host reads the icon from a file, one per size, so a host that keeps
  // icons by name sees each change.
  Status<std::string> set_icon(const platform::icon::Image& image) override {
    if (folder_.empty()) return fail(std::string("there is no folder for the icon's file"));
    IoResult<std::vector<std::uint8_t>> bytes = platform::icon::png(image);
    if (!bytes) return fail(bytes.error().message);
    fs::path file = folder_ / ("tray-" + std::to_string(image.size) + ".png");
    IoStatus written = disk_.write(file, *bytes);
    if (!written) return fail(written.error().message);
    AppIndicator* indicator = indicator_;
    post([indicator, file] { app_indicator_set_icon_full(indicator, file.c_str(), "Tessary"); });
    return ok_unit;
  }

 private:
  AppIndicator* indicator_;
  fs::path folder_;
  platform::disk::SystemDisk disk_;
};

class GtkItem final : public MenuItem {
 public:
  explicit GtkItem(GtkMenuItem* item) : item_(GTK_MENU_ITEM(g_object_ref(item))) {}
  // The uploads set the state after every pass, a few seconds apart, and
  // nothing but this changes the item: a state the item was already asked
  // for is not sent to the event loop again, so an idle program does not wake
  // it for nothing. The lock keeps the posts in the order of the asks.
  Status<std::string> set_enabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    if (asked_ == enabled) return ok_unit;
    asked_ = enabled;
    GtkMenuItem* item = item_;
    post([item, enabled] { gtk_widget_set_sensitive(GTK_WIDGET(item), enabled ? TRUE : FALSE); });
    return ok_unit;
  }

 private:
  GtkMenuItem* item_;
  std::mutex mutex_;
  std::optional<bool> asked_;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id != nullptr) on_menu_event(*static_cast<const MenuActions*>(data), *id);
}

// A desktop's tray host may start after us or go away (a panel restarted, an
// extension turned off); the window's close and the screens' Quit follow it.
// The watch lives as long as the process, like the tray.
void follow_host(const std::shared_ptr<Tray>& tray) {
  tray->set_host_runs(tray_host_runs());
  g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        if ((*static_cast<std::shared_ptr<Tray>*>(data))->set_host_runs(true))
          log::info(kLogTarget,
                    "a tray host runs now, so the tray icon shows and closing the window hides it");
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        if ((*static_cast<std::shared_ptr<Tray>*>(data))->set_host_runs(false))
          log::warn(kLogTarget, "the tray host has gone, so closing the window minimises it");
      },
      new std::shared_ptr<Tray>(tray),
      [](gpointer data) { delete static_cast<std::shared_ptr<Tray>*>(data); });
}

// The size as the event-loop thread sees it, for the scaling thread. The
// event loop keeps it current from the display's own change signals, so the
// scaling thread reads it without waking the event loop and waiting on its
// answer, and sleeps until it changes. Never destroyed: the thread waits on
// it until the process ends, and exit must not wait for that thread.
ToldSize& size_on_event_loop = *new ToldSize(0);

void keep_size() { size_on_event_loop.tell(tray_icon_size()); }

void follow_monitor(GdkMonitor* monitor) {
  g_signal_connect(monitor, "notify::scale-factor",
                   G_CALLBACK(+[](GdkMonitor*, GParamSpec*, gpointer) { keep_size(); }), nullptr);
}

// On the event-loop thread. The size is read from the primary monitor (or
// the first) and its scale, so any monitor's scale, a monitor coming or
// going and the screen's own change (the X settings' window scale among
// them) bring it up to date. The signals are followed once per process.
void follow_display_scale() {
  static bool following = false;
  keep_size();
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || following) return;
  following = true;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    follow_monitor(gdk_display_get_monitor(display, i));
  g_signal_connect(display, "monitor-added", G_CALLBACK(+[](GdkDisplay*, GdkMonitor* monitor, gpointer) {
                     follow_monitor(monitor);
                     keep_size();
                   }),
                   nullptr);
  g_signal_connect(display, "monitor-removed",
                   G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer) { keep_size(); }), nullptr);
  g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed",
                   G_CALLBACK(+[](GdkScreen*, gpointer) { keep_size(); }), nullptr);
}

int size_from_event_loop() { return size_on_event_loop.size(); }

}  // namespace

int tray_icon_size() {
  GdkDisplay* display = gdk_display_get_default();
  int scale = 1;
  if (display != nullptr) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) scale = gdk_monitor_get_scale_factor(monitor);
  }
  return platform::icon::size_for_scale(scale);
}

bool tray_host_runs() { return platform::session_bus::name_has_owner(kWatcher); }

GtkMenuItem* menu_item(GtkMenu* menu, std::string_view id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkMenuItem* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    const auto* item_id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(child->data), kIdKey));
    if (item_id != nullptr && *item_id == id) found = GTK_MENU_ITEM(child->data);
  }
  g_list_free(children);
  return found;
}

Result<Built, std::string> create(const std::shared_ptr<Tray>& tray, MenuActions actions,
                                  fs::path icon_folder) {
  // The actions live as long as the menu, which is never destroyed.
  auto* handlers = new MenuActions(std::move(actions));
  GtkWidget* menu = gtk_menu_new();
  GtkMenuItem* sync_now = nullptr;
  for (const MenuEntry& entry : kMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
    if (item == nullptr)
      return fail("the tray's menu item \"" + std::string(entry.text) + "\" could not be made");
    g_object_set_data_full(G_OBJECT(item), kIdKey, new std::string(entry.id),
                           [](gpointer id) { delete static_cast<std::string*>(id); });
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), handlers);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    if (entry.id == kSyncNow) sync_now = GTK_MENU_ITEM(item);
  }
  tray->register_sync_now(std::make_shared<GtkItem>(sync_now));

  std::string id(platform::kIdentifier);
  AppIndicator* indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return fail(std::string("the tray icon could not be made"));
  app_indicator_set_title(indicator, tooltip(TrayState{}).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  auto icon = std::make_shared<IndicatorIcon>(indicator, std::move(icon_folder));
  const int size = tray_icon_size();
  if (std::optional<platform::icon::Image> image = platform::icon::tray_icon(size)) {
    Status<std::string> set = icon->set_icon(*image);
    if (!set) log::warn(kLogTarget, "the tray's icon could not be changed to {}px: {}", size, set.error());
  }
  tray->attach_icon(icon);

  follow_host(tray);
  if (!tray->host_runs())
    log::warn(kLogTarget,
              "no tray host runs, so the tray icon cannot be shown: starting Tessary again brings its window "
              "forward");

  follow_display_scale();
  start_thread(tray, Scaling{&size_from_event_loop, &platform::icon::tray_icon, size},
               [seen = size]() mutable { seen = size_on_event_loop.wait_other_than(seen); });
  return Built{indicator, GTK_MENU(menu)};
}

namespace {

// The icon's files go to the private cache folder, where an icon's write
// cut off by the last run's end may have left its temporary file.
fs::path icon_folder() {
  auto folder = platform::cache_folder();
  if (folder)
    if (auto made = platform::ensure_private_folder(*folder); made) {
      platform::disk::SystemDisk disk;
      platform::disk::sweep_leftovers(disk, *folder, platform::disk::Depth::folder);
      return *folder;
    }
  return {};
}

}  // namespace

Status<std::string> IndicatorToolkit::create(const std::shared_ptr<Tray>& tray, MenuActions actions) {
  auto built = indicator::create(tray, std::move(actions), icon_folder());
  if (!built) return fail(std::move(built.error()));
  return ok_unit;
}

}  // namespace tessary::tray::indicator
