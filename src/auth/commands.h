#pragma once
// The sign-in's part of start-up (the session, its notifier, the resumption
// of the kept sign-in) and the screens' sign-in commands.

#include <asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "auth/session.h"
#include "core/result.h"
#include "dispatch/app.h"
#include "dispatch/commands.h"
#include "platform/configuration.h"
#include "platform/runtime.h"

namespace tessary::auth::commands {

inline constexpr std::string_view kLogTarget = "tessary_lib::auth::commands";

struct SetupParts {
  platform::configuration::Configuration configuration;
  std::shared_ptr<session::CredentialStore> store;
  std::shared_ptr<session::UrlOpener> opener;
  // Where the identity provider is; the build's fixed bases by default.
  std::optional<firebase::ProviderBases> provider_bases{};
};

// Builds the session over one shared HTTP client, installs the notifier,
// registers the session as "auth" and starts the resumption on the runtime
// without waiting for it. Answers the set-up's fatal cause.
Result<std::shared_ptr<session::Auth>, std::string> setup(dispatch::app::App& app,
                                                          platform::runtime::Runtime& runtime,
                                                          SetupParts parts);

// Tells the tray, then the screens ("auth-changed").
void on_auth_changed(dispatch::app::App& app, const AuthView& view);

// The screens' forms of the view and the status.
nlohmann::ordered_json view_json(const AuthView& view);
nlohmann::ordered_json status_json(const AuthStatus& status);

// Registers auth_state, auth_sign_out, auth_cancel_sign_in and auth_sign_in.
void add_commands(dispatch::commands::Registry& registry);

}  // namespace tessary::auth::commands
