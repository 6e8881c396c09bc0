#include "shell/application.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/assets.h"
#include "app/context.h"
#include "lib.h"
#include "lib/app.h"
#include "lib/commands.h"
#include "platform/app_paths.h"
#include "platform/configuration.h"
#include "platform/fatal.h"
#include "platform/log.h"
#include "shell.h"
#include "shell/page_bridge.h"
#include "shell/window.h"
#include "shell_log.h"

namespace tessary::shell::application {

namespace {

// Lives while the event loop runs, which is as long as the process does.
struct Application {
  std::vector<std::string> args;
  app::context::Context context;
  lib::app::App app;
  std::unique_ptr<lib::commands::Dispatcher> dispatcher;
};

// The application's commands: each subsystem adds the ones whose bodies it
// owns here, as it arrives.
lib::commands::Registry application_commands() { return lib::commands::Registry(); }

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

// The data folder, then the file log, so every later step's lines reach
// "app.log". Each is fatal: nothing can be kept without them.
void start_file_log(const app::context::Context& context) {
  auto folder = platform::data_folder();
  if (!folder) platform::fatal("Tessary could not start: " + folder.error().message);
  if (auto made = platform::ensure_private_folder(*folder); !made)
    platform::fatal("Tessary could not start: " + made.error().message);
  if (auto started = log::start(log::log_plugin(*folder, log::kLargestFile)); !started)
    platform::fatal("Tessary could not start: " + started.error().message);
  log::info("tessary_lib", "Tessary {} started", context.version);
}

// Set-up: runs once, on the event-loop thread, after the window exists.
void setup(GtkApplication* gtk, const Application& app) {
  // The rest of the set-up sequence (settings, threads, tray, ...) joins here
  // as its subsystems arrive; the order below is the start-up order.
  start_file_log(app.context);
  (void)platform::configuration::built_in();
  window::GtkAppHandle handle(gtk);
  if (!started_with_autostart(app.args)) show_main_window(handle);
}

// The page can call as soon as it runs, so the dispatcher and the window
// handle are in place before the window and its page are made.
void on_startup(GApplication* application, gpointer data) {
  auto* app = static_cast<Application*>(data);
  GtkApplication* gtk = GTK_APPLICATION(application);
  app->dispatcher = std::make_unique<lib::commands::Dispatcher>(application_commands(), app->app);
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
  Application app{std::move(args), create_context(app::assets::built_in()), {}, nullptr};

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
