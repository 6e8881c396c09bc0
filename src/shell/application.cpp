#include "shell/application.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/setup.h"
#include "platform/app_paths.h"
#include "platform/fatal.h"
#include "shell/folder_dialog.h"
#include "shell/main_loop.h"
#include "shell/page_bridge.h"
#include "shell/url_opener.h"
#include "shell/web_view.h"
#include "shell/window.h"
#include "tray/indicator.h"

namespace tessary::shell::application {

namespace {

// The first instance's start, before anything of GTK is touched: without a
// display the application cannot be built, which is fatal with our message
// rather than the toolkit's own exit.
void start_checking_display(GApplication* application) {
  if (!gtk_init_check(nullptr, nullptr))
    platform::fatal("Tessary could not start: the display cannot be opened");
  g_signal_chain_from_overridden_handler(application);
}

// The page can call as soon as it runs, so the dispatcher and the window
// handle are in place before the window and its page are made.
void on_startup(GApplication* application, gpointer data) {
  auto* app = static_cast<lib::Application*>(data);
  GtkApplication* gtk = GTK_APPLICATION(application);
  lib::SystemHost host;
  // Registered as the first start, which without a session bus every start
  // is: the lock in the data folder tells. Nothing has been made yet.
  if (!lib::claim_single_instance(host)) std::_Exit(0);
  const lib::Toolkit toolkit{
      .windows = std::make_shared<window::GtkAppHandle>(gtk),
      .folder_dialog = std::make_shared<folder_dialog::GtkFolderDialog>(gtk),
      .tray = std::make_shared<tray::indicator::IndicatorToolkit>(),
      .url_opener = std::make_shared<url_opener::GtkUrlOpener>(),
  };
  lib::prepare(*app, toolkit);
  window::create_main_window(
      gtk, app->context, &lib::open_followed_link,
      [app](WebKitWebView* view) {
        page_bridge::attach(view, {*app->dispatcher, app->app.events(), app->context.version});
      },
      [tray = app->app.tray()] { return tray->host_runs(); });
  if (auto done = lib::setup(*app, toolkit, host); !done)
    platform::fatal("Tessary could not start: " + done.error());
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
  web_view::set_up_process();
  // Set-up's threads may ask about the window before the loop runs; their
  // questions must wait for this thread.
  main_loop::adopt_this_thread();
  lib::Application app(std::move(args));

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
