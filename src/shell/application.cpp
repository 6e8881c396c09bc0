#include "shell/application.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "context/assets.h"
#include "context/context.h"
#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "dispatch/shell_log.h"
#include "dispatch/switches.h"
#include "dispatch/tray.h"
#include "dispatch/window.h"
#include "game/commands.h"
#include "game/rescan.h"
#include "lib/entry.h"
#include "lib/services.h"
#include "platform/app_paths.h"
#include "platform/autostart.h"
#include "platform/configuration.h"
#include "platform/disk.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "platform/network.h"
#include "settings/settings.h"
#include "settings/start_with_windows.h"
#include "shell/folder_dialog.h"
#include "shell/page_bridge.h"
#include "shell/window.h"
#include "tray/indicator.h"

namespace tessary::shell::application {

namespace {

// Lives while the event loop runs, which is as long as the process does.
struct Application {
  std::vector<std::string> args;
  context::Context context;
  std::shared_ptr<tray::Tray> tray = std::make_shared<tray::Tray>();
  dispatch::app::App app;
  std::unique_ptr<dispatch::commands::Dispatcher> dispatcher;
};

// The application's commands: each subsystem adds the ones whose bodies it
// owns here, as it arrives.
dispatch::commands::Registry application_commands(GtkApplication* gtk) {
  dispatch::commands::Registry commands;
  game::commands::add_commands(commands, {.dialog = std::make_shared<folder_dialog::GtkFolderDialog>(gtk)});
  commands.add("settings_start_with_windows", []() -> Result<bool, std::string> {
    auto places = settings::start_with_windows_places();
    if (!places) return fail(places.error());
    platform::disk::SystemDisk disk;
    return settings::settings_start_with_windows(disk, places->settings_file);
  });
  commands.add("settings_choose_start_with_windows", [](bool on) -> Status<std::string> {
    auto places = settings::start_with_windows_places();
    if (!places) return fail(places.error());
    platform::disk::SystemDisk disk;
    return settings::settings_choose_start_with_windows(disk, places->settings_file, places->autostart_file,
                                                        places->program, on);
  });
  return commands;
}

void open_url(const std::string& url) {
  Status<std::string> opened = open_in_browser(url);
  if (!opened) log_warning(opened.error());
}

// The first instance's start, before anything of GTK is touched: without a
// display the application cannot be built, which is fatal with our message
// rather than the toolkit's own exit.
void start_checking_display(GApplication* application) {
  if (!gtk_init_check(nullptr, nullptr))
    platform::fatal("Tessary could not start: the display cannot be opened");
  g_signal_chain_from_overridden_handler(application);
}

[[noreturn]] void cannot_start(const std::string& cause) {
  platform::fatal("Tessary could not start: " + cause);
}

// The data folder, then the file log, so every later step's lines reach
// "app.log". Each is fatal: nothing can be kept without them.
std::filesystem::path start_file_log(const context::Context& context) {
  auto folder = platform::data_folder();
  if (!folder) cannot_start(folder.error().message);
  if (auto made = platform::ensure_private_folder(*folder); !made) cannot_start(made.error().message);
  if (auto started = log::start(log::log_plugin(*folder, log::kLargestFile)); !started)
    cannot_start(started.error().message);
  log::info("tessary_lib", "Tessary {} started", context.version);
  return *folder;
}

// The autostart entry follows the setting at every start. Without the
// program's own path nothing could be started, so that is fatal; the entry's
// own failures are warnings.
void start_with_session(const settings::Settings& settings) {
  IoResult<std::filesystem::path> program = platform::autostart::own_program();
  if (!program) cannot_start(program.error().message);
  IoResult<std::filesystem::path> file = platform::autostart::autostart_file();
  if (!file) {
    log::warn(settings::kLogTarget, "starting with Windows could not be updated: {}", file.error().message);
    return;
  }
  platform::disk::SystemDisk disk;
  platform::autostart::RunEntry entry = platform::autostart::run_entry(disk, *file);
  settings::apply_start_with_windows(settings, entry, *program);
}

// The tray's icon files go to the private cache folder.
std::filesystem::path icon_folder() {
  auto folder = platform::cache_folder();
  if (folder)
    if (auto made = platform::ensure_private_folder(*folder); made) return *folder;
  return {};
}

// Quit: self-update installs a ready update as the application quits (it
// joins here when it arrives); then the log is flushed and the process ends.
// The background threads are never joined, so nothing is torn down first.
[[noreturn]] void quit() {
  log::flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

// The folder search and its thread "rescan", whose handle the game commands
// reach. The addon manager's answer and the uploads' refresh join its
// neighbours when those subsystems run; until then a chosen folder needs the
// player exactly when it is missing, and no data addon is written again.
void start_search(Application& app, const std::filesystem::path& data_folder) {
  const std::filesystem::path settings_file = settings::path_in(data_folder);
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  auto state =
      std::make_shared<game::rescan::SearchState>(settings_file, disk, game::rescan::machine_bases());
  auto folder_settings = std::make_shared<lib::services::FolderSettings>(settings_file, disk);
  game::rescan::Neighbours neighbours{
      .emit = [events = &app.app](std::string_view event) { events->emit(event); },
      .addon = std::make_shared<lib::services::MissingChosenFolders>(folder_settings, disk),
      .set_addon_attention = [tray = app.tray](bool attention) { tray->set_addon_attention(attention); },
      .inbox = nullptr,
  };
  app.app.shared().put(game::rescan::start_thread(std::move(state), std::move(neighbours)));
}

// Set-up: runs once, on the event-loop thread, after the window exists. The
// order is the start-up order; the other subsystems' steps join it as they
// arrive.
void setup(GtkApplication* gtk, Application& app) {
  const std::filesystem::path data_folder = start_file_log(app.context);

  platform::disk::SystemDisk disk;
  const settings::Settings settings = settings::load(disk, settings::path_in(data_folder));
  start_with_session(settings);

  (void)platform::configuration::built_in();

  tray::MenuActions actions{
      .open =
          [gtk] {
            window::GtkAppHandle handle(gtk);
            show_main_window(handle);
          },
      .sync_now = [] { sync_now(); },
      .quit = [] { quit(); },
  };
  auto built = tray::indicator::create(app.tray, std::move(actions), icon_folder());
  if (!built) cannot_start(built.error());

  // The shared objects (UpdateState, AddonHandle, Auth, ChatLogWatch,
  // SyncHandle, SearchHandle) are registered here, in this order, as their
  // subsystems arrive; the tray is handed to them directly.

  // The uploads' and the sim requests' wake-ups join the watch when those
  // subsystems arrive; until then it wakes nothing.
  platform::network::watch(platform::network::Wakers{});

  start_search(app, data_folder);

  window::GtkAppHandle handle(gtk);
  if (!started_with_autostart(app.args)) show_main_window(handle);
}

// The page can call as soon as it runs, so the dispatcher and the window
// handle are in place before the window and its page are made.
void on_startup(GApplication* application, gpointer data) {
  auto* app = static_cast<Application*>(data);
  GtkApplication* gtk = GTK_APPLICATION(application);
  app->dispatcher = std::make_unique<dispatch::commands::Dispatcher>(application_commands(gtk), app->app);
  app->app.set_windows(std::make_shared<window::GtkAppHandle>(gtk));
  window::create_main_window(gtk, app->context, &open_url, [app](WebKitWebView* view) {
    page_bridge::attach(view, {*app->dispatcher, app->app.events(), app->context.version});
  });
  setup(gtk, *app);
}

// A later start of the program: its whole argument list arrives here, in the
// running instance.
void on_second_instance(GtkApplication* application, std::vector<std::string> args) {
  window::GtkAppHandle handle(application);
  show_unless_autostart(handle, std::move(args));
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer) {
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  on_second_instance(GTK_APPLICATION(application), std::move(args));
  return 0;
}

}  // namespace

int run(std::vector<std::string> args) {
  Application app{std::move(args),
                  create_context(context::assets::built_in()),
                  std::make_shared<tray::Tray>(),
                  {},
                  nullptr};

  std::string id(platform::kIdentifier);
  GtkApplication* gtk = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_override_class_handler("startup", GTK_TYPE_APPLICATION, G_CALLBACK(start_checking_display));
  g_signal_connect(gtk, "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(gtk, "command-line", G_CALLBACK(on_command_line), &app);

  // Registering finds a running instance on the session bus; as the first
  // one, it starts the application (the window and set-up) right here.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk), nullptr, &error))
    platform::fatal(std::string("Tessary could not start: ") +
                    (error != nullptr ? error->message : "unknown"));

  // GLib would read options of its own among the arguments ("--gapplication-
  // service" turns a start into a bus service); behind "--" it passes them all
  // on untouched, and drops the "--".
  std::string program = app.args.empty() ? std::string("tessary") : app.args.front();
  std::string end_of_options = "--";
  std::vector<char*> argv{program.data(), end_of_options.data()};
  for (std::size_t i = 1; i < app.args.size(); ++i) argv.push_back(app.args[i].data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gtk), static_cast<int>(argv.size() - 1), argv.data());
  g_object_unref(gtk);
  return status;
}

}  // namespace tessary::shell::application
