#include "settings/commands.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/disk.h"
#include "settings/settings.h"
#include "settings/start_with_windows.h"

namespace tessary::settings {

namespace fs = std::filesystem;

void add_commands(dispatch::commands::Registry& registry) {
  // Reading the choice needs the settings file only: nothing that finds the
  // autostart entry or the program may fail it.
  registry.add("settings_start_with_windows", []() -> Result<bool, std::string> {
    IoResult<fs::path> settings_file = path();
    if (!settings_file) return fail(settings_file.error().message);
    platform::disk::SystemDisk disk;
    return settings_start_with_windows(disk, *settings_file);
  });
  // The program is the one set-up resolved: the running program's file may
  // have been replaced since, and /proc/self/exe then names a deleted file.
  registry.add(
      "settings_choose_start_with_windows", [](dispatch::app::App& app, bool on) -> Status<std::string> {
        IoResult<fs::path> settings_file = path();
        if (!settings_file) return fail(settings_file.error().message);
        std::optional<fs::path> program = app.program_to_start();
        if (!program) return fail(std::string(kProgramNotKnown));
        if (app.from_build_folder()) return fail(std::string(kFromBuildFolder));
        IoResult<fs::path> autostart_file = platform::autostart::autostart_file();
        if (!autostart_file) return fail(autostart_file.error().message);
        platform::disk::SystemDisk disk;
        return settings_choose_start_with_windows(disk, *settings_file, *autostart_file, *program, on);
      });
  registry.add("settings_this_copy", [](dispatch::app::App& app) {
    nlohmann::ordered_json copy = {{"fromBuildFolder", app.from_build_folder()}, {"home", nullptr}};
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') copy["home"] = home;
    return copy;
  });
}

}  // namespace tessary::settings
