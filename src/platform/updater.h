#pragma once
// Self-update's platform half: looking for a newer release on the downloads
// base, downloading and verifying it, and switching the user's installation
// to it (platform/updater_installation.h), then starting it.
//
// A release is trusted only once its minisign signature checks out against
// the build's updater key: the manifest's version must be newer than the
// running one and signed as this platform's build of exactly that version
// before it is offered, and the downloaded file must match the signature
// before anything is written. No address comes from the manifest: the
// release's file is named after its version.
//
// The thread of the update subsystem calls check, download and install in
// this order; a keyless build, or a copy that runs from no installation, gets
// NoKeyUpdater, which never finds anything.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessary::platform::updater {

using Bytes = std::vector<std::uint8_t>;

// ---- What the updater needs of the outside -----------------------------------

// Fetches objects of the downloads base. An object's URL is object_url() of
// the base and its path; a status from 400 to 599 is a failure. The answer
// may hold at most `most` bytes and must have come within `time_out`; the
// failure is a text for the log.
class Fetch {
 public:
  virtual ~Fetch() = default;
  virtual Result<Bytes, std::string> fetch(std::string_view path, std::uint64_t most,
                                           std::chrono::seconds time_out) = 0;
};

// The downloads base directly followed by the path percent-encoded as one
// object name (every byte but ASCII letters, digits and "-._~" as "%XX", so
// "/" becomes "%2F") and "?alt=media".
std::string object_url(std::string_view base, std::string_view path);

inline constexpr std::string_view kManifestPath = "downloads/desktop/latest.json";
inline constexpr std::chrono::seconds kCheckTimeOut{60};
inline constexpr std::chrono::seconds kDownloadTimeOut{900};
inline constexpr std::uint64_t kReleaseCap = std::uint64_t{256} << 20;  // 256 MiB

// "downloads/desktop/<V>/tessary-<V>-linux-x86_64".
std::string release_path(std::string_view version);
// "tessary-desktop <V> linux-x86_64": the trusted comment a release is signed with.
std::string trusted_comment(std::string_view version);

// How the process makes way for the new version.
class UpdateLauncher {
 public:
  virtual ~UpdateLauncher() = default;
  // Replaces this process by the program with the arguments (after the
  // program's own path). Returns only when that failed, with the reason.
  virtual std::string restart(const std::filesystem::path& program,
                              std::span<const std::string> arguments) = 0;
  // Lets the application clean up and ends the process with exit code 0.
  [[noreturn]] virtual void quit_for_installer() = 0;
};

// The launcher of a real process. Before a restart it lets the application
// clean up and marks every descriptor above standard error close-on-exec, so
// the new version inherits nothing of this one: no log file, no socket, no
// listener. Should the start fail, `go_on` takes back what the clean-up gave
// up, so that the application goes on as it was.
class SystemLauncher final : public UpdateLauncher {
 public:
  explicit SystemLauncher(std::function<void()> clean_up, std::function<void()> go_on = {});
  std::string restart(const std::filesystem::path& program, std::span<const std::string> arguments) override;
  [[noreturn]] void quit_for_installer() override;

 private:
  std::function<void()> clean_up_;
  std::function<void()> go_on_;
};

// The launcher of the program that holds the single-instance name `name` on
// the session bus. The name is given back just before the new version starts,
// so that it is the primary instance at once rather than once the bus notices
// that this process has gone, and taken again should that start fail: a
// second start then still hands over to this one.
std::shared_ptr<UpdateLauncher> single_instance_launcher(std::string name);

// Marks every descriptor from 3 upwards close-on-exec.
void close_on_exec_from_3();

// ---- The updater ---------------------------------------------------------------

enum class InstallMode {
  WithRestart,  // the player's restart: the new version starts with this one's arguments
  Passive,      // as the application quits: the next start runs the new version
  Silent,       // by itself, unseen: the new version starts hidden ("--autostart")
};

class Updater {
 public:
  virtual ~Updater() = default;
  // A newer version's text, none when there is none, or why the look failed.
  virtual Result<std::optional<std::string>, std::string> check() = 0;
  // Fetches and verifies the version the last check found.
  virtual Status<std::string> download() = 0;
  // Switches to the downloaded version and makes way for it; returns only
  // with the reason it could not.
  virtual std::string install(InstallMode mode) = 0;
};

// "this build carries no updater key".
std::string no_updater_key();

// The updater of a build that cannot update itself.
class NoKeyUpdater final : public Updater {
 public:
  Result<std::optional<std::string>, std::string> check() override;
  Status<std::string> download() override;
  std::string install(InstallMode mode) override;
};

struct UpdaterParts {
  std::string downloads_url;           // the configuration's downloadsUrl
  std::string running_version;         // this program's version
  std::filesystem::path data_home;     // $XDG_DATA_HOME, or ~/.local/share
  std::filesystem::path own_program;   // this program's resolved path
  std::vector<std::string> arguments;  // this program's arguments after its path
  std::shared_ptr<Fetch> fetch;        // the downloads base
  std::shared_ptr<UpdateLauncher> launcher;
};

// The updater of a copy that runs from an installation, or why there is
// none: "the update's URL: …" when the manifest's address does not parse, an
// updater key that is no minisign key, a running version that is no
// semantic version, or kNotInstalled.
// The key is the configuration's updaterPublicKey.
Result<std::unique_ptr<Updater>, std::string> make_updater(std::string_view public_key, UpdaterParts parts);

// ---- Set-up ---------------------------------------------------------------------

inline constexpr const char* kSetUpLogTarget = "tessary_lib";

// Set-up's choice of updater. Without a key it warns "this build carries no
// updater key, so Tessary never updates itself", when the updater cannot be
// made "Tessary cannot update itself: …"; either way it answers NoKeyUpdater.
std::shared_ptr<Updater> set_up_updater(const std::optional<std::string>& public_key, UpdaterParts parts);

// Once set-up has finished: a copy that runs from an installation tidies it
// (Installation::settle); any other copy does nothing.
void settle_after_start(const std::filesystem::path& data_home, const std::filesystem::path& own_program,
                        std::string_view running_version);

}  // namespace tessary::platform::updater
