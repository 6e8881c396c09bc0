#include "platform/network.h"

#include <gio/gio.h>

#include <utility>

#include "platform/log.h"

namespace tessary::platform::network {

namespace {

struct Watch {
  Wakers wakers;
};

void on_change(GNetworkMonitor* monitor, Watch* watch) {
  on_status_changed(is_online(monitor), watch->wakers);
}

void on_network_changed(GNetworkMonitor* monitor, gboolean, gpointer data) {
  on_change(monitor, static_cast<Watch*>(data));
}

void on_connectivity(GObject* monitor, GParamSpec*, gpointer data) {
  on_change(G_NETWORK_MONITOR(monitor), static_cast<Watch*>(data));
}

}  // namespace

bool is_online(GNetworkMonitor* monitor) {
  return monitor != nullptr && g_network_monitor_get_connectivity(monitor) == G_NETWORK_CONNECTIVITY_FULL;
}

bool is_online() { return is_online(g_network_monitor_get_default()); }

void on_status_changed(bool online, const Wakers& wakers) {
  if (!online) return;
  if (wakers.uploads) wakers.uploads();
  if (wakers.requests) wakers.requests();
}

bool watch(GNetworkMonitor* monitor, Wakers wakers) {
  if (monitor == nullptr) {
    log::warn(kLogTarget, "Windows' network changes could not be watched: there is no network monitor");
    return false;
  }
  // Kept, like the monitor, until the process ends: nothing ever stops the watch.
  auto* watch = new Watch{std::move(wakers)};
  g_object_ref(monitor);
  // A change of connectivity alone (a captive portal let through) is no
  // change of the network, so both are followed.
  g_signal_connect(monitor, "network-changed", G_CALLBACK(on_network_changed), watch);
  g_signal_connect(monitor, "notify::connectivity", G_CALLBACK(on_connectivity), watch);
  return true;
}

bool watch(Wakers wakers) { return watch(g_network_monitor_get_default(), std::move(wakers)); }

}  // namespace tessary::platform::network
