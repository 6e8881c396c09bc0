/*
 * Keeps the start-at-sign-in setting and the autostart entry in agreement, with the setting
 * leading. A choice goes into the settings file first and then to the entry; if the entry fails,
 * the file gets its earlier value back. The command bodies at the end turn failures into plain
 * text.
 */
#include "settings/start_with_windows.h"

#include <optional>

#include "platform/log.h"

namespace tessary::settings {

namespace fs = std::filesystem;

IoStatus set_run_value(bool on, RunValue& run_value, const fs::path& program) {
  const std::string wanted = platform::autostart::wanted_text(program);
  IoResult<std::optional<std::string>> current = run_value.read();
  if (!current) return fail(current.error());
  if (on) {
    // The first star opens the result and the second the optional, so an absent entry falls
    // through to the write while a matching one costs none.
    if (*current && **current == wanted) return ok_unit;
    return run_value.write(wanted);
  }
  if (!*current) return ok_unit;
  return run_value.remove();
}

void apply_start_with_windows(const Settings& settings, RunValue& run_value, const fs::path& program) {
  IoStatus applied = set_run_value(settings.start_with_windows, run_value, program);
  if (!applied)
    log::warn(kLogTarget, "starting with Windows could not be updated: {}", applied.error().message);
}

IoStatus choose_start_with_windows(platform::disk::Disk& disk, const fs::path& settings_file,
                                   RunValue& run_value, const fs::path& program, bool on) {
  // Caught inside the edit because change answers the record after editing. The initial true is
  // never put back, since a failed change returns first.
  bool stored = true;
  IoResult<Settings> kept = change(disk, settings_file, [&](Settings& settings) {
    stored = settings.start_with_windows;
    settings.start_with_windows = on;
  });
  if (!kept) return fail(kept.error());

  IoStatus carried = set_run_value(on, run_value, program);
  if (carried) return ok_unit;

  // Reread under the lock: what others changed meanwhile survives the put-back.
  IoResult<Settings> put_back =
      change(disk, settings_file, [&](Settings& settings) { settings.start_with_windows = stored; });
  if (!put_back)
    log::warn(kLogTarget, "Start Tessary when Windows starts could not be put back: {}",
              put_back.error().message);
  // The entry's failure is answered even if the put-back failed too. With false stored and on
  // true, a failed write followed by a good put-back leaves false in the file.
  return carried;
}

Result<bool, std::string> settings_start_with_windows(platform::disk::Disk& disk,
                                                      const fs::path& settings_file) {
  return load(disk, settings_file).start_with_windows;
}

Status<std::string> settings_choose_start_with_windows(platform::disk::Disk& disk,
                                                       const fs::path& settings_file,
                                                       const fs::path& autostart_file,
                                                       const fs::path& program, bool on) {
  platform::autostart::RunEntry entry = platform::autostart::run_entry(disk, autostart_file);
  IoStatus chosen = choose_start_with_windows(disk, settings_file, entry, program, on);
  if (chosen) return ok_unit;
  log::warn(kLogTarget, "Start Tessary when Windows starts could not be kept: {}", chosen.error().message);
  return fail(chosen.error().message);
}

}  // namespace tessary::settings
