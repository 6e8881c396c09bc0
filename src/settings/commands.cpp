#include "settings/commands.h"

#include <string>

#include "platform/disk.h"
#include "settings/start_with_windows.h"

namespace tessary::settings {

void add_commands(dispatch::commands::Registry& registry) {
  registry.add("settings_start_with_windows", []() -> Result<bool, std::string> {
    auto places = start_with_windows_places();
    if (!places) return fail(places.error());
    platform::disk::SystemDisk disk;
    return settings_start_with_windows(disk, places->settings_file);
  });
  registry.add("settings_choose_start_with_windows", [](bool on) -> Status<std::string> {
    auto places = start_with_windows_places();
    if (!places) return fail(places.error());
    platform::disk::SystemDisk disk;
    return settings_choose_start_with_windows(disk, places->settings_file, places->autostart_file,
                                              places->program, on);
  });
}

}  // namespace tessary::settings
