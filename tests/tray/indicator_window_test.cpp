// The tray on the test's virtual display and session bus
// (tests/run_windowed.sh), where no tray host runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/log.h"
#include "support/desktop/gtk_session.h"
#include "support/temp_folder.h"
#include "tray/indicator.h"

namespace tessary::tray::indicator {
namespace {

namespace fs = std::filesystem;
using test::pump_until;
using ::testing::ElementsAre;

// Builds one tray with its GTK menu and app indicator, then checks it from creation through later
// reports. The fixture opens the display and reads widget state. The test passes create three
// recording actions, activates the menu items, then changes the shared Tray and waits for the
// indicator to follow. Widgets are read on the test's own thread, while reports may come from
// another.
class TrayIndicatorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under tests/run_windowed.sh";
  }

  static std::vector<std::string> labels(GtkMenu* menu) {
    std::vector<std::string> texts;
    // GTK returns a new list whose entries still belong to the menu, so g_list_free drops the list
    // and leaves the items alive.
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child != nullptr; child = child->next)
      texts.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    g_list_free(children);
    return texts;
  }

  static std::string title(AppIndicator* indicator) {
    // An unset title is null, which must not be used to build a std::string, so it reads as empty.
    const char* text = app_indicator_get_title(indicator);
    return text != nullptr ? text : "";
  }

  static bool sensitive(GtkMenuItem* item) { return gtk_widget_get_sensitive(GTK_WIDGET(item)) != FALSE; }

  test::TempFolder folder;
};

// One tray per process, as in the program: its scaling thread runs on.
TEST_F(TrayIndicatorWindowTest, TheTrayShowsTheMenuAndFollowsTheReports) {
  // Capturing starts before create so that a warning logged during building is caught.
  log::Capture capture;
  auto tray = std::make_shared<Tray>();
  std::vector<std::string> ran;
  MenuActions actions{[&] { ran.push_back("open"); }, [&] { ran.push_back("sync"); },
                      [&] { ran.push_back("quit"); }};
  auto built = create(tray, actions, folder.path());
  ASSERT_TRUE(built) << built.error();

  // The indicator and its menu as built.
  EXPECT_EQ(title(built->indicator), "Tessary \u2014 signed out");
  EXPECT_EQ(app_indicator_get_status(built->indicator), APP_INDICATOR_STATUS_ACTIVE);
  EXPECT_THAT(labels(built->menu), ElementsAre("Open Tessary", "Sync now", "Quit"));
  GtkMenuItem* sync_now = menu_item(built->menu, "sync-now");
  ASSERT_NE(sync_now, nullptr);
  EXPECT_TRUE(sensitive(sync_now));
  const fs::path icon_file = folder.path() / ("tray-" + std::to_string(tray_icon_size()) + ".png");
  EXPECT_TRUE(fs::exists(icon_file));
  // The file must exist as soon as create returns, but the indicator may take up its path later,
  // so this check waits.
  EXPECT_TRUE(pump_until([&] {
    const char* icon = app_indicator_get_icon(built->indicator);
    return icon != nullptr && icon == icon_file.string();
  }));
  EXPECT_FALSE(tray_host_runs());
  EXPECT_TRUE(capture.contains(log::Level::Warn, "tessary_lib::tray", "no tray host runs"));

  // Each item runs its action.
  for (const char* id : {"open", "sync-now", "quit"}) gtk_menu_item_activate(menu_item(built->menu, id));
  // Activation emits its signal synchronously, so the actions have run without pumping, in the
  // order activated.
  EXPECT_THAT(ran, ElementsAre("open", "sync", "quit"));

  // The reports reach the indicator's title and the Sync now item, from any thread.
  std::thread reporter([&] {
    tray->set_sign_in(1, true);
    tray->set_no_addon_data(true);
  });
  // Joining first means both reports are in before the wait; the title then loses "signed out" and
  // Sync now turns insensitive.
  reporter.join();
  EXPECT_TRUE(pump_until([&] { return title(built->indicator) == "Tessary" && !sensitive(sync_now); }));
  // A count of 2 while offline gives "offline, 2 installs waiting", and Sync now becomes sensitive
  // again although no addon data was reported earlier.
  tray->set_upload_status(TraySummary{std::nullopt, std::uint32_t{2}, false, true}, 1000);
  EXPECT_TRUE(pump_until([&] {
    return title(built->indicator) == "Tessary \u2014 offline, 2 installs waiting" && sensitive(sync_now);
  }));
}

}  // namespace
}  // namespace tessary::tray::indicator
