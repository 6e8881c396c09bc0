#include "lib/setup.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "addon/commands.h"
#include "addon/extract.h"
#include "addon/fetch.h"
#include "addon/folders.h"
#include "addon/install.h"
#include "addon/thread.h"
#include "auth/commands.h"
#include "auth/frame.h"
#include "context/assets.h"
#include "dispatch/shell_log.h"
#include "dispatch/switches.h"
#include "lib/entry.h"
#include "lib/services.h"
#include "lib/sync_now.h"
#include "platform/app_paths.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/configuration.h"
#include "platform/disk.h"
#include "platform/fatal.h"
#include "platform/instance_lock.h"
#include "platform/leftovers.h"
#include "platform/log.h"
#include "platform/notifier.h"
#include "platform/processes.h"
#include "platform/updater_fetch.h"
#include "platform/updater_installation.h"
#include "platform/wine.h"
#include "platform/writes_under_way.h"
#include "settings/commands.h"
#include "settings/settings.h"
#include "settings/start_with_windows.h"
#include "sync/chat/chatlog.h"
#include "sync/chat/chatlog_watch.h"
#include "sync/chat/commands.h"
#include "sync/inbox/port.h"
#include "sync/inbox/writer.h"
#include "sync/upload/claim_commands.h"
#include "sync/upload/handle.h"
#include "sync/upload/state.h"
#include "sync/upload/thread.h"
#include "update/commands.h"
#include "update/state.h"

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

// Where this copy runs from: the data home an installation would lie in, and
// the program's own path.
struct OwnCopy {
  fs::path data_home;
  fs::path program;
};

Result<OwnCopy, std::string> own_copy(Host& host) {
  IoResult<fs::path> program = host.own_program();
  if (!program) return fail(program.error().message);
  IoResult<fs::path> data_home = host.data_home();
  if (!data_home) return fail(data_home.error().message);
  return OwnCopy{std::move(*data_home), std::move(*program)};
}

// Once set-up has finished: an installed copy that got this far has started
// well, so its installation is tidied.
void settle_installation(const Application& application, Host& host) {
  if (auto copy = own_copy(host); copy)
    platform::updater::settle_after_start(copy->data_home, copy->program, application.context.version);
}

// The autostart entry follows the setting at every start. Without the
// program's own path nothing could be started, so that is fatal; the entry's
// own failures are warnings. The path is resolved here, once, and handed to
// the switch's command: an upgrade may replace the running program's file
// later, and its link in /proc then names a deleted file. An installed copy
// starts through its launcher, which outlives every version it starts.
Status<std::string> start_with_session(Host& host, dispatch::app::App& app,
                                       const settings::Settings& settings) {
  IoResult<fs::path> own = host.own_program();
  if (!own) return fail(own.error().message);
  IoResult<fs::path> home = host.data_home();
  const fs::path program = home ? platform::updater::program_to_start(*home, *own) : *own;
  app.set_program_to_start(program);
  // An entry written by a build would start the checkout at every log-in,
  // long after the player moved on to an installed copy.
  if (platform::updater::runs_from_build_folder(*own)) {
    app.set_from_build_folder(true);
    log::info(settings::kLogTarget,
              "this copy runs from its build folder, so it does not start when you log in");
    return ok_unit;
  }
  IoResult<fs::path> file = host.autostart_file();
  if (!file) {
    log::warn(settings::kLogTarget, "starting with Windows could not be updated: {}", file.error().message);
    return ok_unit;
  }
  platform::disk::SystemDisk disk;
  platform::disk::sweep_leftovers(disk, file->parent_path(), platform::disk::Depth::folder,
                                  {file->filename().string()});
  platform::autostart::RunEntry entry = platform::autostart::run_entry(disk, *file);
  settings::apply_start_with_windows(settings, entry, program);
  return ok_unit;
}

