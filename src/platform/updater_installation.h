#pragma once
// The per-user installation that self-update switches between versions:
//
//   $XDG_DATA_HOME/tessary/           private to the user (0700), never a link
//     tessary                         the launcher, which the menu entry and ~/.local/bin start
//     versions/<V>/tessary            each kept version's program, screens packed in
//     current -> versions/<V>         the version the launcher starts
//     previous -> versions/<V>        the version that ran before the last switch
//     pending                         a switched-to version that has not yet started once
//     rolled-back                     a version the launcher gave up on and why, for the log
//     given-up                        the last version the launcher gave up on: not offered again
//
// scripts/install.sh makes it; the launcher (scripts/launcher.sh) starts the
// current version and, while "pending" names it, watches its first start and
// puts the previous version back when it fails or does not finish starting
// in time. A copy that does not run from
// such a folder (a build tree, a system package) is never switched.
//
// Every change is crash-safe: a new version is written whole into a private
// partial folder before it gets its name, and "current" is replaced by a
// rename, so it names a complete version at every moment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessary::platform::updater {

inline constexpr std::string_view kNotInstalled = "this copy does not run from an installation";

// $data_home/tessary.
std::filesystem::path installation_root(const std::filesystem::path& data_home);

class Installation {
 public:
  // The installation that the program at own_program (its resolved path)
  // runs from: own_program is <root>/versions/<folder>/tessary, the root is a
  // folder of the user's own that no one else may open, and its launcher is
  // there. Else kNotInstalled, or why the root cannot be trusted.
  static Result<Installation, std::string> locate(const std::filesystem::path& data_home,
                                                  const std::filesystem::path& own_program);

  // An installation at root whose running version lies in versions/<running>;
  // locate() is how the program finds its own.
  Installation(std::filesystem::path root, std::string running);

  const std::filesystem::path& root() const { return root_; }
  // The folder name of the running version.
  const std::string& running() const { return running_; }
  std::filesystem::path launcher() const;

  // Writes the program as versions/<version>/tessary, then makes it the
  // version the launcher starts, under watch: "pending" names it, "previous"
  // the running version, "current" it. A failure leaves "current" as it was.
  Status<std::string> install(std::string_view version, std::span<const std::uint8_t> program);

  // Points "current" at the running version again and removes "pending":
  // what install() did is undone, short of the new version's folder.
  Status<std::string> put_back();

  // Once the running version has finished starting: removes a "pending" that
  // names it, logs and removes a "rolled-back" note, and removes every version
  // but the current, the previous and the running one (and leftovers of
  // writes that were cut off). Failures are warnings.
  void settle(std::string_view running_version);

  // The last version the launcher rolled back, which is never offered again;
  // a newer one is.
  std::optional<std::string> given_up() const;

  // The folder name a link of the root ("current", "previous") points at.
  std::optional<std::string> link_target(std::string_view link) const;

 private:
  std::filesystem::path root_;
  std::string running_;
};

// What starting this copy again means, for the autostart entry: the
// installation's launcher when it runs from one, else the program itself.
std::filesystem::path program_to_start(const std::filesystem::path& data_home,
                                       const std::filesystem::path& own_program);

// Whether the program at own_program runs from its build folder (CMake's
// binary folder, which holds CMakeCache.txt): a developer's copy, which must
// not start with the session from inside a checkout, and never updates
// itself. An installed version's folder never holds that file.
bool runs_from_build_folder(const std::filesystem::path& own_program);

}  // namespace tessary::platform::updater
