#pragma once
// The end of a browser sign-in: the callback's code traded at the service for
// a custom token, the custom token for the identity provider's tokens, and
// the ID token for the member's name. Touches nothing shared: it may be
// dropped at any await.

#include <asio/awaitable.hpp>
#include <string>

#include "auth/clients.h"
#include "auth/session.h"
#include "core/result.h"

namespace tessary::auth::session {

// The completed sign-in, or the notice the attempt ends with (failed,
// unreachable or sessionEnded). Every failure is logged here, once.
asio::awaitable<Result<CompletedSignIn, AuthNotice>> complete_sign_in(ApiClient api, ProviderClient provider,
                                                                      std::string code,
                                                                      std::string code_verifier,
                                                                      std::string redirect_uri);

}  // namespace tessary::auth::session
