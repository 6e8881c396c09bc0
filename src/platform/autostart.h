#pragma once
// Starting with the user's session: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, whose Exec line starts the
// program with "--autostart". The line is the "run value": it exists while
// the file holds an entry in force, and it is what the settings compare and
// write.
//
// The Exec line names the program's full path in double quotes, escaped as
// the Desktop Entry rules ask ("%" doubled; '"', '`', '$' and '\' behind a
// backslash) and then written as a key-file string, so that no path, however
// odd, can add an argument or change the command.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/io_error.h"
#include "platform/disk.h"

namespace tessary::platform::autostart {

// The Exec line for the program: '"' + the escaped path + '" --autostart'.
// The path is taken as text (invalid UTF-8 replaced by U+FFFD).
std::string wanted_text(const std::filesystem::path& program);

// The whole autostart file for an Exec line.
std::string desktop_entry(std::string_view exec_line);

// $XDG_CONFIG_HOME (an absolute path; else $HOME/.config) + "/autostart/" +
// the identifier + ".desktop".
IoResult<std::filesystem::path> autostart_file();

// The full path of the running program (/proc/self/exe).
IoResult<std::filesystem::path> own_program();

// Where the settings reach the run value.
class RunValue {
 public:
  virtual ~RunValue() = default;
  // The Exec line, none when there is no entry in force, or the failure.
  virtual IoResult<std::optional<std::string>> read() = 0;
  // Stores the line, replacing whatever stood there.
  virtual IoStatus write(std::string_view exec_line) = 0;
  // Removes the entry; one that does not exist counts as removed.
  virtual IoStatus remove() = 0;
};

// The autostart file as a run value, over a Disk.
//  - read: a missing file is none; a file switched off by the desktop
//    ("Hidden=true", "X-GNOME-Autostart-enabled=false") is none; a file that is
//    no desktop entry or has no Exec line is a failure (something else stands
//    under our name), as is any read error.
//  - write: the whole file, crash-safe, private to the user.
class RunEntry final : public RunValue {
 public:
  RunEntry(disk::Disk& disk, std::filesystem::path file) : disk_(disk), file_(std::move(file)) {}
  IoResult<std::optional<std::string>> read() override;
  IoStatus write(std::string_view exec_line) override;
  IoStatus remove() override;
  const std::filesystem::path& file() const { return file_; }

 private:
  disk::Disk& disk_;
  std::filesystem::path file_;
};

// A RunEntry over the file; the Disk must outlive it.
RunEntry run_entry(disk::Disk& disk, std::filesystem::path file);

}  // namespace tessary::platform::autostart
