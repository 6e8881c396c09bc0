#pragma once
// A stand-in tray host on the session bus: it owns the status notifier
// watcher's name, so indicators register their items with it, and lets a test
// read an item's properties and click its menu over D-Bus as a panel would.
// Everything runs on the default main context; the waits pump it.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace tessary::test {

struct TrayItem {
  std::string bus_name;  // the registering program's unique name
  std::string path;      // the item's object path
};

struct MenuEntryOnBus {
  int id = 0;
  std::string label;
  bool enabled = true;
};

class FakeTrayHost {
 public:
  // Owns the watcher's name on the session bus; ready() tells when it does.
  FakeTrayHost();
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  bool ready() const { return owned_; }
  // The items registered so far.
  const std::vector<TrayItem>& items() const { return items_; }

  // A property of the item (org.kde.StatusNotifierItem), as text; none when
  // it cannot be read.
  std::optional<std::string> property(const TrayItem& item, const char* name);
  // The item's menu entries (top level), in order.
  std::vector<MenuEntryOnBus> menu(const TrayItem& item);
  // Clicks a menu entry as the panel does.
  bool click(const TrayItem& item, int id);

  GDBusConnection* bus() const { return bus_; }

 private:
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError**, gpointer self);

  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  std::vector<TrayItem> items_;
};

}  // namespace tessary::test
