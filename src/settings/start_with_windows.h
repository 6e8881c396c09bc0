#pragma once
// Starting with the user's session. The setting "startWithWindows" is the
// truth and the autostart entry (platform::autostart) follows it: set-up
// brings the entry in line at every start, and the user's choice is stored
// first and only then carried to the entry, the setting being put back when
// the entry cannot be changed.

#include <filesystem>
#include <string>

#include "core/io_error.h"
#include "core/result.h"
#include "platform/autostart.h"
#include "platform/disk.h"
#include "settings/settings.h"

namespace tessary::settings {

using platform::autostart::RunValue;

// Brings the run value in line: on, it must hold exactly the wanted text
// (written when it does not); off, it must not exist (removed, whatever it
// holds). A failed read changes nothing. Answers the first failure.
IoStatus set_run_value(bool on, RunValue& run_value, const std::filesystem::path& program);

// At start: set_run_value with the settings' startWithWindows; a failure is
// the warning "starting with Windows could not be updated: <cause>".
void apply_start_with_windows(const Settings& settings, RunValue& run_value,
                              const std::filesystem::path& program);

// The user's choice: stored under the settings lock, then carried to the run
// value outside it. When the run value cannot be changed the stored value is
// put back (a failed put-back is the warning "Start Tessary when Windows
// starts could not be put back: <cause>") and the run value's failure is
// answered. A failed store answers its failure with the run value untouched.
IoStatus choose_start_with_windows(platform::disk::Disk& disk, const std::filesystem::path& settings_file,
                                   RunValue& run_value, const std::filesystem::path& program, bool on);

// ---- The screens' two commands ----------------------------------------------
// Their bodies, ready for the dispatcher: it finds the places (a failure there
// is the command's failure, before any worker runs) and runs these on a worker
// of the blocking pool. Failures reach the screens as plain text.

// settings_start_with_windows: the stored startWithWindows (the default, true,
// when the file cannot be read). Takes no lock.
Result<bool, std::string> settings_start_with_windows(platform::disk::Disk& disk,
                                                      const std::filesystem::path& settings_file);

// settings_choose_start_with_windows {on}: choose_start_with_windows over the
// autostart file (both files through the one Disk); a failure is logged as the warning "Start Tessary when
// Windows starts could not be kept: <cause>" and answered as its text.
Status<std::string> settings_choose_start_with_windows(platform::disk::Disk& disk,
                                                       const std::filesystem::path& settings_file,
                                                       const std::filesystem::path& autostart_file,
                                                       const std::filesystem::path& program, bool on);

// Where the two commands work on this machine: the settings file, the
// autostart file and the running program. The first that cannot be found
// gives its text, nothing changed and nothing logged.
struct StartWithWindowsPlaces {
  std::filesystem::path settings_file;
  std::filesystem::path autostart_file;
  std::filesystem::path program;
};
Result<StartWithWindowsPlaces, std::string> start_with_windows_places();

}  // namespace tessary::settings
