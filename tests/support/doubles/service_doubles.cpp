/*
 * Plays the service and the identity provider of a sign-in, both over one Issuer that holds the
 * codes and tokens. A code from issue_code() is traded at the service for a custom token, which
 * the provider turns into an ID token and a refresh token; the ID token then opens the service's
 * member routes. Tokens are looked up as whole strings in the issuer's maps, so their contents are
 * not decoded. The issuer locks within each call, because the doubles use it from different server
 * threads.
 */
#include "support/doubles/service_doubles.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "auth/wire.h"

namespace tessary::test {

namespace {

using Json = nlohmann::json;

std::string base64url(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // The length asked for includes the closing NUL, which is dropped here: 32 bytes take 44 places
  // and leave 43 characters.
  out.resize(out.find('\0'));
  return out;
}

// Gives the first "key" in the query, decoded. No query, an unreadable one and a missing key all
// give an empty text, which equals the provider's key just when that is empty too.
std::string query_key(const std::string& target) {
  std::size_t q = target.find('?');
  if (q == std::string::npos) return {};
  auto pairs = auth::wire::form_decode(std::string_view(target).substr(q + 1));
  if (!pairs) return {};
  for (const auto& [name, value] : *pairs)
    if (name == "key") return value;
  return {};
}

std::string bearer(const Received& r) {
  std::string value = r.header("authorization");
  // The scheme is matched with its case and one space: "Bearer abc" gives "abc", and "bearer abc"
  // gives an empty text.
  return value.starts_with("Bearer ") ? value.substr(7) : std::string();
}

}  // namespace

std::string service_refusal(const std::string& code) { return Json{{"error", {{"code", code}}}}.dump(); }

// Here the code is a number and the reason stands in the message, unlike the service's refusals,
// whose code is the reason itself.
std::string provider_refusal(const std::string& message) {
  return Json{{"error", {{"code", 400}, {"message", message}}}}.dump();
}

std::string Issuer::issue_code(const std::string& uid, const std::string& code_challenge,
                               const std::string& redirect_uri) {
  std::lock_guard lock(mutex_);
  unsigned char salt[12];
  randombytes_buf(salt, sizeof salt);
  // The counter keeps codes of one issuer apart, and the random salt keeps them from repeating in
  // another issuer that counts from the same number.
  std::string code = "code-" + std::to_string(next_++) + "-" +
                     base64url(std::string(reinterpret_cast<const char*>(salt), sizeof salt));
  codes_[code] = Code{uid, code_challenge, redirect_uri};
  return code;
}

std::optional<std::string> Issuer::trade_code(const std::string& code, const std::string& code_verifier,
                                              const std::string& redirect_uri) {
  std::lock_guard lock(mutex_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return std::nullopt;
  Code issued = std::move(it->second);
  // Spent before the checks, so a trade with a wrong verifier or redirect address uses up the code
  // too, and a second try with the right values is refused.
  codes_.erase(it);
  // RFC 7636: 43 to 128 unreserved characters.
  bool verifier_form = code_verifier.size() >= 43 && code_verifier.size() <= 128 &&
                       code_verifier.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789-._~") == std::string::npos;
  if (!verifier_form || challenge_of(code_verifier) != issued.challenge ||
      redirect_uri != issued.redirect_uri)
    return std::nullopt;
  return issued.uid;
}

// The S256 method of RFC 7636: the SHA-256 digest of the verifier in unpadded base64url, 43
// characters. The challenge given to issue_code() must have this form for a trade to succeed.
std::string Issuer::challenge_of(const std::string& code_verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(code_verifier.data()),
                     code_verifier.size());
  return base64url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string Issuer::custom_token_for(const std::string& uid) {
  std::lock_guard lock(mutex_);
  std::string token = "custom-" + std::to_string(next_++);
  custom_[token] = uid;
  return token;
}

// The token stays in the map, so unlike a code it can be used again.
std::optional<std::string> Issuer::uid_of_custom_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = custom_.find(token);
  if (it == custom_.end()) return std::nullopt;
  return it->second;
}

std::string Issuer::id_token_for(const std::string& uid) {
  std::lock_guard lock(mutex_);
  // Has the three dotted parts of a JWT so that a client can read its payload. The number "n"
  // makes two tokens for the same uid differ; without it the second would be the same text as the
  // first.
  std::string token = base64url(R"({"alg":"none","typ":"JWT"})") + "." +
                      base64url(Json{{"sub", uid}, {"n", next_++}}.dump()) + ".unsigned";
  id_[token] = uid;
  return token;
}

std::string Issuer::refresh_token_for(const std::string& uid) {
  std::lock_guard lock(mutex_);
  std::string token = "refresh-" + uid + "-" + std::to_string(next_++);
  refresh_[token] = uid;
  return token;
}

std::optional<std::string> Issuer::uid_of_refresh_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = refresh_.find(token);
  if (it == refresh_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Issuer::uid_of_id_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto it = id_.find(token);
  if (it == id_.end()) return std::nullopt;
  return it->second;
}

// Requests with an earlier ID token now get "unauthenticated", while refresh tokens still work, so
// a client can recover by refreshing.
void Issuer::revoke_id_tokens() {
  std::lock_guard lock(mutex_);
  id_.clear();
}

void Issuer::end_session(const std::string& uid) {
  std::lock_guard lock(mutex_);
  // Held by uid and not by token, so an ID token issued after this call is refused as well.
  ended_.insert(uid);
}

bool Issuer::session_ended(const std::string& uid) {
  std::lock_guard lock(mutex_);
  return ended_.count(uid) > 0;
}

// The next refresh is refused with INVALID_REFRESH_TOKEN, but ID tokens already issued go on being
// accepted.
void Issuer::forget_refresh_tokens() {
  std::lock_guard lock(mutex_);
  refresh_.clear();
}

void Issuer::set_display_name(const std::string& uid, std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  names_[uid] = std::move(name);
}

std::optional<std::string> Issuer::display_name(const std::string& uid) {
  std::lock_guard lock(mutex_);
  auto it = names_.find(uid);
  // An unknown uid and one whose name was set to none read the same.
  return it == names_.end() ? std::nullopt : it->second;
}

void Issuer::set_lifetime(std::string expires_in) {
  std::lock_guard lock(mutex_);
  lifetime_ = std::move(expires_in);
}

std::string Issuer::lifetime() {
  std::lock_guard lock(mutex_);
  return lifetime_;
}

void Issuer::set_rotation(bool rotate) {
  std::lock_guard lock(mutex_);
  rotate_ = rotate;
}

bool Issuer::rotation() {
  std::lock_guard lock(mutex_);
  return rotate_;
}

std::size_t Issuer::id_tokens_issued() {
  std::lock_guard lock(mutex_);
  // Counts the tokens held now: revoke_id_tokens() takes it back to zero, and restored tokens are
  // included.
  return id_.size();
}

// Covers the counter and the two kinds of token a signed-in client holds. Codes, custom tokens,
// names and ended sessions are left out.
Json Issuer::kept() {
  std::lock_guard lock(mutex_);
  return Json{{"next", next_}, {"refresh", refresh_}, {"id", id_}};
}

bool Issuer::restore(const Json& kept) {
  const auto token_map = [](const Json& value) {
    return value.is_object() &&
           std::all_of(value.begin(), value.end(), [](const Json& uid) { return uid.is_string(); });
  };
  // Everything is checked before anything changes, so a refused value leaves the issuer as it was.
  // A missing map reads as null, which is no object, and is refused. The later lookups by name
  // rely on this check, since the value is const and a missing key could not be added.
  if (!kept.is_object() || !kept.contains("next") || !kept["next"].is_number_unsigned() ||
      !token_map(kept.value("refresh", Json())) || !token_map(kept.value("id", Json())))
    return false;
  std::lock_guard lock(mutex_);
  // The larger number wins so that restored tokens are not issued anew: with 12 here and 7 kept,
  // counting goes on from 12. The maps are merged, not replaced.
  next_ = std::max(next_, kept["next"].get<std::uint64_t>());
  for (const auto& [token, uid] : kept["refresh"].items()) refresh_[token] = uid.get<std::string>();
  for (const auto& [token, uid] : kept["id"].items()) id_[token] = uid.get<std::string>();
  return true;
}

ProviderDouble::ProviderDouble(std::shared_ptr<Issuer> issuer, std::string api_key,
                               std::optional<TlsIdentity> tls, int port)
    : HttpDouble(std::move(tls), port), issuer_(std::move(issuer)), api_key_(std::move(api_key)) {
  // The base is already serving by now, so the behaviour is set last, when the members it reads
  // exist. A request that came earlier would get 404.
  set_behaviour([this](const Received& r) { return answer(r); });
}

// The API key is checked before the path, so a POST to an unknown path with a wrong key gets 400
// and not 404. Other methods get 404 whatever their key.
std::optional<Reply> ProviderDouble::answer(const Received& r) {
  if (r.method != "POST") return std::nullopt;
  if (query_key(r.target) != api_key_) return Reply::json(400, provider_refusal("API_KEY_INVALID"));
  if (r.path == "/v1/token") {
    auto form = auth::wire::form_decode(r.body);
    std::string refresh, grant;
    // A body that does not read as a form leaves both texts empty and is refused for its grant
    // type. If a name comes twice, the last value counts.
    if (form)
      for (const auto& [name, value] : *form) {
        if (name == "refresh_token") refresh = value;
        if (name == "grant_type") grant = value;
      }
    std::optional<std::string> uid = issuer_->uid_of_refresh_token(refresh);
    if (grant != "refresh_token") return Reply::json(400, provider_refusal("INVALID_GRANT_TYPE"));
    if (!uid) return Reply::json(400, provider_refusal("INVALID_REFRESH_TOKEN"));
    // With rotation on, the client gets a new refresh token and the old one stays valid; otherwise
    // it gets back the one it sent.
    std::string next = issuer_->rotation() ? issuer_->refresh_token_for(*uid) : refresh;
    return Reply::json(200, Json{{"access_token", "unused"},
                                 {"expires_in", issuer_->lifetime()},
                                 {"id_token", issuer_->id_token_for(*uid)},
                                 {"refresh_token", next},
                                 {"token_type", "Bearer"},
                                 {"user_id", *uid}}
                                .dump());
  }
  if (r.path == "/v1/accounts:signInWithCustomToken") {
    // Parsing without exceptions gives a discarded value for bad JSON. That is no object, so the
    // request ends in the same refusal as an unknown token.
    Json body = Json::parse(r.body, nullptr, false);
    std::optional<std::string> uid;
    if (body.is_object() && body.contains("token") && body["token"].is_string())
      uid = issuer_->uid_of_custom_token(body["token"].get<std::string>());
    if (!uid) return Reply::json(400, provider_refusal("INVALID_CUSTOM_TOKEN : the token does not read"));
    return Reply::json(200, Json{{"expiresIn", issuer_->lifetime()},
                                 {"idToken", issuer_->id_token_for(*uid)},
                                 {"isNewUser", false},
                                 {"kind", "identitytoolkit#VerifyCustomTokenResponse"},
                                 {"refreshToken", issuer_->refresh_token_for(*uid)}}
                                .dump());
  }
  return std::nullopt;
}

ServiceDouble::ServiceDouble(std::shared_ptr<Issuer> issuer, std::optional<TlsIdentity> tls, int port)
    : HttpDouble(std::move(tls), port), issuer_(std::move(issuer)) {
  set_behaviour([this](const Received& r) { return answer(r); });
}

void ServiceDouble::set_member_routes(MemberRoutes routes) {
  std::lock_guard lock(routes_mutex_);
  routes_ = std::move(routes);
}

// The token trade comes first because its caller has no ID token yet. All other requests need one,
// so an unknown path without a token gets 401, and 404 comes just after a valid sign-in.
std::optional<Reply> ServiceDouble::answer(const Received& r) {
  if (r.method == "POST" && r.path == "/v1/desktop/token") {
    // Exactly the three keys, in the order the client writes them, each a text.
    auto body = nlohmann::ordered_json::parse(r.body, nullptr, false);
    const std::array<const char*, 3> keys = {"code", "codeVerifier", "redirectUri"};
    // The size is compared first, which keeps the index into keys in range. The body is parsed as
    // ordered JSON because the plain kind sorts its keys and would hide a wrong order.
    bool shaped = body.is_object() && body.size() == keys.size();
    std::size_t i = 0;
    for (auto it = shaped ? body.begin() : body.end(); shaped && it != body.end(); ++it, ++i)
      shaped = it.key() == keys[i] && it.value().is_string();
    if (!shaped) return Reply::json(400, service_refusal("invalid_request"));
    std::optional<std::string> uid =
        issuer_->trade_code(body["code"].get<std::string>(), body["codeVerifier"].get<std::string>(),
                            body["redirectUri"].get<std::string>());
    if (!uid) return Reply::json(400, service_refusal("invalid_grant"));
    return Reply::json(200, Json{{"customToken", issuer_->custom_token_for(*uid)}}.dump());
  }
  std::optional<std::string> uid = issuer_->uid_of_id_token(bearer(r));
  if (!uid) return Reply::json(401, service_refusal("unauthenticated"));
  // Asked after the token is known to be good, so a client can tell an ended session from a token
  // that merely needs a refresh.
  if (issuer_->session_ended(*uid)) return Reply::json(401, service_refusal("session_ended"));
  MemberRoutes routes;
  {
    std::lock_guard lock(routes_mutex_);
    // Copied so that the routes run without the lock and may be replaced meanwhile; a request
    // under way finishes with the old ones.
    routes = routes_;
  }
  if (routes) {
    // Asked before the built-in route, so they can answer /v1/desktop/me themselves. An empty
    // result falls through to the answers below.
    if (std::optional<Reply> reply = routes(r, *uid)) return reply;
  }
  if (r.method == "GET" && r.path == "/v1/desktop/me") {
    std::optional<std::string> name = issuer_->display_name(*uid);
    // A member without a name gets an explicit null, so the displayName key is present either way.
    return Reply::json(200, Json{{"displayName", name ? Json(*name) : Json(nullptr)}, {"uid", *uid}}.dump());
  }
  return Reply::json(404, service_refusal("not_found"));
}

}  // namespace tessary::test
