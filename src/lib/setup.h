#pragma once
// Set-up: the one place where the subsystems are made, wired to one another
// and started, in the start-up order. It touches no toolkit: the window, the
// tray's icon and the folder dialog reach it as the small interfaces the
// toolkit's adapters (shell/, tray/) implement, and what it asks of this
// machine goes through Host, so that a test runs it without a display.
//
// The adapter's part, on the event-loop thread:
//   lib::Application app(args);                    // before the event loop
//   lib::prepare(app, toolkit);                    // at start-up, before the window
//   ... the window "main" and its page's bridge ...
//   if (auto done = lib::setup(app, toolkit, host); !done) fatal(...)
//
// Each later subsystem adds its steps to setup() in their place in the order
// and, when a step starts a thread or asks the system, one member to Host.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "addon/downloads.h"
#include "addon/state.h"
#include "addon/thread.h"
#include "auth/session.h"
#include "context/context.h"
#include "core/io_error.h"
#include "core/result.h"
#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "dispatch/tray.h"
#include "dispatch/window.h"
#include "game/commands.h"
#include "game/rescan_thread.h"
#include "lib/services.h"
#include "platform/network.h"
#include "platform/processes.h"
#include "platform/updater.h"
#include "platform/writes_under_way.h"
#include "sync/chat/chatlog_watch.h"
#include "sync/chat/requests.h"
#include "sync/state/engine.h"
#include "sync/upload/state.h"
#include "sync/upload/thread.h"
#include "update/state.h"

namespace tessary::lib {

// The program while its event loop runs, which is as long as the process does.
struct Application {
  // Builds the generated context from the packed screens.
  explicit Application(std::vector<std::string> args);
  Application(std::vector<std::string> args, context::Context context);

  std::vector<std::string> args;
  context::Context context;
  dispatch::app::App app;
  std::unique_ptr<dispatch::commands::Dispatcher> dispatcher;

