#pragma once
// The two client records every sign-in and service request goes through, and
// the plain requests made with them: one service request with a bearer
// token, the member request, and the identity provider's token renewal. They
// share one HTTP client; none of them touches the session.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/errors.h"
#include "core/result.h"
#include "platform/http.h"

namespace tessary::auth {

namespace http = platform::http;

// The largest answers taken: the service's answers to the application's own
// calls (uploads, inbox), and everything else the sign-in reads.
inline constexpr std::uint64_t kApiAnswerCap = 64 * http::kMebibyte;
inline constexpr std::uint64_t kSmallAnswerCap = http::kMebibyte;

struct ApiClient {
  std::string base_url;  // without trailing "/"
  std::shared_ptr<http::Client> http;
};

struct ProviderClient {
  std::string sign_in_base_url;  // ends in "/v1"
  std::string token_base_url;    // ends in "/v1"
  std::string api_key;           // empty in a build that carries none
  std::shared_ptr<http::Client> http;
};

using Method = http::Method;

// What a caller hands the request frame.
struct ApiRequest {
  std::string path;  // begins with "/", appended to the base URL as it is
  std::optional<std::string> body{};
  std::optional<std::string> desktop_version{};  // "X-Tessary-Desktop-Version"
  std::optional<std::chrono::milliseconds> timeout{};
  Method method = Method::Get;
};

// What a request that reached the service answers, for every status but 401.
struct ApiAnswer {
  std::string code;  // the refusal code for 400 to 599, else empty
  std::string body;
  std::optional<std::chrono::seconds> retry_after;
  std::uint16_t status = 0;
  bool operator==(const ApiAnswer&) const = default;
};

namespace api {

// The base URL loses every trailing "/".
ApiClient new_client(std::shared_ptr<http::Client> http, std::string_view api_base_url);

// The fixed failure text of a path that may not be sent.
inline constexpr std::string_view kBadPath = "the request's path is not a plain URL path";

// One service request with the ID token as bearer. A path that is not a
// plain URL path is refused before anything is sent.
asio::awaitable<Result<ApiAnswer, ApiError>> send(const ApiClient& client, const ApiRequest& request,
                                                  std::string id_token);

}  // namespace api

namespace firebase {

struct ProviderBases {
  std::string sign_in;
  std::string token;
  bool operator==(const ProviderBases&) const = default;
};

// The identity provider's public endpoints.
ProviderBases public_bases();

// Where the identity provider is for a build: the build's own value (which
// must be http on 127.0.0.1, and is refused beside an https service), else
// the local double's http://127.0.0.1:47804/v1 when the service is on
// http://127.0.0.1, else the public endpoints.
Result<ProviderBases, std::string> bases_for(std::string_view api_base_url, std::string_view built_value);

// bases_for with the value this build was made with.
Result<ProviderBases, std::string> built_bases(std::string_view api_base_url);

ProviderClient new_client(std::shared_ptr<http::Client> http, std::string api_key, ProviderBases bases);

// How the token endpoint answered a renewal.
struct Renewed {
  std::string id_token;
  std::string refresh_token;
  std::uint64_t lifetime_seconds = 0;  // 0 for an expires_in that is not a decimal
};
struct RenewalRefused {
  bool ending = false;  // one of the four codes that end a sign-in
  std::string code;     // the provider's code, or the status text
};
struct RenewalOutcome {
  enum class Kind { Renewed, Refused, Unreachable };
  Kind kind = Kind::Unreachable;
  Renewed renewed;
  RenewalRefused refused;
  std::string text;  // Unreachable
};

// POST <token base>/token?key=… with the renewal form, sorted.
asio::awaitable<RenewalOutcome> request_renewal(const ProviderClient& client, std::string refresh_token);

}  // namespace firebase

namespace session {

// GET /v1/desktop/me: the display name (none for none), or Unreachable for a
// transport failure, an unreadable 2xx body or a status outside 200 to 499,
// or Refused for 400 to 499.
asio::awaitable<Result<std::optional<std::string>, ApiError>> fetch_member_name(const ApiClient& client,
                                                                                std::string id_token);

}  // namespace session

}  // namespace tessary::auth
