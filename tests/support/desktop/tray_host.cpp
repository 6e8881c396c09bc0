/*
 * Plays the panel's side of the status notifier protocol on the session bus, so a test can see
 * which indicators registered and work their menus. The constructor exports the watcher object and
 * asks for its name; on_call then fills items_ as programs register, and on_get reports that list
 * back. A test hands one of those items to property, menu or click, which send D-Bus calls to the
 * program that owns it. The handlers and the replies are dispatched by the default main context,
 * so registrations show up only while something iterates it.
 */
#include "support/desktop/tray_host.h"

namespace tessary::test {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// A call that waits for its answer while the default context runs, so this
// process's own handlers keep being served.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type) {
  // The callback writes here through a pointer into this stack frame. That holds because the
  // function cannot return before done is set.
  struct Wait {
    bool done = false;
    GVariant* reply = nullptr;
  } wait;
  // A failed call, no answer within 5000 milliseconds and a reply that is not of reply_type all
  // come out as null, with the error itself dropped. A reply that did arrive is the caller's to
  // unref.
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, parameters, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(nullptr, TRUE);
  return wait.reply;
}

}  // namespace

FakeTrayHost::FakeTrayHost() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // object_ and owner_ stay 0 here, which is how the destructor knows there is nothing to undo.
  if (bus_ == nullptr) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&FakeTrayHost::on_call, &FakeTrayHost::on_get, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, kWatcherPath, node->interfaces[0], &vtable, this, nullptr,
                                              nullptr);
  // The registration keeps its own reference to the interface description, so this one can go.
  g_dbus_node_info_unref(node);
  // The object is exported before the name is requested, so a program that sees the name appear
  // can call the watcher at once. owned_ changes only in these callbacks, so ready() stays false
  // until the main context has run.
  owner_ = g_bus_own_name_on_connection(
      bus_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeTrayHost*>(self)->owned_ = true; },
      [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeTrayHost*>(self)->owned_ = false; },
      this, nullptr);
}

FakeTrayHost::~FakeTrayHost() {
  // The name goes before the object, so callers do not find a named watcher with nothing behind
  // it. The flush sends what is queued before this reference to the shared connection is dropped.
  if (owner_ != 0) g_bus_unown_name(owner_);
  if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
  if (bus_ != nullptr) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

void FakeTrayHost::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer self) {
  auto* host = static_cast<FakeTrayHost*>(self);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // The & form borrows the string from parameters, so it is copied into items_ before the call
    // is answered.
    g_variant_get(parameters, "(&s)", &service);
    // An item names itself by its object path (on the caller's connection)
    // or by a bus name (at the usual path).
    if (service[0] == '/')
      host->items_.push_back({sender, service});
    else
      host->items_.push_back({service, "/StatusNotifierItem"});
  }
  // Neither method has out arguments, so null is a complete reply. Registering a host is answered
  // the same way but leaves no record.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeTrayHost::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer self) {
  auto* host = static_cast<FakeTrayHost*>(self);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Reached for RegisteredStatusNotifierItems. Each entry is the bus name with the path appended,
  // so ":1.7" and "/StatusNotifierItem" give ":1.7/StatusNotifierItem". Naming the type up front
  // lets an empty list still be a valid array of strings.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const TrayItem& item : host->items_)
    g_variant_builder_add(&items, "s", (item.bus_name + item.path).c_str());
  return g_variant_builder_end(&items);
}

std::optional<std::string> FakeTrayHost::property(const TrayItem& item, const char* name) {
  GVariant* reply = call(bus_, item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  // Menu is an object path rather than a plain string, and menu() and click() depend on it being
  // readable here. A value of another type, such as a boolean, gives none.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::vector<MenuEntryOnBus> FakeTrayHost::menu(const TrayItem& item) {
  std::vector<MenuEntryOnBus> entries;
  std::optional<std::string> menu_path = property(item, "Menu");
  if (!menu_path) return entries;
  const char* none[] = {nullptr};
  // Asks for the layout from entry 0 down, with an empty list of property names so that none are
  // filtered out. A failed call gives an empty list, the same as a menu without entries.
  GVariant* reply = call(bus_, item.bus_name, *menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))");
  if (reply == nullptr) return entries;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  // Field 2 of an (id, properties, children) node is its array of children. Only this first level
  // is read; deeper submenus are ignored.
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children are an array of variants, so each one has to be unboxed before its fields can
    // be read. Both references are released at the end of the pass.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntryOnBus entry;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    // The lookup writes a gboolean, which is wider than bool, so it needs a variable of its own.
    // An entry that does not send the property counts as enabled.
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled != FALSE;
    g_variant_unref(properties);
    entries.push_back(entry);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

bool FakeTrayHost::click(const TrayItem& item, int id) {
  std::optional<std::string> menu_path = property(item, "Menu");
  if (!menu_path) return false;
  GVariant* reply = call(bus_, item.bus_name, *menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
  // True means that the program answered the event, not that the entry's action has finished.
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace tessary::test
