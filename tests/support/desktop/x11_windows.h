#pragma once
// What the virtual display shows, asked of the X server directly (Xlib's
// macros stay inside the .cpp).

#include <sys/types.h>

#include <string>
#include <vector>

// Xlib's Display, without its header.
struct _XDisplay;

namespace tessary::test {

// The top-level windows titled so: all of them, or only those on screen; -1
// when the display cannot be opened.
int top_level_windows(const std::string& title, bool shown_only);

// Moves the pointer to (x, y) of the process's shown top-level window (found
// by its _NET_WM_PID; the largest when it shows several) and presses and
// releases the first button there, through XTest: the server delivers it as
// it would a person's mouse. False when there is no such window or no XTest.
bool click_in_window_of(pid_t pid, int x, int y);

// Asks each of the process's shown top-level windows to close, as a window
// manager's close button does (WM_DELETE_WINDOW); the number asked, -1 when
// the display cannot be opened.
int close_windows_of(pid_t pid);

// The process's shown top-level windows; -1 when the display cannot be opened.
int shown_windows_of(pid_t pid);

// Hears the requests to minimise a window that clients send to the root
// window (WM_CHANGE_STATE to IconicState), as a window manager would; the
// test's display runs none, so the window itself stays as it was.
class MinimiseRequests {
 public:
  MinimiseRequests();  // listens from now on
  ~MinimiseRequests();
  MinimiseRequests(const MinimiseRequests&) = delete;
  MinimiseRequests& operator=(const MinimiseRequests&) = delete;

  // How many requests for the process's windows have arrived so far; -1
  // when the display cannot be opened.
  int of(pid_t pid);

 private:
  ::_XDisplay* display_;
  std::vector<unsigned long> windows_;  // one entry per request heard
};

}  // namespace tessary::test