// The updater (step 9): the build's key and this copy's installation decide
// whether it can update itself; when it cannot, the keyless one serves after
// a warning. Held for the update's state.
std::shared_ptr<platform::updater::Updater> choose_updater(
    const Application& application, Host& host, const platform::configuration::Configuration& configuration) {
  namespace updater = platform::updater;
  auto copy = own_copy(host);
  if (!copy) {
    log::warn(updater::kSetUpLogTarget, "Tessary cannot update itself: {}", copy.error());
    return std::make_shared<updater::NoKeyUpdater>();
  }
  auto launcher = updater::single_instance_launcher(std::string(platform::kIdentifier));
  std::vector<std::string> arguments;
  if (!application.args.empty()) arguments.assign(application.args.begin() + 1, application.args.end());
  return updater::set_up_updater(configuration.updater_public_key,
                                 {.downloads_url = configuration.downloads_url,
                                  .running_version = application.context.version,
                                  .data_home = copy->data_home,
                                  .own_program = copy->program,
                                  .arguments = std::move(arguments),
                                  .fetch = updater::downloads_fetch(configuration.downloads_url),
                                  .launcher = std::move(launcher)});
}

// Self-update's state over the chosen updater (step 10), registered for its
// commands, Sync now and Quit, and its thread "update".
void start_update(Application& application, Host& host, const fs::path& data_folder) {
  dispatch::app::App& app = application.app;
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  auto games = std::make_shared<services::RunningGames>([] { return platform::processes::list(); }, disk);
  auto update = settings::update::new_state({
      .settings_path = settings::path_in(data_folder),
      .data_folder = data_folder,
      .updater = application.updater,
      .host = std::make_shared<services::UpdateHost>(app, std::move(games)),
      .disk = disk,
  });
  app.shared().put(update);
  host.start_update(std::move(update), app);
}

// The addon's downloads (step 11): made once, and a base that makes no URL
// ends the start.
Result<std::unique_ptr<addon::Downloads>, std::string> make_downloads(Host& host) {
  return host.make_downloads(platform::configuration::built_in().downloads_url);
}

// The addon manager over the addon's downloads, and its thread "addon",
// registered before the tray and the folder search can ask for it. An
// install the last run could not finish is finished or undone on that
// thread before its first round.
void start_addon(Application& application, Host& host, const fs::path& data_folder) {
  dispatch::app::App& app = application.app;
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  addon::ToolPlaces tool_places{.systems = [] { return platform::wine::host_systems().list(); }};
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0')
    tool_places.app_data = fs::path(appdata);
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
    tool_places.config_home = fs::path(config);
  else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
    tool_places.config_home = fs::path(home) / ".config";
  auto watcher = addon::new_watcher({
      .data_folder = data_folder,
      .disk = disk,
      .downloads = std::shared_ptr<addon::Downloads>(std::move(application.downloads)),
      .folder_settings = std::make_shared<services::FolderSettings>(settings::path_in(data_folder), disk),
      .process_list = game::ProcessList([] { return platform::processes::list(); }),
      .tool_places = std::move(tool_places),
  });
  app.shared().put(host.start_addon(
      std::move(watcher),
      addon::ThreadSide{
          .set_addon_attention = [tray =
                                      app.tray()](bool attention) { tray->set_addon_attention(attention); },
          .emit = [events = &app](std::string_view event) { events->emit(event); },
          .refresh_inbox = [hook = application.inbox_refresh] { hook->refresh_inbox(); },
      }));
}

// The sim requests' queue, sending as the member the sign-in session names;
// a request that leaves it is noted seen in the chat log's state.
std::shared_ptr<sync::requests::RequestsQueue> make_requests(
    dispatch::app::App& app, std::shared_ptr<sync::chatlog::ChatLogState> chat_log) {
  auto auth = app.shared().get<auth::session::Auth>();
  return std::make_shared<sync::requests::RequestsQueue>(sync::requests::QueueParts{
      .api = auth::make_api_call(platform::runtime::global(), auth),
      .notifier = platform::notifier::desktop_notifier(),
      .done = sync::chatlog::mark_seen_callback(std::move(chat_log)),
  });
}

// Quit: the chat log's places read to, which are written once a minute, are
// written, waiting for that at most kQuitWriteWait (a trim holding the chat
// log's state writes them itself); self-update installs a ready update as
// the application quits, which ends the process when it succeeds; then the
// process ends. The background threads are never joined, so nothing is torn
// down first.
[[noreturn]] void quit(dispatch::app::App& app) {
  if (auto chat_log = app.shared().get<sync::chatlog::ChatLogState>()) {
    const auto now =
        static_cast<std::int64_t>(std::min<std::uint64_t>(sync::requests::system_unix_now(), INT64_MAX));
    if (!sync::chatlog::flush_within(std::move(chat_log), now, kQuitWriteWait))
      log::info("tessary_lib", "Quit did not wait longer for the chat log's places to be written");
  }
  if (auto update = app.shared().get<settings::update::UpdateState>())
    settings::update::install_on_quit(*update);
  end_process();
}

