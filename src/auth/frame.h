#pragma once
// The authenticated call to the service: a fresh ID token (renewed when
// needed), the request, one renewal and resend when the service does not
// accept the token, and the end of the sign-in when the service says the
// session has ended. Also the two objects the rest of the program reaches
// the session through: ApiCall and SignInProbe.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "auth/clients.h"
#include "auth/errors.h"
#include "auth/session.h"
#include "core/result.h"
#include "platform/runtime.h"

namespace tessary::auth {

namespace session {

// A token for a call of that generation: the stale one renewed (or, without
// one, a fresh one or a renewal), then the generation checked again (as that
// uid, when one is given).
asio::awaitable<Result<std::string, CallError>> token_for(std::shared_ptr<Auth> auth,
                                                          std::optional<std::string> uid,
                                                          std::uint64_t generation,
                                                          std::optional<std::string> stale);

// The call as a task: for the member given (any signed-in member with none).
asio::awaitable<Result<ApiAnswer, CallError>> request(std::shared_ptr<Auth> auth,
                                                      std::optional<std::string> uid, ApiRequest request);

// The call run to its end within the runtime, blocking the calling thread.
// Called on one of the runtime's own task threads it is the fatal error "a
// blocking service call on the runtime's own thread" (it would wait for the
// thread it holds).
Result<ApiAnswer, CallError> request_blocking(platform::runtime::Runtime& runtime, std::shared_ptr<Auth> auth,
                                              std::optional<std::string> uid, ApiRequest request);

// Renews now, the current ID token counting as stale; blocks likewise.
Result<std::string, CallError> renew_blocking(platform::runtime::Runtime& runtime,
                                              std::shared_ptr<Auth> auth);

}  // namespace session

// What a caller learns of a failed call: none when the member is not (or no
// longer) signed in, else a text.
using CallFailure = std::optional<std::string>;

// The caller's text of a call error: none for SignedOut and Ended; the text
// of a renewal failure or an unreachable service; "401 unauthenticated" for
// a refusal (status, one space, code).
CallFailure call_failure(const CallError& error);

// The authenticated service call, for the background threads and blocking
// workers (never a task of the runtime).
class ApiCall {
 public:
  virtual ~ApiCall() = default;
  virtual Result<ApiAnswer, CallFailure> request(std::optional<std::string> uid, ApiRequest request) = 0;
  // Renews the ID token at once while that member is signed in; a failure is
  // only logged.
  virtual void renew(const std::string& uid) = 0;
};

// The signed-in member.
class SignInProbe {
 public:
  virtual ~SignInProbe() = default;
  virtual std::optional<std::string> current_uid() = 0;
};

std::unique_ptr<ApiCall> make_api_call(platform::runtime::Runtime& runtime,
                                       std::shared_ptr<session::Auth> auth);
std::unique_ptr<SignInProbe> make_sign_in_probe(std::shared_ptr<session::Auth> auth);

}  // namespace tessary::auth
