/*
 * Sends the HTTP requests for the service and the identity provider and sorts what comes back into
 * answers, refusals and failures to reach the other side. Clients are plain values holding base
 * addresses and a shared HTTP client; bases_for picks the provider's addresses from the service's
 * address and the build's own setting. Each coroutine builds one request, awaits it and classifies
 * it by status, without retrying. Texts for unreadable success bodies are fixed, so no part of
 * such a body reaches an error.
 */
#include "auth/clients.h"

#include <curl/curl.h>

#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

#include "auth/messages.h"
#include "auth/wire.h"

#ifndef TESSARY_IDENTITY_PROVIDER_URL
#define TESSARY_IDENTITY_PROVIDER_URL ""
#endif

namespace tessary::auth {

namespace {

constexpr std::string_view kLocalProvider = "http://127.0.0.1:47804/v1";
constexpr std::string_view kPublicSignIn = "https://identitytoolkit.googleapis.com/v1";
constexpr std::string_view kPublicToken = "https://securetoken.googleapis.com/v1";

// The fixed texts of answers that arrived but could not be read: a reader's
// own description would quote the body, possibly pieces of a token.
constexpr std::string_view kUnreadableMember = "the member answer could not be read";
constexpr std::string_view kUnreadableRenewal = "the renewal answer could not be read";

// Request paths begin with a slash and are appended as they are, so a base ending in "/v1//" is
// cut to "/v1" to avoid doubled slashes.
std::string trimmed_base(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// False when the part is absent, with value left untouched. curl allocates the text, so it is
// copied before curl_free. Flag 0 asks for no default port, so an address that names none has no
// port part.
bool has_part(CURLU* url, CURLUPart part, std::string* value = nullptr) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return false;
  if (value != nullptr) *value = raw;
  curl_free(raw);
  return true;
}

// http to 127.0.0.1 on a numeric port, without user info.
bool is_loopback_http(std::string_view address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
    return false;
  std::string scheme, host;
  // All conditions must hold: an address without an explicit port fails, and so does the host name
  // "localhost", because the host is compared as text.
  return has_part(url.get(), CURLUPART_SCHEME, &scheme) && scheme == "http" &&
         has_part(url.get(), CURLUPART_HOST, &host) && host == "127.0.0.1" &&
         has_part(url.get(), CURLUPART_PORT) && !has_part(url.get(), CURLUPART_USER) &&
         !has_part(url.get(), CURLUPART_PASSWORD);
}

// The error a failed exchange gives; a body over its cap counts as no answer.
std::string transport_text(const http::Error& error) { return error.text; }

}  // namespace

namespace api {

ApiClient new_client(std::shared_ptr<http::Client> http, std::string_view api_base_url) {
  return ApiClient{trimmed_base(api_base_url), std::move(http)};
}

// Fails just for a bad path, a missing answer or status 401. Any other status, 404 and 503
// included, comes back as an ApiAnswer whose code and status the caller must look at. client and
// request are references used by a coroutine, so both must live until it finishes; the token is
// held by value.
asio::awaitable<Result<ApiAnswer, ApiError>> send(const ApiClient& client, const ApiRequest& request,
                                                  std::string id_token) {
  // Checked first because the path is joined straight onto the base address of a request that
  // carries the token.
  if (!wire::is_request_path(request.path)) co_return fail(ApiError::unreachable(std::string(kBadPath)));
  http::Request out{.method = request.method,
                    .url = client.base_url + request.path,
                    .headers = {{"authorization", "Bearer " + id_token}},
                    .timeout = request.timeout,
                    .body_cap = kApiAnswerCap};
  if (request.desktop_version) out.headers.push_back({"X-Tessary-Desktop-Version", *request.desktop_version});
  if (request.body) {
    out.headers.push_back({"content-type", "application/json"});
    out.body = *request.body;
  }
  http::Result answer = co_await client.http->async_send(std::move(out), asio::use_awaitable);
  if (!answer) co_return fail(ApiError::unreachable(transport_text(answer.error())));
  std::uint16_t status = answer->status;
  std::optional<std::chrono::seconds> retry_after;
  // A missing header, or one that retry_after_seconds cannot read, leaves retry_after empty rather
  // than zero.
  if (auto header = answer->header("retry-after"))
    if (auto seconds = wire::retry_after_seconds(*header))
      retry_after = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
  // The code is read from the body before the return below moves that body away; a status outside
  // 400 to 599 gets an empty code.
  std::string code = status >= 400 && status <= 599 ? error_code(answer->body) : std::string();
  if (status == 401) co_return fail(ApiError::refused(status, std::move(code)));
  co_return ApiAnswer{std::move(code), std::move(answer->body), retry_after, status};
}

}  // namespace api

namespace firebase {

ProviderBases public_bases() { return {std::string(kPublicSignIn), std::string(kPublicToken)}; }

Result<ProviderBases, std::string> bases_for(std::string_view api_base_url, std::string_view built_value) {
  // A build setting takes precedence, but only with both addresses on the loopback: a local
  // provider paired with a remote service is an error, not a fallback to the public addresses. Its
  // single base then serves sign-in and token renewal alike. Without a setting, the service's
  // address alone decides between the local and the public pair.
  if (!built_value.empty()) {
    if (!is_loopback_http(built_value))
      return fail(std::string("the identity provider's build address is not http on 127.0.0.1"));
    if (!is_loopback_http(api_base_url))
      return fail(
          std::string("a build that points the identity provider at 127.0.0.1 needs a local service"));
    std::string base = trimmed_base(built_value);
    return ProviderBases{base, base};
  }
  if (is_loopback_http(api_base_url))
    return ProviderBases{std::string(kLocalProvider), std::string(kLocalProvider)};
  return public_bases();
}

Result<ProviderBases, std::string> built_bases(std::string_view api_base_url) {
  return bases_for(api_base_url, TESSARY_IDENTITY_PROVIDER_URL);
}

ProviderClient new_client(std::shared_ptr<http::Client> http, std::string api_key, ProviderBases bases) {
  return ProviderClient{std::move(bases.sign_in), std::move(bases.token), std::move(api_key),
                        std::move(http)};
}

// g++ 12 takes this coroutine's frame for one freed by a mismatched delete
// once the HTTP client's send is inlined (as in the request frame); the
// frame's own operator new and delete do pair up.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The kind tells the caller what happened: Renewed with new tokens, Refused with a code, or the
// default kind with just a text when there was no usable verdict. client is held by reference
// across the await and must outlive it.
asio::awaitable<RenewalOutcome> request_renewal(const ProviderClient& client, std::string refresh_token) {
  // The key is escaped for the query string, while the refresh token travels in the form body and
  // stays out of the address.
  http::Request out{.method = http::Method::Post,
                    .url = client.token_base_url + "/token?key=" + wire::query_value(client.api_key),
                    .headers = {{"content-type", "application/x-www-form-urlencoded"}},
                    .body = renewal_form(refresh_token),
                    .body_cap = kSmallAnswerCap};
  http::Result answer = co_await client.http->async_send(std::move(out), asio::use_awaitable);
  RenewalOutcome outcome;
  if (!answer) {
    outcome.text = transport_text(answer.error());
    co_return outcome;
  }
  std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) {
    // A success status with an unreadable body is not reported as Renewed, nor as a refusal of the
    // token.
    std::optional<RenewalAnswer> read = read_renewal_answer(answer->body);
    if (!read) {
      outcome.text = kUnreadableRenewal;
      co_return outcome;
    }
    outcome.kind = RenewalOutcome::Kind::Renewed;
    // An expires_in that does not parse gives a lifetime of 0 instead of failing the renewal,
    // since the tokens themselves were read.
    outcome.renewed = {std::move(read->id_token), std::move(read->refresh_token),
                       wire::parse_decimal(read->expires_in).value_or(0)};
    co_return outcome;
  }
  // A server error says nothing about the token, so it must not become Refused; 503 ends here,
  // while 400 goes on below.
  if (status >= 500 && status <= 599) {
    outcome.text = status_text(status);
    co_return outcome;
  }
  std::optional<std::string> message = read_refusal(answer->body);
  // When the body holds no readable refusal, the status text serves as the code, so a refusal is
  // reported either way.
  std::string code = message ? error_code(*message) : status_text(status);
  outcome.kind = RenewalOutcome::Kind::Refused;
  // Braced initializers are evaluated from left to right, so is_ending_code sees the code before
  // it is moved. Swapping the two would test a moved-from string.
  outcome.refused = {is_ending_code(code), std::move(code)};
  co_return outcome;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace firebase

namespace session {

// An empty optional is a success: the member answer was read but holds no display name. Only a 4xx
// status counts as refused; a 5xx, a redirect status or an unreadable success body is reported as
// unreachable.
asio::awaitable<Result<std::optional<std::string>, ApiError>> fetch_member_name(const ApiClient& client,
                                                                                std::string id_token) {
  http::Request out{.url = client.base_url + "/v1/desktop/me",
                    .headers = {{"authorization", "Bearer " + id_token}},
                    .body_cap = kSmallAnswerCap};
  http::Result answer = co_await client.http->async_send(std::move(out), asio::use_awaitable);
  if (!answer) co_return fail(ApiError::unreachable(transport_text(answer.error())));
  std::uint16_t status = answer->status;
  if (status >= 200 && status <= 299) {
    std::optional<api::MemberAnswer> member = api::read_member_answer(answer->body);
    if (!member) co_return fail(ApiError::unreachable(std::string(kUnreadableMember)));
    co_return std::move(member->display_name);
  }
  if (status >= 400 && status <= 499)
    co_return fail(ApiError::refused(status, api::read_refusal(answer->body).value_or(std::string())));
  co_return fail(ApiError::unreachable(status_text(status)));
}

}  // namespace session

}  // namespace tessary::auth
