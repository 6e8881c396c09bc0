// The folder dialog of game_pick_folder on the test's virtual display
// (tests/run_windowed.sh): the real GTK dialog, opened by the command's job on
// a worker and shown by the event loop, which this test's thread runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dispatch/commands.h"
#include "platform/runtime.h"
#include "platform/work.h"
#include "shell/folder_dialog.h"
#include "support/desktop/gtk_session.h"
#include "support/replies.h"
#include "support/search_fixture.h"
#include "support/temp_folder.h"

namespace tessary::shell::folder_dialog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dispatch::commands::Dispatcher;
using dispatch::commands::Registry;
using platform::runtime::Runtime;
using platform::runtime::Threads;
using platform::work::WorkGate;
using test::pump_until;

// The visible file chooser, if one is open.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  // The caller owns the list but not the widgets in it, so only the list is freed.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

class FolderDialogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so calls is not used while
    // still empty.
    ASSERT_TRUE(test::start_desktop(home.path())) << "no display: run under tests/run_windowed.sh";
    platform::WakeChannel channel = platform::wake_channel();
    app.shared().put(std::make_shared<game::rescan::SearchHandle>(search.state, std::move(channel.sender)));
    Registry registry;
    game::commands::add_commands(
        registry, {.dialog = std::make_shared<GtkFolderDialog>(),
                   .settings_path = [this]() -> Result<fs::path, std::string> { return search.config; }});
    // Built last because the registry is moved in and must hold its commands by then.
    calls.emplace(std::move(registry), app, runtime, gate);
  }
  // Gives the event loop time to finish closing widgets before the members go.
  void TearDown() override { test::pump_for(50ms); }

  // Calls game_pick_folder and waits for its dialog.
  GtkWidget* pick() {
    // The handler does not wait for the dialog: it appears only while this thread runs the event
    // loop, hence the pumping. If none shows up, this records a failure and returns null, so
    // callers check the result before using it.
    calls->invoke_handler("game_pick_folder", nlohmann::json::object(), replies.next());
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(pump_until([&] { return (chooser = open_chooser()) != nullptr; }));
    return chooser;
  }

  std::string answer() {
    // Waits for a total of exactly one reply, so it suits one command per test. The fallback text
    // makes the comparison fail instead of indexing an empty list.
    EXPECT_TRUE(pump_until([&] { return replies.count() == 1; }));
    return replies.count() == 1 ? replies.taken()[0] : "no answer";
  }

  test::Replies replies;
  test::TempFolder home;
  test::SearchFixture search;
  dispatch::app::App app;
  WorkGate gate;
  Runtime runtime{Threads{.tasks = 1, .blocking = 2}};
  // Declared last and so destroyed first, while the app, runtime and gate it was given still
  // exist.
  std::optional<Dispatcher> calls;
};

TEST_F(FolderDialogWindowTest, PickOpensTheFolderDialogWhileHoldingARoundAndCancellingAnswersCancelled) {
  GtkWidget* chooser = pick();
  ASSERT_NE(chooser, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose the World of Warcraft folder");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  // The open dialog counts as one active round; the check after the cancel shows that it was given
  // back.
  EXPECT_EQ(gate.state().active, 1u);

  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer(), R"({"outcome":"cancelled"})");
  // The answer may arrive before the dialog is gone, so its closing is waited for separately.
  EXPECT_TRUE(pump_until([] { return open_chooser() == nullptr; }));
  EXPECT_EQ(gate.state(), (WorkGate::State{0, false}));
  // Cancelling must not create the settings file, unlike a folder that is found.
  EXPECT_FALSE(fs::exists(search.config));
}

TEST_F(FolderDialogWindowTest, AFolderChosenInTheDialogIsChecked) {
  GtkWidget* chooser = pick();
  ASSERT_NE(chooser, nullptr);
  // The dialog selects the folder once it has listed the one above.
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), search.retail().c_str());
  // Accepting before the selection has taken effect could answer without the wanted folder.
  ASSERT_TRUE(pump_until([&] {
    // Null while nothing is selected; otherwise a new string that has to be freed, after the
    // comparison.
    gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool selected = chosen != nullptr && fs::path(chosen) == search.retail();
    g_free(chosen);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // Only the start of the answer is compared: the outcome and the folder, which is search.wow
  // although search.retail() was picked.
  EXPECT_THAT(answer(),
              ::testing::StartsWith(R"({"outcome":"found","wowFolder":")" + search.wow.string() + "\""));
  EXPECT_TRUE(fs::exists(search.config));
}

}  // namespace
}  // namespace tessary::shell::folder_dialog
