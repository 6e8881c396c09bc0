/*
 * Finds a newer release, downloads it, puts it in place and starts it instead of the running
 * program. The steps depend on each other: check() stores the release it accepted, download()
 * fetches that one and stores its bytes once they match the signature, and install() works from
 * the stored bytes. The launcher then replaces the process by exec or ends it. If no working
 * updater can be built, set_up_updater logs why and hands out one that finds nothing and refuses
 * to download or install.
 */
#include "platform/updater.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/io_error.h"
#include "core/percent.h"
#include "platform/lock.h"
#include "platform/log.h"
#include "platform/session_bus.h"
#include "platform/updater_installation.h"
#include "platform/updater_manifest.h"
#include "platform/updater_signature.h"
#include "platform/updater_version.h"
#include "platform/writes_under_way.h"

namespace tessary::platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessary_lib::platform::updater";
constexpr const char* kAutostart = "--autostart";

// A release the last check found: its version and its signature, whose
// trusted comment has already been checked.
struct Found {
  std::string version;
  Signature signature;
};

// Holds only bytes that have passed check_bytes, with the version they were fetched for.
struct Downloaded {
  std::string version;
  Bytes program;
};

// Whether the text parses as a URL; the failure is the URL parser's reason.
Status<std::string> parses_as_url(const std::string& text) {
  // This only parses and opens no connection. With no flags set, libcurl refuses a text without a
  // scheme or with one it does not support.
  CURLU* url = curl_url();
  if (url == nullptr) return fail(std::string("out of memory"));
  const CURLUcode code = curl_url_set(url, CURLUPART_URL, text.c_str(), 0);
  curl_url_cleanup(url);
  if (code != CURLUE_OK) return fail(std::string(curl_url_strerror(code)));
  return ok_unit;
}

// The two stored results have separate locks, and neither is held during a fetch. Only install()
// keeps one for its whole run.
class PlatformUpdater final : public Updater {
 public:
  PlatformUpdater(PublicKey key, Version running, Installation installation, UpdaterParts parts)
      : key_(key),
        running_(std::move(running)),
        installation_(std::move(installation)),
        parts_(std::move(parts)) {}

  // A failed fetch or a refused manifest returns before the store, so an earlier find stays. A
  // check that succeeds but finds nothing newer clears it.
  Result<std::optional<std::string>, std::string> check() override {
    auto manifest = parts_.fetch->fetch(kManifestPath, kManifestCap, kCheckTimeOut);
    if (!manifest) return fail(manifest.error());
    auto found = find(*manifest);
    if (!found) return fail(found.error());
    // The version is copied out first, because the next step moves the release away.
    std::optional<std::string> version;
    if (*found) version = (*found)->version;
    *found_.lock() = std::move(*found);
    return version;
  }

  Status<std::string> download() override {
    // Working on a copy leaves the lock free during the fetch, and a check that runs meanwhile
    // cannot change which signature these bytes are compared with.
    std::optional<Found> found = *found_.lock();
    if (!found) return fail(std::string("no update was found to download"));
    // The earlier download is dropped first, so that after a failed fetch or a mismatch install()
    // has nothing to use.
    downloaded_.lock()->reset();
    auto program = parts_.fetch->fetch(release_path(found->version), kReleaseCap, kDownloadTimeOut);
    if (!program) return fail(program.error());
    if (auto matches = check_bytes(key_, found->signature, *program); !matches) return matches;
    *downloaded_.lock() = Downloaded{found->version, std::move(*program)};
    return ok_unit;
  }

  std::string install(InstallMode mode) override {
    // The guard must live to the end of the function, because release refers to the value it
    // protects.
    auto downloaded = downloaded_.lock();
    if (!*downloaded) return "no update was downloaded";
    const Downloaded& release = **downloaded;
    if (auto placed = installation_.install(release.version, release.program); !placed)
      return fmt::format("the new version could not be put in place: {}", placed.error());
    // SystemLauncher ends the process in this call, so with it the code below runs only for the
    // other modes.
    if (mode == InstallMode::Passive) parts_.launcher->quit_for_installer();

    const std::vector<std::string> arguments =
        mode == InstallMode::WithRestart ? parts_.arguments : std::vector<std::string>{kAutostart};
    // With SystemLauncher, control comes back only when the start failed. The new version is by
    // then already in place, so that step is undone; if undoing fails too, this is only logged and
    // the caller still gets the reason for the failed start.
    const std::string failure = parts_.launcher->restart(installation_.launcher(), arguments);
    if (auto back = installation_.put_back(); !back)
      log::warn(kLogTarget, "the running version could not be made current again: {}", back.error());
    return fmt::format("the new version could not be started: {}", failure);
  }

