#pragma once
// The browser sign-in: an authorization code with a PKCE proof (S256),
// brought back by the browser to the loopback listener, completed, kept, and
// the session left signed in or signed out with a notice that says why.

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "auth/loopback.h"
#include "auth/session.h"

namespace tessary::auth {

// One attempt's texts, each 43 characters of base64url without padding.
struct Pkce {
  std::string state;
  std::string code_verifier;
  std::string code_challenge;  // SHA-256 of the verifier's text
};

// Fresh random state and verifier (independently drawn), and the challenge.
Pkce new_pkce();
// base64url without padding of the verifier's SHA-256.
std::string code_challenge(std::string_view code_verifier);

// The web origin with the path "/desktop/sign-in" and, after its own query,
// redirect_uri, state, code_challenge and code_challenge_method=S256, encoded
// as an HTML form. A web origin that is not a URL is fatal.
std::string sign_in_url(std::string_view web_origin, std::string_view redirect_uri, std::string_view state,
                        std::string_view code_challenge);

namespace session {

// One attempt, to its end; the status after it. The work gate is the
// caller's (the command enters it for the whole attempt).
asio::awaitable<AuthStatus> sign_in(std::shared_ptr<Auth> auth, loopback::Limits limits = {});

}  // namespace session

}  // namespace tessary::auth
