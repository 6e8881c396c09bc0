/*
 * Puts three questions about a name to the bus daemon itself and turns each reply into a bool.
 * They share one helper, which answers null both when there is no session bus and when the call
 * fails, so callers see either case as false.
 */
#include "platform/session_bus.h"

#include <gio/gio.h>

namespace tessary::platform::session_bus {

namespace {

// One call to the bus itself; the reply, or null when there is no session
// bus or the call failed.
GVariant* ask_bus(const char* method, GVariant* arguments, const GVariantType* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    // The call would have consumed the floating arguments; as none is made, they are sunk and
    // released here or they would leak.
    g_variant_unref(g_variant_ref_sink(arguments));
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, arguments, reply_type,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // The connection is shared within the process, so this drops only our reference to it.
  g_object_unref(bus);
  return reply;
}

}  // namespace

bool name_has_owner(const std::string& name) {
  GVariant* reply = ask_bus("NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

bool release_name(const std::string& name) {
  GVariant* reply = ask_bus("ReleaseName", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"));
  if (reply == nullptr) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == 1;  // DBUS_RELEASE_NAME_REPLY_RELEASED
}

bool take_name(const std::string& name) {
  // Without queueing, a name held by another program is answered with 3, which gives false below.
  GVariant* reply = ask_bus("RequestName", g_variant_new("(su)", name.c_str(), 4u /* DO_NOT_QUEUE */),
                            G_VARIANT_TYPE("(u)"));
  if (reply == nullptr) return false;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == 1 || answer == 4;  // PRIMARY_OWNER, ALREADY_OWNER
}

}  // namespace tessary::platform::session_bus