 private:
  // The newer release the manifest offers for this platform, trusted for
  // what it says it is; none when there is none.
  Result<std::optional<Found>, std::string> find(const Bytes& bytes) const {
    auto manifest = parse_manifest(bytes);
    if (!manifest) return fail(manifest.error());
    // The length is checked before the version is parsed or quoted, so the messages below cannot
    // carry an endless text.
    if (manifest->version.size() > kLongestVersion)
      return fail(fmt::format("the update's version is longer than {} characters", kLongestVersion));
    auto version = parse_version(manifest->version);
    if (!version)
      return fail(fmt::format("the update's version \"{}\" is not a semantic version", manifest->version));
    // These cases count as no update, not as errors. With 2.4.0 running, an offer of 2.4.0 or
    // 2.3.9 stops here and 2.4.1 goes on.
    if (compare(*version, running_) <= 0 || !manifest->signature) return std::optional<Found>();
    // A version that was rolled back would only fail again; a newer one may not.
    if (auto given_up = installation_.given_up()) {
      // If 2.5.0 was given up, 2.5.0 is passed over and 2.5.1 is still offered. A recorded version
      // that does not parse holds nothing back.
      if (auto failed = parse_version(*given_up); failed && compare(*version, *failed) <= 0)
        return std::optional<Found>();
    }
    auto signature = parse_signature(*manifest->signature);
    if (!signature) return refused(manifest->version, signature.error());
    // The expected comment is built from the manifest's own version, which ties the signature to
    // that version and platform and not merely to the key.
    if (auto trusted = check_comment(key_, *signature, trusted_comment(manifest->version)); !trusted)
      return refused(manifest->version, trusted.error());
    return std::optional<Found>(Found{manifest->version, std::move(*signature)});
  }

  // A release whose signature does not vouch for it may be forged: that is
  // worth a warning of its own, unlike a downloads base that cannot be reached.
  static Result<std::optional<Found>, std::string> refused(std::string_view version, std::string why) {
    log::warn(kLogTarget, "Tessary {} on the downloads base was refused: {}", version, why);
    return fail(std::move(why));
  }

  const PublicKey key_;
  const Version running_;
  Installation installation_;
  const UpdaterParts parts_;
  NamedLock<std::optional<Found>> found_{"the update found"};
  NamedLock<std::optional<Downloaded>> downloaded_{"the update downloaded"};
};

}  // namespace

// The base is joined as it stands, so it must bring its own closing separator; only the path is
// percent-encoded.
std::string object_url(std::string_view base, std::string_view path) {
  return fmt::format("{}{}?alt=media", base, percent_encode(path));
}

// Version 2.4.1 gives downloads/desktop/2.4.1/tessary-2.4.1- followed by the platform.
std::string release_path(std::string_view version) {
  return fmt::format("downloads/desktop/{0}/tessary-{0}-{1}", version, kPlatform);
}

std::string trusted_comment(std::string_view version) {
  return fmt::format("tessary-desktop {} {}", version, kPlatform);
}

// Descriptors are marked and not closed, so that after a failed exec this process still has them.
// 0, 1 and 2 pass to the new program.
void close_on_exec_from_3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: every open descriptor, one by one.
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return;
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, the standard streams, and the descriptor this
    // listing itself uses.
    if (*end != '\0' || end == entry->d_name || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(listing);
}

// Either callback may be empty; its step is then left out.
SystemLauncher::SystemLauncher(std::function<void()> clean_up, std::function<void()> go_on)
    : clean_up_(std::move(clean_up)), go_on_(std::move(go_on)) {}