// The temporary files our writer left in the folders it writes into, when a
// write was cut off: the data folder with the backups and the addon's
// staging, and in each chosen Sempral folder the addon's folders, the data
// addon and, of the player's Logs folder, only the chat log's.
void sweep_leftovers(const fs::path& data_folder, const settings::Settings& settings) {
  namespace disk = platform::disk;
  disk::SystemDisk files;
  std::size_t removed = disk::sweep_leftovers(files, data_folder, disk::Depth::tree);
  for (const fs::path& folder : settings.sempral_folders.value_or(std::vector<fs::path>{})) {
    const fs::path addons = sync::inbox::data_addon_path(files, folder).parent_path();
    for (const std::string_view name : {addon::kAddonFolder, addon::kChatLogFolder,
                                        sync::inbox::kDataAddonName, addon::install::kWorkFolderName}) {
      removed +=
          disk::sweep_leftovers(files, platform::wine::join_windows(files, addons, name), disk::Depth::tree);
    }
    const fs::path chat_log = platform::wine::join_windows(files, folder, sync::chatlog::kLogRelative);
    removed += disk::sweep_leftovers(files, chat_log.parent_path(), disk::Depth::folder,
                                     {chat_log.filename().string()});
  }
  if (removed > 0)
    log::info("tessary_lib", "{} temporary files left by an earlier run were deleted", removed);
}

// Where no tray host runs, the tray's Quit cannot be reached: the screens
// offer the same Quit while they are told none runs.
void add_quit_commands(dispatch::commands::Registry& commands) {
  commands.add("shell_tray_host_runs", [](dispatch::app::App& app) { return app.tray()->host_runs(); });
  commands.add("shell_quit", [](dispatch::app::App& app) { quit(app); });
}

tray::MenuActions tray_actions(const Toolkit& toolkit, dispatch::app::App& app) {
  return tray::MenuActions{
      .open = [windows = toolkit.windows] { shell::show_main_window(*windows); },
      .sync_now = [&app] { shell::start_sync_now(app, platform::runtime::global()); },
      .quit = [&app] { quit(app); },
  };
}

// The folder search and its thread "rescan", whose handle the game commands
// reach. Chosen folders that came or went are the addon manager's to judge
// for the tray, and the uploads' to write the data addon into again.
void start_search(Application& application, Host& host, const fs::path& data_folder) {
  dispatch::app::App& app = application.app;
  const fs::path settings_file = settings::path_in(data_folder);
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  auto state =
      std::make_shared<game::rescan::SearchState>(settings_file, disk, game::rescan::machine_bases());
  std::shared_ptr<addon::AddonHandle> addon = app.shared().get<addon::AddonHandle>();
  if (!addon) platform::fatal("tessary_lib::addon::AddonHandle");
  game::rescan::Neighbours neighbours{
      .emit = [events = &app](std::string_view event) { events->emit(event); },
      .addon = std::make_shared<addon::FollowFolders>(addon->shared_watcher()),
      .set_addon_attention = [tray = app.tray()](bool attention) { tray->set_addon_attention(attention); },
      .inbox = application.inbox_refresh,
  };
  app.shared().put(host.start_search(std::move(state), std::move(neighbours)));
}

