/*
 * Carries out the shell's requests on the main window and answers whether it is on screen. A
 * window is looked up by label for each request and may be missing, in which case nothing is
 * shown. Failed steps become warnings, except in open_in_browser, which hands its result back.
 */
#include "dispatch/window.h"

#include "dispatch/shell_log.h"
#include "dispatch/switches.h"
#include "platform/browser.h"

namespace tessary::shell {

void show_window(ShellWindow& window) {
  // Restoring comes first so that a minimised window is up before it is asked to take the focus.
  Status<std::string> restored = window.restore();
  Status<std::string> shown = window.show();
  Status<std::string> focused = window.focus();
  if (!restored) log_warning("the window could not restore: " + restored.error());
  if (!shown) log_warning("the window could not show: " + shown.error());
  if (!focused) log_warning("the window could not focus: " + focused.error());
}

void show_main_window(AppHandle& app) {
  if (std::unique_ptr<ShellWindow> main = app.window(kMainWindow)) show_window(*main);
}

void show_unless_autostart(AppHandle& app, std::vector<std::string> args) {
  if (started_with_autostart(args)) return;
  show_main_window(app);
}

bool hide_on_close(std::string_view label, ShellWindow& window, bool tray_host_runs) {
  if (label != kMainWindow) return false;
  if (!tray_host_runs) {
    Status<std::string> minimized = window.minimize();
    if (!minimized) log_warning("the window could not minimize: " + minimized.error());
    return true;
  }
  Status<std::string> hidden = window.hide();
  if (!hidden) log_warning("the window could not hide: " + hidden.error());
  return true;
}

bool is_main_window_shown(AppHandle& app) {
  std::unique_ptr<ShellWindow> main = app.window(kMainWindow);
  if (!main) return false;
  Result<bool, std::string> visible = main->is_visible();
  // Only a clear "not visible" settles it here. If this question fails but the next one answers
  // "minimised", the result is still false.
  if (visible && !*visible) return false;
  Result<bool, std::string> minimized = main->is_minimized();
  if (!minimized) return true;
  return !*minimized;
}

Status<std::string> open_in_browser(std::string_view url) { return platform::browser::open(url); }

}  // namespace tessary::shell
