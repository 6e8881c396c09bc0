#pragma once
// The window "main" on GTK: made from the context's window record, hidden,
// holding the web view; closing it only hides or minimises it.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "context/context.h"
#include "dispatch/window.h"
#include "shell/web_view.h"

namespace tessary::shell::window {

// A GTK window as the shell sees it. Holds a reference to the window.
class GtkShellWindow final : public ShellWindow {
 public:
  explicit GtkShellWindow(GtkWindow* window);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  Status<std::string> show() override;
  Status<std::string> hide() override;
  Status<std::string> restore() override;
  Status<std::string> minimize() override;
  Status<std::string> focus() override;
  Result<bool, std::string> is_visible() override;
  Result<bool, std::string> is_minimized() override;

 private:
  GtkWindow* window_;
};

// The application's windows, found by label each time they are asked for.
class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(GtkApplication* application) : application_(application) {}
  std::unique_ptr<ShellWindow> window(std::string_view label) override;

 private:
  GtkApplication* application_;
};

// The label the window was made with, or "" for a window not made here.
std::string_view label_of(GtkWindow* window);

// Whether a tray host runs now, asked each time "main" is closed; none
// counts as running.
using TrayHostRuns = std::function<bool()>;

// Makes the context's window, hidden, with its web view; a window of the
// application when one is given. Must run on the event-loop thread.
GtkWindow* create_main_window(GtkApplication* application, const context::Context& context,
                              web_view::UrlOpener open_in_browser,
                              const web_view::PageSetup& before_load = {}, TrayHostRuns tray_host_runs = {});

// The web view inside a window made by create_main_window.
WebKitWebView* web_view_of(GtkWindow* window);

}  // namespace tessary::shell::window
