/*
 * Assembles the sign-in at start-up and gives the screens their commands for it. Set-up settles
 * the provider's addresses, builds the session, puts it in the application's shared state and
 * starts the resumption. From then on each reported change goes to the tray and then, as an event,
 * to the screens. The command handlers work on the session itself and answer with its view or
 * status as JSON.
 */
#include "auth/commands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "auth/sign_in.h"
#include "platform/http.h"
#include "platform/log.h"

namespace tessary::auth::commands {

Result<std::shared_ptr<session::Auth>, std::string> setup(dispatch::app::App& app,
                                                          platform::runtime::Runtime& runtime,
                                                          SetupParts parts) {
  const platform::configuration::Configuration& configuration = parts.configuration;
  // A client that cannot start its thread ends the process itself.
  auto client = std::make_shared<http::Client>(http::Options{});
  // A missing key becomes an empty one and set-up goes on with a warning.
  std::string key = configuration.desktop_api_key.value_or(std::string());
  if (!configuration.desktop_api_key)
    log::warn(kLogTarget, "this build carries no desktop API key, so no sign-in can finish");
  firebase::ProviderBases bases;
  if (parts.provider_bases) {
    bases = std::move(*parts.provider_bases);
  } else {
    // The one failure set-up reports; it comes before the session exists, so nothing is left
    // registered.
    Result<firebase::ProviderBases, std::string> built = firebase::built_bases(configuration.api_base_url);
    if (!built) return fail(std::move(built.error()));
    bases = std::move(*built);
  }
  auto auth = std::make_shared<session::Auth>(session::AuthParts{
      .project_id = configuration.project_id,
      .provider = firebase::new_client(client, std::move(key), std::move(bases)),
      .api = api::new_client(client, configuration.api_base_url),
      .web_origin = configuration.web_origin,
      .store = std::move(parts.store),
      .opener = std::move(parts.opener),
  });
  // Installed before the resumption starts, so its changes are reported too. The lambda holds the
  // application by reference, so the application must outlive the notifier.
  auth->set_notifier([&app](const AuthView& view) { on_auth_changed(app, view); });
  app.shared().put(auth);
  asio::co_spawn(runtime.executor(), session::resume(auth), asio::detached);
  return auth;
}

nlohmann::ordered_json view_json(const AuthView& view) {
  // Parsed into an ordered object to keep the fields in the order they were serialized.
  return nlohmann::ordered_json::parse(serialize_view(view));
}

nlohmann::ordered_json status_json(const AuthStatus& status) {
  return nlohmann::ordered_json::parse(serialize_status(status));
}

void on_auth_changed(dispatch::app::App& app, const AuthView& view) {
  app.tray()->set_sign_in(view.number, view.status.kind == AuthStatus::Kind::SignedIn);
  try {
    app.emit("auth-changed", nlohmann::json::parse(serialize_view(view)));
  } catch (const std::exception& e) {
    // A failed event is only logged; the tray has its new state by then.
    log::warn(kLogTarget, "the screens could not be told the sign-in changed: {}", e.what());
  }
}

void add_commands(dispatch::commands::Registry& registry) {
  registry.add("auth_state", [](session::Auth& auth) { return view_json(auth.view()); });
  // A task: ending the session waits on the keyring without holding a thread.
  registry.add("auth_sign_out", [](session::Auth& auth) -> asio::awaitable<nlohmann::ordered_json> {
    AuthStatus status = co_await auth.sign_out();
    co_return status_json(status);
  });
  registry.add("auth_cancel_sign_in", [](session::Auth& auth) { auth.cancel_attempt(); });
  // The dispatcher holds the work gate for the whole attempt.
  registry.add("auth_sign_in", [](session::Auth& auth) -> asio::awaitable<nlohmann::ordered_json> {
    // The attempt shares ownership of the session, which must therefore be held by a shared
    // pointer, as set-up makes it.
    AuthStatus status = co_await session::sign_in(auth.shared_from_this());
    co_return status_json(status);
  });
}

}  // namespace tessary::auth::commands
