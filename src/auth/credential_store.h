#pragma once
// Where kept sign-ins live between runs: one credential per member, named
// "Tessary/<project id>/<uid>", holding the member's refresh token. The names
// belong to the sign-in session; this header is its store and the clean-up
// the uninstaller runs.

#include <string>
#include <string_view>

#include "core/io_error.h"
#include "platform/secret_store.h"

namespace tessary::auth::session {

// Every credential of the application starts with this.
inline constexpr std::string_view kApplicationPrefix = "Tessary/";

// The store itself is the platform's: the user's keyring on this machine.
using CredentialStore = platform::secret_store::CredentialStore;

// "Tessary/" + project id + "/" + uid, with nothing escaped.
std::string target_name(std::string_view project_id, std::string_view uid);

// Deletes every credential of the application, of every project. Every listed
// credential is tried; answers the listing's error, else the first delete
// error, else success.
IoStatus delete_all_kept(CredentialStore& store);

}  // namespace tessary::auth::session
