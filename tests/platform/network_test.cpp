/*
 * Checks when a change of network wakes the uploads and the requests, using a GObject that stands
 * in for GIO's network monitor. A test sets the connectivity and emits the signal, the watch reads
 * the property back through GObject, and the wakers write what was woken into a list in order.
 * What counts is full connectivity, for the watch as for is_online.
 */
#include "platform/network.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_print.h"

// A network monitor whose state the test sets, reporting as GIO's monitors do:
// "notify::connectivity" when the connectivity changes, "network-changed"
// when the network does.
struct FakeMonitor {
  // GObject casts between this struct and its parent, so the parent has to come first.
  GObject parent;
  GNetworkConnectivity connectivity;
};
struct FakeMonitorClass {
  GObjectClass parent;
};

namespace {

// Property numbers start at 1 because GObject keeps 0 for itself.
enum { kAvailable = 1, kMetered, kConnectivity };

// No interface method is filled in, as the tests drive the monitor through its properties and
// signals.
void fake_monitor_iface_init(GNetworkMonitorInterface*) {}

// GNetworkMonitor requires GInitable, so the type must implement that as well, though there is
// nothing to set up.
gboolean fake_initable_init(GInitable*, GCancellable*, GError**) { return TRUE; }
void fake_initable_iface_init(GInitableIface* iface) { iface->init = fake_initable_init; }

G_DEFINE_TYPE_WITH_CODE(FakeMonitor, fake_monitor, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_INITABLE, fake_initable_iface_init)
                            G_IMPLEMENT_INTERFACE(G_TYPE_NETWORK_MONITOR, fake_monitor_iface_init))

void fake_monitor_get_property(GObject* object, guint id, GValue* value, GParamSpec*) {
  auto* self = reinterpret_cast<FakeMonitor*>(object);
  switch (id) {
    case kAvailable:
      g_value_set_boolean(value, self->connectivity != G_NETWORK_CONNECTIVITY_LOCAL);
      break;
    case kMetered:
      g_value_set_boolean(value, FALSE);
      break;
    case kConnectivity:
      g_value_set_enum(value, self->connectivity);
      break;
  }
}

void fake_monitor_class_init(FakeMonitorClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->get_property = fake_monitor_get_property;
  // The interface declares these three properties, and a type that implements it has to provide
  // them. The override ties each to the number that fake_monitor_get_property switches on.
  g_object_class_override_property(object, kAvailable, "network-available");
  g_object_class_override_property(object, kMetered, "network-metered");
  g_object_class_override_property(object, kConnectivity, "connectivity");
}

// A new monitor starts offline, so a test has to raise the connectivity itself.
void fake_monitor_init(FakeMonitor* self) { self->connectivity = G_NETWORK_CONNECTIVITY_LOCAL; }

}  // namespace

namespace tessary::platform::network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NetworkWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor = static_cast<FakeMonitor*>(g_object_new(fake_monitor_get_type(), nullptr));
  }

  // The connectivity changes; the monitor says so.
  void becomes(GNetworkConnectivity connectivity) {
    // Set before the notification, because handlers run inside g_object_notify and read the
    // property there. They have finished when it returns, so woken can be checked at once.
    monitor->connectivity = connectivity;
    g_object_notify(G_OBJECT(monitor), "connectivity");
  }
  // The network changes, its connectivity staying as it is.
  void network_changes() { g_signal_emit_by_name(monitor, "network-changed", TRUE); }

  GNetworkMonitor* gio() { return G_NETWORK_MONITOR(monitor); }

  // The callbacks write into this fixture while the watch outlives it, so a monitor must not
  // signal after its test has ended.
  Wakers recording() {
    return Wakers{[this] { woken.push_back("uploads"); }, [this] { woken.push_back("requests"); }};
  }

  // Never freed: the watch keeps the monitor for the process's life.
  FakeMonitor* monitor = nullptr;
  std::vector<std::string> woken;
};

TEST_F(NetworkWatchTest, OnlyFullConnectivityWakesTheUploadsAndThenTheRequests) {
  ASSERT_TRUE(watch(gio(), recording()));

  becomes(G_NETWORK_CONNECTIVITY_LIMITED);
  becomes(G_NETWORK_CONNECTIVITY_PORTAL);  // a captive portal
  network_changes();
  EXPECT_THAT(woken, IsEmpty());

  becomes(G_NETWORK_CONNECTIVITY_FULL);
  EXPECT_THAT(woken, ElementsAre("uploads", "requests"));

  // The list keeps growing, so it is emptied to see what the next change alone wakes.
  woken.clear();
  network_changes();  // another network, still with the internet
  EXPECT_THAT(woken, ElementsAre("uploads", "requests"));

  woken.clear();
  becomes(G_NETWORK_CONNECTIVITY_LOCAL);
  // The signal carries TRUE even now, so the watch must go by the connectivity and not by the
  // signal's argument.
  network_changes();
  EXPECT_THAT(woken, IsEmpty());
}

TEST_F(NetworkWatchTest, OnlineMeansFullConnectivity) {
  EXPECT_FALSE(is_online(gio()));
  for (GNetworkConnectivity level :
       {G_NETWORK_CONNECTIVITY_LOCAL, G_NETWORK_CONNECTIVITY_LIMITED, G_NETWORK_CONNECTIVITY_PORTAL}) {
    // No signal is sent: is_online has to read the current value when asked.
    monitor->connectivity = level;
    EXPECT_FALSE(is_online(gio())) << level;
  }
  monitor->connectivity = G_NETWORK_CONNECTIVITY_FULL;
  EXPECT_TRUE(is_online(gio()));
  EXPECT_FALSE(is_online(nullptr));
}

TEST_F(NetworkWatchTest, WithoutWakeUpsAChangeDoesNothing) {
  ASSERT_TRUE(watch(gio(), Wakers{}));
  becomes(G_NETWORK_CONNECTIVITY_FULL);  // nothing to wake, nothing breaks

  std::vector<std::string> woken_only;
  // Either waker may be missing without stopping the other. The second call has a waker for the
  // uploads, but going offline must not use it.
  on_status_changed(true, Wakers{nullptr, [&] { woken_only.push_back("requests"); }});
  on_status_changed(false, Wakers{[&] { woken_only.push_back("uploads"); }, nullptr});
  EXPECT_THAT(woken_only, ElementsAre("requests"));
}

TEST(NetworkWatchFailureTest, NoMonitorIsAWarningAndNoWatch) {
  log::Capture capture;
  EXPECT_FALSE(watch(nullptr, Wakers{}));
  EXPECT_THAT(
      test::logged_lines(capture),
      ElementsAre("[WARN][tessary_lib::platform::network] Windows' network changes could not be watched: "
                  "there is no network monitor"));
}

}  // namespace
}  // namespace tessary::platform::network
