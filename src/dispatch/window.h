#pragma once
// The core's small toolbox around the one window, "main": bringing it forward,
// keeping it when it is closed, telling whether it is on screen, and opening
// addresses in the user's browser. The toolkit's side is in shell/.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessary::shell {

inline constexpr std::string_view kMainWindow = "main";

// The window as the shell sees it. Every operation is carried out on the
// event-loop thread; a caller on another thread waits for it.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual Status<std::string> show() = 0;
  virtual Status<std::string> hide() = 0;      // it keeps running and keeps its page
  virtual Status<std::string> restore() = 0;   // from minimised
  virtual Status<std::string> minimize() = 0;  // to the task bar or dock
  virtual Status<std::string> focus() = 0;     // keyboard focus, to the front
  virtual Result<bool, std::string> is_visible() = 0;
  virtual Result<bool, std::string> is_minimized() = 0;
};

// The running application as far as the shell needs it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The window with this label, or nothing (not made yet, or shutting down).
  virtual std::unique_ptr<ShellWindow> window(std::string_view label) = 0;
};

// Restores, shows and focuses, each whatever the one before did; failures are
// logged, not answered.
void show_window(ShellWindow& window);

// Brings "main" forward if it exists.
void show_main_window(AppHandle& app);

// A later start's hand-over: brings "main" forward unless an argument after
// the first is exactly "--autostart".
void show_unless_autostart(AppHandle& app, std::vector<std::string> args);

// Asked when a window is about to close. "main" is kept and the answer is
// true (stop the close), even when the step failed; any other window closes.
// While a tray host runs, "main" is hidden: the tray icon brings it back and
// holds Quit. While none runs it is minimised instead, so that it stays in
// the task bar or dock rather than vanishing from a desktop with no tray.
bool hide_on_close(std::string_view label, ShellWindow& window, bool tray_host_runs);

// Whether "main" is on screen: visible and not minimised. A question that
// fails counts as on screen, so that nothing is installed under a window that
// may be showing.
bool is_main_window_shown(AppHandle& app);

// Opens an http or https address with the user's default handler.
Status<std::string> open_in_browser(std::string_view url);

}  // namespace tessary::shell
