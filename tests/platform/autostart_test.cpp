#include "platform/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tessary::platform::autostart {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(AutostartTest, TheExecLineQuotesThePathSoNothingInItCounts) {
  struct Case {
    std::string path;
    std::string line;
  };
  const Case cases[] = {
      {"/opt/Tessary/tessary", "\"/opt/Tessary/tessary\" --autostart"},
      {"/home/p/My Apps/tessary", "\"/home/p/My Apps/tessary\" --autostart"},
      {"/a\"b/c", "\"/a\\\"b/c\" --autostart"},
      {"/$HOME/`id`/x", "\"/\\$HOME/\\`id\\`/x\" --autostart"},
      {"/back\\slash", "\"/back\\\\slash\" --autostart"},
      {"/100%/%u", "\"/100%%/%%u\" --autostart"},
      {"/it's", "\"/it's\" --autostart"},
      {"/bad\xff/x", "\"/bad\xEF\xBF\xBD/x\" --autostart"},
  };
  for (const Case& c : cases) EXPECT_EQ(wanted_text(c.path), c.line) << c.path;
}

TEST(AutostartTest, TheFileIsADesktopEntryWhoseExecIsTheLineEscapedOnceMore) {
  EXPECT_EQ(desktop_entry("\"/a b/c\\\\d\" --autostart"),
            "[Desktop Entry]\nType=Application\nName=Tessary\nExec=\"/a b/c\\\\\\\\d\" --autostart\n");
}

TEST(AutostartTest, TheFileIsNamedAfterTheApplicationInTheConfigFolder) {
  std::string saved_config = std::getenv("XDG_CONFIG_HOME") != nullptr ? std::getenv("XDG_CONFIG_HOME") : "";
  bool had_config = std::getenv("XDG_CONFIG_HOME") != nullptr;
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  EXPECT_EQ(autostart_file().value(), "/tmp/cfg/autostart/gg.tessary.desktop.desktop");
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
  EXPECT_EQ(autostart_file().value(),
            fs::path(std::getenv("HOME")) / ".config/autostart/gg.tessary.desktop.desktop");
  if (had_config)
    setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(AutostartTest, TheRunEntryReadsBackWhatItWrote) {
  TempDir dir;
  disk::SystemDisk disk;
  RunEntry entry = run_entry(disk, dir / "autostart" / "gg.tessary.desktop.desktop");

  EXPECT_EQ(entry.read().value(), std::nullopt);
  const std::string line = wanted_text("/opt/odd \"$dir\"\\x/tessary");
  ASSERT_TRUE(entry.write(line));
  EXPECT_EQ(entry.read().value(), line);
  EXPECT_EQ(fs::status(entry.file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(entry.remove());
  EXPECT_FALSE(fs::exists(entry.file()));
  EXPECT_TRUE(entry.remove());  // already gone counts as removed
}

TEST(AutostartTest, AnEntrySwitchedOffByTheDesktopIsNoRunValue) {
  TempDir dir;
  disk::SystemDisk disk;
  RunEntry entry = run_entry(disk, dir / "entry.desktop");
  const char* off[] = {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"};
  for (const char* line : off) {
    write_file(entry.file(),
               std::string("[Desktop Entry]\nType=Application\nExec=\"/x\" --autostart\n") + line);
    EXPECT_EQ(entry.read().value(), std::nullopt) << line;
  }
  write_file(entry.file(),
             "[Desktop Entry]\nExec=\"/x\" --autostart\nHidden=false\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(entry.read().value(), "\"/x\" --autostart");
}

TEST(AutostartTest, SomethingElseUnderTheNameIsAFailure) {
  TempDir dir;
  disk::SystemDisk disk;
  RunEntry entry = run_entry(disk, dir / "entry.desktop");
  for (const char* text :
       {"not a key file at all\n", "[Other Group]\nExec=x\n", "[Desktop Entry]\nName=x\n"}) {
    write_file(entry.file(), text);
    IoResult<std::optional<std::string>> read = entry.read();
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().kind, IoErrorKind::InvalidData);
  }
  fs::remove(entry.file());
  fs::create_directories(entry.file());  // a folder: cannot be read
  EXPECT_FALSE(entry.read());
}

// A program at the path that writes the arguments it was started with,
// each ended by a NUL, to `out`.
void recording_program(const fs::path& program, const fs::path& out, std::string_view tag = "") {
  const std::string target = "'" + out.string() + "'";
  std::string body = tag.empty() ? "printf '%s\\0' \"$0\" \"$@\" > " + target + "\n"
                                 : "echo " + std::string(tag) + " > " + target + "\n";
  write_file(program, "#!/bin/sh\n" + body);
  fs::permissions(program, fs::perms::owner_all);
}

// Starts the entry as a desktop would (GLib's desktop entry reader and
// launcher) and answers the arguments the program received.
std::string launched_arguments(const fs::path& entry_file, const fs::path& out) {
  GError* error = nullptr;
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry_file.c_str());
  if (info == nullptr) return "<not a launchable entry>";
  gboolean launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    std::string message = error->message;
    g_error_free(error);
    return "<launch failed: " + message + ">";
  }
  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(out) ? read_file(out) : "<never ran>";
}

TEST(AutostartTest, ADesktopStartsExactlyTheProgramWithAutostartWhateverItsPathHolds) {
  const char* folders[] = {
      "with space/Tessary App",
      "quote \"double\" and 'single'",
      "dollar $HOME and `tick` and \\back\\slash\\",
      "tab\tand\nnewline",
      "semi;colon & amp | pipe > gt",
  };
  for (const char* folder : folders) {
    TempDir dir;
    const fs::path program = dir / folder / "tessary";
    recording_program(program, dir / "arguments");
    disk::SystemDisk disk;
    RunEntry entry = run_entry(disk, dir / "gg.tessary.desktop.desktop");
    ASSERT_TRUE(entry.write(wanted_text(program)));
    EXPECT_EQ(launched_arguments(entry.file(), dir / "arguments"),
              program.string() + '\0' + "--autostart" + '\0')
        << folder;
  }
}

TEST(AutostartTest, APercentSignReachesTheProgramAsItself) {
  TempDir dir;
  const fs::path program = dir / "100% %u %%" / "tessary";
  recording_program(program, dir / "arguments");
  // GLib's reader looks for the program before it reads "%%" as "%" (the
  // launcher then reads it right); the twin under the unread name lets the
  // entry load, and must never run.
  recording_program(dir / "100%% %%u %%%%" / "tessary", dir / "arguments", "twin");
  disk::SystemDisk disk;
  RunEntry entry = run_entry(disk, dir / "gg.tessary.desktop.desktop");
  ASSERT_TRUE(entry.write(wanted_text(program)));
  EXPECT_EQ(launched_arguments(entry.file(), dir / "arguments"),
            program.string() + '\0' + "--autostart" + '\0');
}

TEST(AutostartTest, TheOwnProgramIsTheRunningFile) {
  EXPECT_EQ(own_program().value(), fs::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace tessary::platform::autostart
