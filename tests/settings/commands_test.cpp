// The settings' commands as the screens reach them: through the dispatcher,
// the settings file and the autostart entry found from the environment.
#include "settings/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/replies.h"
#include "support/temp_dir.h"

namespace tessary::settings {
namespace {

namespace fs = std::filesystem;

class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_commands(registry);
    dispatcher.emplace(std::move(registry), app);
    setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    fs::create_directories(settings_file.parent_path());
  }

  std::string call(std::string_view command, const nlohmann::json& args = nullptr) {
    test::Replies replies;
    EXPECT_TRUE(dispatcher->invoke_handler(command, args, replies.next()));
    EXPECT_TRUE(replies.wait_for(1));
    return replies.taken().empty() ? "no answer" : replies.taken().front();
  }

  test::TempDir dir;
  const fs::path settings_file = dir.path() / "data" / "gg.tessary.desktop" / "config.json";
  const fs::path entry = dir.path() / "config" / "autostart" / "gg.tessary.desktop.desktop";
  dispatch::app::App app;
  dispatch::commands::Registry registry;
  std::optional<dispatch::commands::Dispatcher> dispatcher;
};

// Reading the choice needs nothing but the settings file: neither where the
// autostart entry lives nor which program runs.
TEST_F(SettingsCommandsTest, ReadingTheChoiceNeedsOnlyTheSettings) {
  std::ofstream(settings_file) << R"({"startWithWindows": false})";
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(call("settings_start_with_windows"), "false");
}

// The choice starts the program set-up handed over, never one found afresh;
// before set-up has handed it over nothing is changed.
TEST_F(SettingsCommandsTest, TheChoiceStartsTheProgramSetUpHandedOver) {
  EXPECT_EQ(call("settings_choose_start_with_windows", {{"on", false}}),
            "failure: " + std::string(kProgramNotKnown));
  EXPECT_FALSE(fs::exists(settings_file));

  app.set_program_to_start("/opt/tessary/tessary");
  EXPECT_EQ(call("settings_choose_start_with_windows", {{"on", true}}), "null");
  std::ifstream in(entry);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("Exec=\"/opt/tessary/tessary\" --autostart"), std::string::npos) << text;
  EXPECT_EQ(call("settings_start_with_windows"), "true");
}

// A copy that runs from its build folder leaves the session's autostart as it
// is, stores no choice, and tells the screens so; the home folder lets them
// show paths under it short.
TEST_F(SettingsCommandsTest, ACopyFromItsBuildFolderChangesNoAutostartEntry) {
  setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(call("settings_this_copy"), R"({"fromBuildFolder":false,"home":"/home/ana"})");

  app.set_program_to_start("/home/ana/src/tessary/build/release/tessary");
  app.set_from_build_folder(true);
  EXPECT_EQ(call("settings_choose_start_with_windows", {{"on", true}}),
            "failure: " + std::string(kFromBuildFolder));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(settings_file));
  EXPECT_EQ(call("settings_this_copy"), R"({"fromBuildFolder":true,"home":"/home/ana"})");

  unsetenv("HOME");
  EXPECT_EQ(call("settings_this_copy"), R"({"fromBuildFolder":true,"home":null})");
}

}  // namespace
}  // namespace tessary::settings