// The sync engine over the chosen folders, its thread "sync" and the sync
// side's handle, asking the sign-in session for the member; then the chat
// log's state ("chatlog.json"), the sim requests' queue and the chat log's
// watch over the engine, kept for the commands, and their threads "chatlog"
// and "requests". Answers the queue, which the network watch wakes.
// The notifier tells the tray whether any addon data exists, then the screens.
std::shared_ptr<sync::requests::RequestsQueue> start_sync(Application& application, Host& host,
                                                          const fs::path& data_folder) {
  dispatch::app::App& app = application.app;
  auto disk = std::make_shared<platform::disk::SystemDisk>();
  // The loops that look whether the game runs list the player's own programs
  // through one walk, so a Wine game's maps file is read once for all of them.
  const auto own_programs = [walk = application.own_programs] { return walk->list(); };
  auto auth = app.shared().get<auth::session::Auth>();
  auto engine = std::make_shared<sync::SyncEngine>(sync::EngineParts{
      .disk = disk,
      .folders = std::make_shared<services::FolderSettings>(settings::path_in(data_folder), disk),
      .probe = auth::make_sign_in_probe(auth),
      .data_folder = data_folder,
  });
  auto chat_log = std::make_shared<sync::chatlog::ChatLogState>(data_folder / sync::chatlog::kFileName, disk);
  auto queue = make_requests(app, chat_log);
  auto watch = std::make_shared<sync::chatlog_watch::ChatLogWatch>(sync::chatlog_watch::WatchParts{
      .state = chat_log,
      .queue = queue,
      .sync = engine,
      // Asked every 2 s while a member is signed in: the player's own
      // programs, a Wine game's answer remembered.
      .games = std::make_shared<services::RunningGames>(own_programs, disk),
  });
  app.shared().put(watch);
  app.shared().put(chat_log);
  application.uploads = std::make_shared<sync::upload::UploadsState>(sync::upload::UploadsParts{
      .data_folder = data_folder,
      .sync = engine,
      .api = auth::make_api_call(platform::runtime::global(), auth),
      .disk = disk,
      .version = application.context.version,
  });
  // The guild's data inbox, belonging to nobody until the first pass of a member.
  application.uploads->set_inbox(std::make_shared<sync::inbox::InboxPortOver>(
      std::make_shared<sync::inbox::Inbox>(sync::inbox::InboxParts{
          .cache_path = data_folder / sync::inbox::kCacheName,
          .disk = disk,
          // Asked at every pass from 900 s after a fetch while no game runs.
          .probe = std::make_shared<services::GameProbe>(own_programs, disk),
      }),
      engine));
  application.inbox_refresh->set([uploads = application.uploads] { sync::upload::refresh_inbox(*uploads); });
  app.shared().put(std::make_shared<sync::SyncHandle>(engine, application.uploads));
  host.start_sync(engine, [&app, engine] {
    app.tray()->set_no_addon_data(sync::no_addon_data(*engine));
    app.emit("sync-changed");
  });
  host.start_chat_log(watch, [&app](std::string_view event) { app.emit(event); },
                      {.queue = queue, .sign_in = auth::make_sign_in_probe(auth)});
  return queue;
}

// What the uploads thread reaches: the screens' event, self-update's look
// (asked while the service wants a newer program) and the tray.
sync::upload::ThreadSide uploads_side(dispatch::app::App& app) {
  return sync::upload::ThreadSide{
      .emit = [&app](std::string_view event) { app.emit(event); },
      .look_now =
          [&app] {
            if (auto update = app.shared().get<settings::update::UpdateState>())
              settings::update::look_now(*update);
          },
      .set_upload_status = [tray = app.tray()](const tray::TraySummary& summary,
                                               std::uint64_t now) { tray->set_upload_status(summary, now); },
  };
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
  IoStatus started = log::start(log::log_plugin(data_folder, log::kLargestFile));
  // The toolkit's and the libraries' own lines belong in the log too.
  if (started) log::take_glib_lines();
  return started;
}

IoResult<fs::path> SystemHost::own_program() { return platform::autostart::own_program(); }

IoResult<fs::path> SystemHost::autostart_file() { return platform::autostart::autostart_file(); }

IoResult<fs::path> SystemHost::data_home() { return platform::data_home(); }

void SystemHost::start_update(std::shared_ptr<settings::update::UpdateState> state, dispatch::app::App& app) {
  settings::update::start_thread(std::move(state), app);
}

Result<std::unique_ptr<addon::Downloads>, std::string> SystemHost::make_downloads(std::string base) {
  return addon::make_downloads(std::move(base));
}

std::shared_ptr<addon::AddonHandle> SystemHost::start_addon(std::shared_ptr<addon::AddonWatcher> watcher,
                                                            addon::ThreadSide side) {
  return addon::start_thread(
      std::move(watcher), [] { return platform::clock::now(); }, std::move(side));
}

void SystemHost::start_chat_log(std::shared_ptr<sync::chatlog_watch::ChatLogWatch> watch,
                                sync::chatlog_watch::Emit emit, sync::requests::ThreadParts requests) {
  sync::chatlog_watch::start_threads(std::move(watch), std::move(emit), std::move(requests));
}

