// A stand-in of the installed program that finishes its start: it becomes
// the single instance (or hands over to the one running and ends with 0),
// holds a log, a listener and a file as the program does, sets up its
// updater, tidies the installation once started and, when the scenario asks
// for it, looks for an update, downloads it and installs it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "platform/app_paths.h"
#include "platform/log.h"
#include "platform/updater.h"
#include "updater_stand_in.h"

namespace updater = tessary::platform::updater;
namespace stand_in = tessary::test::stand_in;
namespace file_log = tessary::platform::log;

namespace {

// A listener opened the way a library may open one: without close-on-exec.
void listen_on_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0)
    stand_in::journal(stand_in::own_version() + " has no listener");
}

std::optional<updater::InstallMode> take_trigger() {
  const auto trigger = stand_in::scenario() / "trigger";
  std::ifstream in(trigger);
  std::string mode;
  if (!in || !(in >> mode)) return std::nullopt;
  std::filesystem::remove(trigger);
  if (mode == "with-restart") return updater::InstallMode::WithRestart;
  if (mode == "silent") return updater::InstallMode::Silent;
  return updater::InstallMode::Passive;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fds = stand_in::open_descriptors();
  const std::string version = stand_in::own_version();
  stand_in::journal_start(argc, argv, fds);

  const std::filesystem::path data_home = tessary::platform::data_home().value();
  const auto data_folder = tessary::platform::data_folder().value();
  (void)tessary::platform::ensure_private_folder(data_folder);
  (void)file_log::start(file_log::log_plugin(data_folder, file_log::kLargestFile));
  const std::string name(tessary::platform::kIdentifier);
  if (!stand_in::become_primary(name)) {
    stand_in::journal(version + " handed over");
    std::_Exit(0);
  }
  stand_in::journal(version + " primary");
  listen_on_loopback();
  (void)!::open(argv[0], O_RDONLY);  // a file, also without close-on-exec

  std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* key = std::getenv("STAND_IN_KEY");
  auto launcher = updater::single_instance_launcher(name);
  std::shared_ptr<updater::Updater> update = updater::set_up_updater(
      key != nullptr ? std::optional<std::string>(key) : std::nullopt,
      {"http://127.0.0.1:1/v0/b/tessary-test/o/", version, data_home, stand_in::own_program(), arguments,
       std::make_shared<stand_in::FolderFetch>(), launcher});
  // A start that the scenario holds up, as a slow one would be, until a signal ends it.
  if (std::filesystem::exists(stand_in::scenario() / ("hold-" + version))) {
    stand_in::journal(version + " holds");
    while (true) ::pause();
  }
  // Set-up has finished.
  updater::settle_after_start(data_home, stand_in::own_program(), version);

  if (auto mode = take_trigger()) {
    auto found = update->check();
    if (!found || !*found) {
      stand_in::journal(version + " found nothing: " + (found ? "none" : found.error()));
      std::_Exit(3);
    }
    if (auto downloaded = update->download(); !downloaded) {
      stand_in::journal(version + " could not download: " + downloaded.error());
      std::_Exit(3);
    }
    stand_in::journal(version + " installs " + **found);
    stand_in::journal(version + " install failed: " + update->install(*mode));
    stand_in::journal(version + (stand_in::holds_name(name) ? " keeps the name" : " lost the name"));
    std::_Exit(3);
  }
  stand_in::journal(version + " done");
  file_log::flush();
  std::_Exit(0);
}
