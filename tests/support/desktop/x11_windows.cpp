/*
 * Looks at and acts on other programs' windows through Xlib, finding them among the direct
 * children of the root window by title or by _NET_WM_PID. Each free function opens a connection of
 * its own, does its work and closes it, under a guard that silences X errors until the close is
 * done. MinimiseRequests instead keeps one connection open for its lifetime, because the server
 * delivers events only to the connection that selected them.
 */
#include "support/desktop/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <vector>

namespace tessary::test {

namespace {

// A window can be destroyed between the listing of the root's children and a
// question about it. Xlib's default handler ends the whole test program on the
// BadWindow that follows, leaving the program under test running and every
// later test finding "another instance". Errors are delivered at the next
// round trip, so a guard lives until its display was synced or closed.
class IgnoreXErrors {
 public:
  // The error handler is one setting for the whole process, not one per display. The guard
  // therefore saves the old handler and puts it back, and guards have to end in the reverse order
  // of their creation.
  IgnoreXErrors() : previous_(XSetErrorHandler(&ignore)) {}
  ~IgnoreXErrors() { XSetErrorHandler(previous_); }
  IgnoreXErrors(const IgnoreXErrors&) = delete;
  IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

 private:
  static int ignore(Display*, XErrorEvent*) { return 0; }
  XErrorHandler previous_;
};

// The window's _NET_WM_PID, or -1.
long pid_of(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // A missing property still counts as Success, but with no data and format 0, so the checks after
  // it matter. A property of another type comes back with a count of 0.
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 1)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

// The process's shown top-level windows.
std::vector<Window> shown_of(Display* display, pid_t pid) {
  std::vector<Window> shown;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return shown;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // The attributes are filled in only when the query succeeds, so map_state has to be tested
    // last. IsViewable means that the window and its ancestors are all mapped.
    if (pid_of(display, children[i]) == pid && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.map_state == IsViewable)
      shown.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return shown;
}

}  // namespace

int top_level_windows(const std::string& title, bool shown_only) {
  // Declared before the display is opened so that it is destroyed after XCloseDisplay, whose final
  // sync can still deliver errors.
  const IgnoreXErrors ignore_vanished_windows;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      // A window without a name leaves nothing to free, so skipping it here does not leak.
      if (XFetchName(display, children[i], &name) == 0 || name == nullptr) continue;
      XWindowAttributes attributes;
      // The title has to match in full. A window that vanished after its name was read fails the
      // attribute query and is not counted.
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          (!shown_only || attributes.map_state == IsViewable))
        ++found;
      XFree(name);
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

bool click_in_window_of(pid_t pid, int x, int y) {
  const IgnoreXErrors ignore_vanished_windows;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  bool clicked = false;
  Window root = 0, parent = 0, target = 0;
  Window* children = nullptr;
  unsigned count = 0;
  long largest = 0;
  // Without XTest the tree is never queried, target stays 0 and the result is false.
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) &&
      XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (pid_of(display, children[i]) != pid ||
          XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
        continue;
      // Widened before multiplying, so the product is computed as a long. A 640 by 480 window has
      // 307200 and beats a 200 by 100 one with 20000; on a tie the window listed first stays.
      long area = static_cast<long>(attributes.width) * attributes.height;
      if (area > largest) {
        largest = area;
        target = children[i];
      }
    }
    if (children != nullptr) XFree(children);
  }
  int root_x = 0, root_y = 0;
  Window under = 0;
  // XTest works in root coordinates, so the point is converted first: (10, 20) in a window whose
  // inside starts at (100, 50) becomes (110, 70).
  if (target != 0 && XTranslateCoordinates(display, target, root, x, y, &root_x, &root_y, &under) != 0) {
    // The motion has to come first, because the button events happen wherever the pointer is.
    XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    // Waits until the server has processed the events. The program under test may still have to
    // handle them, so callers cannot expect its reaction yet.
    XSync(display, False);
    clicked = true;
  }
  XCloseDisplay(display);
  return clicked;
}

int close_windows_of(pid_t pid) {
  const IgnoreXErrors ignore_vanished_windows;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  const std::vector<Window> shown = shown_of(display, pid);
  for (Window window : shown) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server sends the event to the client that created the window.
    // This only asks: the program may refuse, and its windows can still be shown when the function
    // returns.
    XSendEvent(display, window, False, NoEventMask, &event);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return static_cast<int>(shown.size());
}

int shown_windows_of(pid_t pid) {
  const IgnoreXErrors ignore_vanished_windows;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  const int shown = static_cast<int>(shown_of(display, pid).size());
  XCloseDisplay(display);
  return shown;
}

MinimiseRequests::MinimiseRequests() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  // XIconifyWindow sends its request to the root window for the clients
  // that select either substructure mask there.
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // The round trip makes sure the server has the selection before the constructor returns, so a
  // request sent right afterwards is not missed.
  XSync(display_, False);
}

MinimiseRequests::~MinimiseRequests() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

int MinimiseRequests::of(pid_t pid) {
  const IgnoreXErrors ignore_vanished_windows;
  if (display_ == nullptr) return -1;
  const Atom change_state = XInternAtom(display_, "WM_CHANGE_STATE", False);
  // Brings in the events the server has already sent, so the loop can drain them. XNextEvent would
  // block on an empty queue, hence the XPending test.
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // The same mask also reports windows being created, mapped or destroyed; those events are
    // taken off the queue and dropped.
    if (event.type == ClientMessage && event.xclient.message_type == change_state &&
        event.xclient.data.l[0] == IconicState)
      windows_.push_back(event.xclient.window);
  }
  int count = 0;
  // Events leave the queue for good, so windows_ keeps them across calls and for other processes.
  // With requests for A, A and B, where only A belongs to pid, the count is 2. The owner is looked
  // up now, so a window destroyed since then no longer counts.
  for (unsigned long window : windows_) count += pid_of(display_, window) == pid;
  XSync(display_, False);
  return count;
}

}  // namespace tessary::test