  // Made by set-up and held here for the subsystems that take them over:
  // the update's state the updater, the addon manager the downloads, the
  // chat log's watch the sim requests' queue.
  std::shared_ptr<platform::updater::Updater> updater;
  std::unique_ptr<addon::Downloads> downloads;
  std::shared_ptr<sync::requests::RequestsQueue> requests;
  // The uploads' state, made with the sync side and started last.
  std::shared_ptr<sync::upload::UploadsState> uploads;
  // The uploads' refresh of the data addon, asked after the game folders
  // changed; the uploads register their part when they run.
  std::shared_ptr<services::InboxRefreshHook> inbox_refresh = std::make_shared<services::InboxRefreshHook>();
  // The player's own programs, for the loops that look every few seconds
  // whether the game runs: one walk, so a Wine game's maps file is read once
  // for all of them.
  std::shared_ptr<platform::processes::ProgramWalk> own_programs =
      std::make_shared<platform::processes::ProgramWalk>();
};

// The toolkit's parts that set-up works through.
struct Toolkit {
  std::shared_ptr<shell::AppHandle> windows;
  std::shared_ptr<game::commands::FolderDialog> folder_dialog;
  std::shared_ptr<tray::TrayToolkit> tray;
  // Opens the sign-in's URL in the browser, from the event loop.
  std::shared_ptr<auth::session::UrlOpener> url_opener{};
};

// What set-up asks of this machine, and the threads it starts.
class Host {
 public:
  virtual ~Host() = default;
  // The data folder's place (not created).
  virtual IoResult<std::filesystem::path> data_folder() = 0;
  // Starts the file log "app.log" in the data folder.
  virtual IoStatus start_log(const std::filesystem::path& data_folder) = 0;
  // The running program's own path, and the autostart entry's file.
  virtual IoResult<std::filesystem::path> own_program() = 0;
  virtual IoResult<std::filesystem::path> autostart_file() = 0;
  // Where a per-user installation of the program would lie ($XDG_DATA_HOME).
  virtual IoResult<std::filesystem::path> data_home() = 0;
  // The addon's downloads from the base, on an HTTP client (and thread) of
  // their own; fails when the base makes no URL.
  virtual Result<std::unique_ptr<addon::Downloads>, std::string> make_downloads(std::string base) = 0;
  // Starts the thread "addon" over the watcher and answers its handle.
  virtual std::shared_ptr<addon::AddonHandle> start_addon(std::shared_ptr<addon::AddonWatcher> watcher,
                                                          addon::ThreadSide side) = 0;
  // Starts the thread "update" over self-update's state.
  virtual void start_update(std::shared_ptr<settings::update::UpdateState> state,
                            dispatch::app::App& app) = 0;
  // Starts the threads "chatlog" over the watch, then "requests".
  virtual void start_chat_log(std::shared_ptr<sync::chatlog_watch::ChatLogWatch> watch,
                              sync::chatlog_watch::Emit emit, sync::requests::ThreadParts requests) = 0;
  // Follows the network's changes; false, after its own warning, when it cannot.
  virtual bool watch_network(platform::network::Wakers wakers) = 0;
  // Starts the thread "sync" over the engine.
  virtual void start_sync(std::shared_ptr<sync::SyncEngine> engine, sync::Notifier notifier) = 0;
  // Starts the thread "uploads" over the uploads' state.
  virtual void start_uploads(std::shared_ptr<sync::upload::UploadsState> state,
                             sync::upload::ThreadSide side) = 0;
  // Starts the thread "rescan" and answers the folder search's handle.
  virtual std::shared_ptr<game::rescan::SearchHandle> start_search(
      std::shared_ptr<game::rescan::SearchState> state, game::rescan::Neighbours neighbours) = 0;
  // Where kept sign-ins live: the user's keyring.
  virtual std::shared_ptr<auth::session::CredentialStore> credential_store() = 0;
};

// This machine's: the user's folders, the real log, GIO's network monitor.
class SystemHost final : public Host {
 public:
  IoResult<std::filesystem::path> data_folder() override;
  IoStatus start_log(const std::filesystem::path& data_folder) override;
  IoResult<std::filesystem::path> own_program() override;
  IoResult<std::filesystem::path> autostart_file() override;
  IoResult<std::filesystem::path> data_home() override;
  Result<std::unique_ptr<addon::Downloads>, std::string> make_downloads(std::string base) override;
  std::shared_ptr<addon::AddonHandle> start_addon(std::shared_ptr<addon::AddonWatcher> watcher,
                                                  addon::ThreadSide side) override;
  void start_update(std::shared_ptr<settings::update::UpdateState> state, dispatch::app::App& app) override;
  void start_chat_log(std::shared_ptr<sync::chatlog_watch::ChatLogWatch> watch,
                      sync::chatlog_watch::Emit emit, sync::requests::ThreadParts requests) override;
  bool watch_network(platform::network::Wakers wakers) override;
  void start_sync(std::shared_ptr<sync::SyncEngine> engine, sync::Notifier notifier) override;
  void start_uploads(std::shared_ptr<sync::upload::UploadsState> state,
                     sync::upload::ThreadSide side) override;
  std::shared_ptr<game::rescan::SearchHandle> start_search(std::shared_ptr<game::rescan::SearchState> state,
                                                           game::rescan::Neighbours neighbours) override;
  std::shared_ptr<auth::session::CredentialStore> credential_store() override;
};

// The application's commands: each subsystem registers those whose bodies
// it owns.
dispatch::commands::Registry application_commands(const Toolkit& toolkit);

// The first start of the program on the session bus, before anything else:
// the lock that keeps a second instance from running beside this one where
// no session bus tells the starts apart (every start then registers as the
// first one). False when another instance holds it: the start has said so in
// the log and must end. A lock that cannot be taken at all lets the start go
// on with a warning on standard error.
bool claim_single_instance(Host& host);

// Before the window and its page are made, since the page may call as soon
// as it runs: the dispatcher over the application's commands, and the
// windows on the application handle.
void prepare(Application& application, const Toolkit& toolkit);

// Runs once, on the event-loop thread, after the hidden window "main" exists:
// the data folder and the file log, the autostart entry, the marker asking
// for the window after an update, the built-in configuration, the updater,
// self-update's state and its thread, the addon's downloads, the addon
// manager and its thread, the tray, the sync engine and its thread, the chat
// log's watch and the sim requests' sender, the network watch, the uploads'
// thread, the folder search, then the window unless started with "--autostart" (an update's
// marker overrules that), and last the tidying of the user's installation.
// Answers the cause that ends the start; a thread that cannot start ends the
// process itself.
Status<std::string> setup(Application& application, const Toolkit& toolkit, Host& host);

// How long the end of the process waits for a file write under way.
inline constexpr std::chrono::milliseconds kQuitWriteWait = platform::disk::kExitWriteWait;

// Ends the process: lets a file write under way finish (for at most
// kQuitWriteWait, starting no new one), flushes the log and exits with 0.
// The background threads are never joined, so nothing is torn down first.
[[noreturn]] void end_process();

// A web link the player followed in the window: to the browser, a failure
// being a warning.
void open_followed_link(const std::string& url);

}  // namespace tessary::lib
