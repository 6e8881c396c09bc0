#include "lib/setup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "auth/commands.h"
#include "context/assets.h"
#include "dispatch/shell_log.h"
#include "dispatch/switches.h"
#include "lib/entry.h"
#include "lib/services.h"
#include "lib/sync_now.h"
#include "platform/app_paths.h"
#include "platform/autostart.h"
#include "platform/configuration.h"
#include "platform/disk.h"
#include "platform/log.h"
#include "settings/commands.h"
#include "settings/settings.h"
#include "settings/start_with_windows.h"

namespace tessary::lib {

namespace fs = std::filesystem;

namespace {

// The data folder, then the file log, so every later step's lines reach
// "app.log". Each is fatal: nothing can be kept without them.
Result<fs::path, std::string> start_file_log(Host& host, const context::Context& context) {
  IoResult<fs::path> folder = host.data_folder();
  if (!folder) return fail(folder.error().message);
  if (IoStatus made = platform::ensure_private_folder(*folder); !made) return fail(made.error().message);
  if (IoStatus started = host.start_log(*folder); !started) return fail(started.error().message);
  log::info("tessary_lib", "Tessary {} started", context.version);
  return *folder;
}

// The autostart entry follows the setting at every start. Without the
// program's own path nothing could be started, so that is fatal; the entry's
// own failures are warnings.
Status<std::string> start_with_session(Host& host, const settings::Settings& settings) {
  IoResult<fs::path> program = host.own_program();
  if (!program) return fail(program.error().message);
  IoResult<fs::path> file = host.autostart_file();
  if (!file) {
    log::warn(settings::kLogTarget, "starting with Windows could not be updated: {}", file.error().message);
    return ok_unit;
  }
  platform::disk::SystemDisk disk;
  platform::autostart::RunEntry entry = platform::autostart::run_entry(disk, *file);
  settings::apply_start_with_windows(settings, entry, *program);
  return ok_unit;
}

// Quit: self-update installs a ready update as the application quits (it
// joins here when it arrives); then the log is flushed and the process ends.
// The background threads are never joined, so nothing is torn down first.
[[noreturn]] void quit() {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

tray::MenuActions tray_actions(const Toolkit& toolkit) {
  return tray::MenuActions{
      .open = [windows = toolkit.windows] { shell::show_main_window(*windows); },
      .sync_now = [] { shell::sync_now(); },
      .quit = [] { quit(); },
  };
}

// The folder search and its thread "rescan", whose handle the game commands
// reach. The addon manager's answer and the uploads' refresh join its
// neighbours when those subsystems run; until then a chosen folder needs the
// player exactly when it is missing, and no data addon is written again.
void start_search(Application& application, Host& host, const fs::path& data_folder) {
  dispatch::app::App& app = application.app;
  const fs::path settings_file = settings::path_in(data_folder);
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  auto state =
      std::make_shared<game::rescan::SearchState>(settings_file, disk, game::rescan::machine_bases());
  auto folder_settings = std::make_shared<services::FolderSettings>(settings_file, disk);
  game::rescan::Neighbours neighbours{
      .emit = [events = &app](std::string_view event) { events->emit(event); },
      .addon = std::make_shared<services::MissingChosenFolders>(folder_settings, disk),
      .set_addon_attention = [tray = app.tray()](bool attention) { tray->set_addon_attention(attention); },
      .inbox = nullptr,
  };
  app.shared().put(host.start_search(std::move(state), std::move(neighbours)));
}

// The sign-in session, registered as "auth"; a kept sign-in is resumed
// without waiting for it.
Status<std::string> start_sign_in(Application& application, const Toolkit& toolkit, Host& host,
                                  const platform::configuration::Configuration& configuration) {
  auto made = auth::commands::setup(
      application.app, platform::runtime::global(),
      auth::commands::SetupParts{
          .configuration = configuration, .store = host.credential_store(), .opener = toolkit.url_opener});
  if (!made) return fail(std::move(made.error()));
  return ok_unit;
}

}  // namespace

Application::Application(std::vector<std::string> args)
    : Application(std::move(args), create_context(context::assets::built_in())) {}

Application::Application(std::vector<std::string> args, context::Context context)
    : args(std::move(args)), context(std::move(context)) {}

IoResult<fs::path> SystemHost::data_folder() { return platform::data_folder(); }

IoStatus SystemHost::start_log(const fs::path& data_folder) {
  return log::start(log::log_plugin(data_folder, log::kLargestFile));
}

IoResult<fs::path> SystemHost::own_program() { return platform::autostart::own_program(); }

IoResult<fs::path> SystemHost::autostart_file() { return platform::autostart::autostart_file(); }

bool SystemHost::watch_network(platform::network::Wakers wakers) {
  return platform::network::watch(std::move(wakers));
}

std::shared_ptr<game::rescan::SearchHandle> SystemHost::start_search(
    std::shared_ptr<game::rescan::SearchState> state, game::rescan::Neighbours neighbours) {
  return game::rescan::start_thread(std::move(state), std::move(neighbours));
}

std::shared_ptr<auth::session::CredentialStore> SystemHost::credential_store() {
  return std::make_shared<platform::secret_store::SecretStore>();
}

dispatch::commands::Registry application_commands(const Toolkit& toolkit) {
  dispatch::commands::Registry commands;
  auth::commands::add_commands(commands);
  game::commands::add_commands(commands, {.dialog = toolkit.folder_dialog});
  settings::add_commands(commands);
  return commands;
}

void prepare(Application& application, const Toolkit& toolkit) {
  application.dispatcher =
      std::make_unique<dispatch::commands::Dispatcher>(application_commands(toolkit), application.app);
  application.app.set_windows(toolkit.windows);
}

Status<std::string> setup(Application& application, const Toolkit& toolkit, Host& host) {
  Result<fs::path, std::string> data_folder = start_file_log(host, application.context);
  if (!data_folder) return fail(std::move(data_folder.error()));

  platform::disk::SystemDisk disk;
  const settings::Settings settings = settings::load(disk, settings::path_in(*data_folder));
  if (auto started = start_with_session(host, settings); !started) return started;

  const platform::configuration::Configuration configuration = platform::configuration::built_in();

  if (auto built = toolkit.tray->create(application.app.tray(), tray_actions(toolkit)); !built) return built;

  if (auto made = start_sign_in(application, toolkit, host, configuration); !made) return made;

  // The shared objects (UpdateState, AddonHandle, Auth, ChatLogWatch,
  // SyncHandle, SearchHandle) are registered here, in this order, as their
  // subsystems arrive.

  // The uploads' and the sim requests' wake-ups join the watch when those
  // subsystems arrive; until then it wakes nothing.
  host.watch_network(platform::network::Wakers{});

  start_search(application, host, *data_folder);

  if (!started_with_autostart(application.args)) shell::show_main_window(*toolkit.windows);
  return ok_unit;
}

void open_followed_link(const std::string& url) {
  Status<std::string> opened = shell::open_in_browser(url);
  if (!opened) shell::log_warning(opened.error());
}

}  // namespace tessary::lib
