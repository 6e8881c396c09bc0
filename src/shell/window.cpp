#include "shell/window.h"

#include <memory>
#include <string>
#include <utility>

#include "shell/main_loop.h"

namespace tessary::shell::window {

namespace {

constexpr const char* kLabelKey = "tessary-label";
constexpr const char* kHoldKey = "tessary-hold";

// Mapped while its page's first load still runs, the window makes the web
// process paint an empty page and our event loop take that frame in just
// when the page's own files are asked for, and the starting web process
// shares the display with the window's first draws: the splash painted
// 0.04-0.3 s later (more on a busy machine) than with the window mapped once
// the page's files are in, while the page's script runs. A page that does not
// get there in this long shows in its window all the same.
constexpr guint kLongestHoldMs = 1000;

// What was asked of the window "main" while its page's first load runs: kept
// on the window until the load ends, and gone with it.
struct Hold {
  bool show = false;
  bool present = false;
  guint timer = 0;
  ~Hold() {
    if (timer != 0) g_source_remove(timer);
  }
};

// The hold of a window whose page's first load still runs, or null.
Hold* holding(GtkWindow* window) { return static_cast<Hold*>(g_object_get_data(G_OBJECT(window), kHoldKey)); }

// Ends the hold and does what was asked during it.
void release(GtkWindow* window) {
  std::unique_ptr<Hold> hold(static_cast<Hold*>(g_object_steal_data(G_OBJECT(window), kHoldKey)));
  if (hold == nullptr) return;
  if (hold->show) gtk_widget_show(GTK_WIDGET(window));
  if (hold->present) gtk_window_present_with_time(window, GDK_CURRENT_TIME);
}

void hold_at_most(GtkWindow* window, Hold& hold) {
  if (hold.timer != 0) return;
  hold.timer = g_timeout_add(
      kLongestHoldMs,
      +[](gpointer data) -> gboolean {
        auto* window = static_cast<GtkWindow*>(data);
        holding(window)->timer = 0;
        release(window);
        return G_SOURCE_REMOVE;
      },
      window);
}

// Its files are in once the load has finished, failed included; a web
// process that ended took the load with it.
void hold_until_page_loaded(GtkWindow* window, WebKitWebView* view) {
  g_object_set_data_full(G_OBJECT(window), kHoldKey, new Hold{},
                         [](gpointer hold) { delete static_cast<Hold*>(hold); });
  g_signal_connect_object(view, "load-changed",
                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                            if (event == WEBKIT_LOAD_FINISHED) release(GTK_WINDOW(data));
                          }),
                          window, GConnectFlags{});
  // The timer names the window without holding it: a window destroyed first
  // ends its hold, so that nothing is shown after.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_object_set_data(G_OBJECT(widget), kHoldKey, nullptr);
                   }),
                   nullptr);
  g_signal_connect_object(view, "web-process-terminated",
                          G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                            release(GTK_WINDOW(data));
                          }),
                          window, GConnectFlags{});
}

// The window's operations run on the event loop's thread: in place there,
// queued and awaited from any other.
template <typename F>
auto on_event_loop(F job) -> decltype(job()) {
  return main_loop::call(std::move(job));
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  const auto& tray_host_runs = *static_cast<const TrayHostRuns*>(data);
  const bool host = !tray_host_runs || tray_host_runs();
  GtkShellWindow window(GTK_WINDOW(widget));
  return hide_on_close(label_of(GTK_WINDOW(widget)), window, host) ? TRUE : FALSE;
}

