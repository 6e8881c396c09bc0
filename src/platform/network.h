#pragma once
// The network watch: whenever the network changes and the internet can be
// reached, the waits that the uploads and the sim requests keep after they
// could not reach the service end at once, so they try again now rather than
// when their back-off runs out. "Reachable" is GIO's full connectivity; a
// captive portal or a local-only network is not.

#include <functional>

typedef struct _GNetworkMonitor GNetworkMonitor;

namespace tessary::platform::network {

inline constexpr const char* kLogTarget = "tessary_lib::platform::network";

// The wake-ups the watch hands the news to, in this order; either may be
// empty (its subsystem does not run).
struct Wakers {
  std::function<void()> uploads;
  std::function<void()> requests;
};

// Whether the monitor reports full connectivity.
bool is_online(GNetworkMonitor* monitor);

// GIO's default monitor (the system's network state).
bool is_online();

// On a change: wakes the uploads and then the requests when `online`;
// otherwise does nothing.
void on_status_changed(bool online, const Wakers& wakers);

// Follows the monitor's changes for the rest of the process's life, calling
// on_status_changed on the thread whose main context the monitor reports in.
// Answers false, after logging the warning, when it cannot watch.
bool watch(GNetworkMonitor* monitor, Wakers wakers);

// watch() over GIO's default monitor, which reports in the main context of
// the thread that first asks for it: call it from the event-loop thread.
bool watch(Wakers wakers);

}  // namespace tessary::platform::network