bool SystemHost::watch_network(platform::network::Wakers wakers) {
  return platform::network::watch(std::move(wakers));
}

void SystemHost::start_sync(std::shared_ptr<sync::SyncEngine> engine, sync::Notifier notifier) {
  sync::start(std::move(engine), std::move(notifier));
}

void SystemHost::start_uploads(std::shared_ptr<sync::upload::UploadsState> state,
                               sync::upload::ThreadSide side) {
  sync::upload::start(std::move(state), std::move(side));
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
  shell::add_sync_now_command(commands);
  sync::add_commands(commands);
  sync::chatlog_watch::add_commands(commands);
  sync::upload::claims::add_commands(commands);
  settings::update::add_commands(commands);
  addon::add_commands(commands);
  add_quit_commands(commands);
  return commands;
}

void prepare(Application& application, const Toolkit& toolkit) {
  application.dispatcher =
      std::make_unique<dispatch::commands::Dispatcher>(application_commands(toolkit), application.app);
  application.app.set_windows(toolkit.windows);
}

bool claim_single_instance(Host& host) {
  namespace instance = platform::instance_lock;
  IoResult<fs::path> folder = host.data_folder();
  IoStatus made = folder ? platform::ensure_private_folder(*folder) : IoStatus(fail(folder.error()));
  // Set-up meets the same failure and ends the start with it.
  if (!made) return true;
  IoResult<instance::Taken> taken = instance::take(*folder);
  if (!taken) {
    std::fprintf(stderr,
                 "tessary: the single-instance lock could not be taken, so a second start may run: %s\n",
                 taken.error().message.c_str());
    return true;
  }
  if (*taken == instance::Taken::Yes) return true;
  if (host.start_log(*folder)) {
    log::warn(
        "tessary_lib",
        "Tessary already runs for this user, and without a session bus this start cannot hand over to it, "
        "so it ends");
    log::flush();
  }
  return false;
}

Status<std::string> setup(Application& application, const Toolkit& toolkit, Host& host) {
  Result<fs::path, std::string> data_folder = start_file_log(host, application.context);
  if (!data_folder) return fail(std::move(data_folder.error()));

  platform::disk::SystemDisk disk;
  const settings::Settings settings = settings::load(disk, settings::path_in(*data_folder));
  // Before any thread of ours writes: none of them is left to finish a write.
  sweep_leftovers(*data_folder, settings);
  if (auto started = start_with_session(host, application.app, settings); !started) return started;

  const bool open_after_update = settings::update::take_open_after_update(disk, *data_folder);

  const platform::configuration::Configuration configuration = platform::configuration::built_in();
  application.updater = choose_updater(application, host, configuration);
  start_update(application, host, *data_folder);

  auto downloads = make_downloads(host);
  if (!downloads) return fail(std::move(downloads.error()));
  application.downloads = std::move(*downloads);
  start_addon(application, host, *data_folder);

  application.app.tray()->on_host_change([&app = application.app] { app.emit(tray::kHostChangedEvent); });
  if (auto built = toolkit.tray->create(application.app.tray(), tray_actions(toolkit, application.app));
      !built)
    return built;

  if (auto made = start_sign_in(application, toolkit, host, configuration); !made) return made;

  // The shared objects (AddonHandle, Auth, ChatLogWatch,
  // SyncHandle, SearchHandle) are registered here, in this order, as their
  // subsystems arrive.

  application.requests = start_sync(application, host, *data_folder);

  host.watch_network(platform::network::Wakers{
      .uploads = [uploads = application.uploads] { sync::upload::retry_now(*uploads); },
      .requests = [queue = application.requests] { sync::requests::retry_now(*queue); },
  });
  host.start_uploads(application.uploads, uploads_side(application.app));

  start_search(application, host, *data_folder);

  if (open_after_update || !started_with_autostart(application.args))
    shell::show_main_window(*toolkit.windows);
  settle_installation(application, host);
  return ok_unit;
}

void end_process() {
  // A write cut off here would leave its temporary file behind; the target
  // itself is whole either way.
  platform::disk::close_writes(kQuitWriteWait);
  log::flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

void open_followed_link(const std::string& url) {
  Status<std::string> opened = shell::open_in_browser(url);
  if (!opened) shell::log_warning(opened.error());
}

}  // namespace tessary::lib