std::string SystemLauncher::restart(const fs::path& program, std::span<const std::string> arguments) {
  // A program that cannot be started is found out before the application
  // cleans up, so a failure leaves it as it was.
  if (::access(program.c_str(), X_OK) != 0) return IoError::from_errno(errno, program.string()).message;
  if (clean_up_) clean_up_();
  // As at Quit: a write cut off by the exec would leave its temporary file.
  disk::close_writes(disk::kExitWriteWait);
  // A successful exec discards this process's memory, and with it whatever is still buffered.
  log::flush();
  std::fflush(nullptr);
  close_on_exec_from_3();

  std::string path = program.string();
  // argv needs writable strings, so the arguments are copied. path and texts must stay unchanged
  // until execv, as argv points into them; one argument makes three entries: the path, the
  // argument and the closing null.
  std::vector<std::string> texts(arguments.begin(), arguments.end());
  std::vector<char*> argv{path.data()};
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // The calling thread's signal mask would pass to the new program, whose
  // launcher must get the signals it waits for and passes on.
  sigset_t none;
  sigset_t kept;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &kept);
  ::execv(path.c_str(), argv.data());
  // Reached only when execv failed. errno is read at once, before the calls that restore the
  // signal mask and reopen the writes can change it.
  std::string failure = IoError::from_errno(errno, path).message;
  ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  disk::reopen_writes();
  // Runs last, once this process can write again.
  if (go_on_) go_on_();
  return failure;
}

// The name is given back before the exec so that the new program can hold it, and asked for again
// if the exec fails. Either failure is only logged. The callbacks copy the name because they
// outlive this call.
std::shared_ptr<UpdateLauncher> single_instance_launcher(std::string name) {
  return std::make_shared<SystemLauncher>(
      [name] {
        if (!session_bus::release_name(name))
          log::warn(kLogTarget, "the single-instance name {} could not be given back before the restart",
                    name);
      },
      [name] {
        if (!session_bus::take_name(name))
          log::warn(kLogTarget,
                    "the single-instance name {} could not be taken back after the failed restart", name);
      });
}

void SystemLauncher::quit_for_installer() {
  if (clean_up_) clean_up_();
  // Quit's own end is not reached from here: the writes under way end first.
  disk::close_writes(disk::kExitWriteWait);
  // std::_Exit runs no destructors or exit handlers and leaves stdio buffers unwritten on Linux,
  // so both flushes must come before it.
  log::flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

std::string no_updater_key() { return "this build carries no updater key"; }

// Answers success without a version, so a check reports no failure; download() and install() do.
Result<std::optional<std::string>, std::string> NoKeyUpdater::check() { return std::optional<std::string>(); }

Status<std::string> NoKeyUpdater::download() { return fail(no_updater_key()); }

std::string NoKeyUpdater::install(InstallMode) { return no_updater_key(); }

Result<std::unique_ptr<Updater>, std::string> make_updater(std::string_view public_key, UpdaterParts parts) {
  // Trying the manifest's address now brings out a malformed base at set-up and not at the first
  // check.
  if (auto url = parses_as_url(object_url(parts.downloads_url, kManifestPath)); !url)
    return fail("the update's URL: " + url.error());
  auto key = parse_public_key(public_key);
  if (!key) return fail(key.error());
  auto running = parse_version(parts.running_version);
  if (!running)
    return fail(fmt::format("the running version \"{}\" is not a semantic version", parts.running_version));
  auto installation = Installation::locate(parts.data_home, parts.own_program);
  if (!installation) return fail(installation.error());
  return std::unique_ptr<Updater>(std::make_unique<PlatformUpdater>(
      *key, std::move(*running), std::move(*installation), std::move(parts)));
}

// The caller gets an updater in every case, so a bad key, version or installation costs the
// program its updates but not its start.
std::shared_ptr<Updater> set_up_updater(const std::optional<std::string>& public_key, UpdaterParts parts) {
  if (!public_key) {
    log::warn(kSetUpLogTarget, "this build carries no updater key, so Tessary never updates itself");
    return std::make_shared<NoKeyUpdater>();
  }
  auto updater = make_updater(*public_key, std::move(parts));
  if (!updater) {
    log::warn(kSetUpLogTarget, "Tessary cannot update itself: {}", updater.error());
    return std::make_shared<NoKeyUpdater>();
  }
  return std::move(*updater);
}

void settle_after_start(const fs::path& data_home, const fs::path& own_program,
                        std::string_view running_version) {
  auto installation = Installation::locate(data_home, own_program);
  // An installation that cannot be located is passed over without a report.
  if (installation) installation->settle(running_version);
}

}  // namespace tessary::platform::updater