// The window's own background shows before the view's first frame: the
// page's, not the toolkit theme's light grey.
void paint_page_background(GtkWidget* widget) {
  GtkCssProvider* provider = gtk_css_provider_new();
  std::string css = std::string("window { background-color: ") + web_view::kPageBackground + "; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkWindow* window) : window_(GTK_WINDOW(g_object_ref(window))) {}

GtkShellWindow::~GtkShellWindow() { g_object_unref(window_); }

Status<std::string> GtkShellWindow::show() {
  return on_event_loop([this]() -> Status<std::string> {
    if (Hold* hold = holding(window_)) {
      hold->show = true;
      hold_at_most(window_, *hold);
      return ok_unit;
    }
    gtk_widget_show(GTK_WIDGET(window_));
    return ok_unit;
  });
}

Status<std::string> GtkShellWindow::hide() {
  return on_event_loop([this]() -> Status<std::string> {
    if (Hold* hold = holding(window_)) hold->show = hold->present = false;
    gtk_widget_hide(GTK_WIDGET(window_));
    return ok_unit;
  });
}

Status<std::string> GtkShellWindow::restore() {
  return on_event_loop([this]() -> Status<std::string> {
    gtk_window_deiconify(window_);
    return ok_unit;
  });
}

Status<std::string> GtkShellWindow::minimize() {
  return on_event_loop([this]() -> Status<std::string> {
    gtk_window_iconify(window_);
    return ok_unit;
  });
}

Status<std::string> GtkShellWindow::focus() {
  return on_event_loop([this]() -> Status<std::string> {
    // Presenting a hidden window shows it.
    if (Hold* hold = holding(window_)) {
      hold->present = true;
      hold_at_most(window_, *hold);
      return ok_unit;
    }
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return ok_unit;
  });
}

Result<bool, std::string> GtkShellWindow::is_visible() {
  return on_event_loop([this]() -> Result<bool, std::string> {
    // A show held for the page counts as done: it comes within moments, and
    // what asks (the update's own install, for one) must not act as if the
    // player had not opened the window.
    if (Hold* hold = holding(window_); hold != nullptr && (hold->show || hold->present)) return true;
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != 0;
  });
}

Result<bool, std::string> GtkShellWindow::is_minimized() {
  return on_event_loop([this]() -> Result<bool, std::string> {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (surface == nullptr) return false;
    return (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

std::unique_ptr<ShellWindow> GtkAppHandle::window(std::string_view label) {
  GtkApplication* application = application_;
  GtkWindow* found = on_event_loop([application, label]() -> GtkWindow* {
    for (GList* item = gtk_application_get_windows(application); item != nullptr; item = item->next)
      if (label_of(GTK_WINDOW(item->data)) == label) return GTK_WINDOW(g_object_ref(item->data));
    return nullptr;
  });
  if (found == nullptr) return nullptr;
  auto window = std::make_unique<GtkShellWindow>(found);
  g_object_unref(found);
  return window;
}

std::string_view label_of(GtkWindow* window) {
  auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(window), kLabelKey));
  return label != nullptr ? std::string_view(*label) : std::string_view();
}

GtkWindow* create_main_window(GtkApplication* application, const context::Context& context,
                              web_view::UrlOpener open_in_browser, const web_view::PageSetup& before_load,
                              TrayHostRuns tray_host_runs) {
  main_loop::adopt_this_thread();
  const context::WindowRecord& record = context.window;
  GtkWidget* widget =
      application != nullptr ? gtk_application_window_new(application) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  g_object_set_data_full(G_OBJECT(window), kLabelKey, new std::string(record.label),
                         [](gpointer label) { delete static_cast<std::string*>(label); });
  gtk_window_set_title(window, record.title.c_str());
  gtk_window_set_default_size(window, record.width, record.height);
  GdkGeometry smallest{};
  smallest.min_width = record.width;
  smallest.min_height = record.height;
  gtk_window_set_geometry_hints(window, nullptr, &smallest, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, record.resizable ? TRUE : FALSE);
  paint_page_background(widget);
  WebKitWebView* view = web_view::create(context, std::move(open_in_browser), before_load);
  hold_until_page_loaded(window, view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect_data(
      window, "delete-event", G_CALLBACK(on_delete), new TrayHostRuns(std::move(tray_host_runs)),
      [](gpointer data, GClosure*) { delete static_cast<TrayHostRuns*>(data); }, GConnectFlags{});
  if (record.visible) gtk_widget_show(widget);
  return window;
}

WebKitWebView* web_view_of(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

}  // namespace tessary::shell::window
