#pragma once
// The tray on libayatana-appindicator: a status notifier item whose title
// carries the tooltip, with the three-item menu. Its icon is drawn at the size
// GDK's scale factor asks for and handed to the tray host as a PNG file in the
// application's private cache folder.
//
// Where no tray host runs (a bare X server), the indicator is still made, so
// a host that starts later shows it; the application goes on with a warning.
// The tray follows the host's coming and going (Tray::host_runs): without
// one, closing the window minimises it and the screens offer Quit.

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"
#include "dispatch/tray.h"

typedef struct _AppIndicator AppIndicator;

namespace tessary::tray::indicator {

// What tray::create made; it lives until the process ends.
struct Built {
  AppIndicator* indicator = nullptr;
  GtkMenu* menu = nullptr;
};

// Builds the tray on the event-loop thread, in this order: the menu with its
// three items, the Sync now item registered with the tray, the indicator with
// the tooltip of an empty state, the icon at the current scale (without one
// when it cannot be made), then the thread "tray scaling". `icon_folder` is
// where the icon files go (private to the user).
Result<Built, std::string> create(const std::shared_ptr<Tray>& tray, MenuActions actions,
                                  std::filesystem::path icon_folder);

// The tray's toolkit for set-up: create() over the private cache folder
// (without one when it cannot be made; the icon then stays the indicator's
// own).
class IndicatorToolkit final : public TrayToolkit {
 public:
  Status<std::string> create(const std::shared_ptr<Tray>& tray, MenuActions actions) override;
};

// The icon's size in pixels for GDK's scale factor of the primary monitor
// (the first monitor when none is primary; a scale of 1 without a display).
// Must run on the event-loop thread.
int tray_icon_size();

// Whether a tray host (a status notifier watcher) runs on the session bus.
bool tray_host_runs();

// The menu item of the id, or nullptr.
GtkMenuItem* menu_item(GtkMenu* menu, std::string_view id);

}  // namespace tessary::tray::indicator
