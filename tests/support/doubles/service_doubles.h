#pragma once
// The service and the identity provider as real peers would answer, on top
// of the scriptable loopback double. The provider issues ID tokens (unsigned
// JWTs whose payload carries "sub") and refresh tokens; the service accepts
// the ID tokens the provider issued and answers the member route. Routes
// can still be scripted per test.
//
//   auto tokens = std::make_shared<Issuer>();
//   ProviderDouble provider(tokens, "key");     // provider.base() ends in /v1
//   ServiceDouble service(tokens);               // service.base_url()

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "support/doubles/http_double.h"

namespace tessary::test {

// The tokens both doubles agree on. Safe from any thread.
class Issuer {
 public:
  // A one-time code for that member, bound to the challenge and the redirect
  // URI the sign-in page saw, as the browser's callback brings it.
  std::string issue_code(const std::string& uid, const std::string& code_challenge,
                         const std::string& redirect_uri);
  // The member of a code traded with its verifier and redirect URI; none for
  // a code unknown or already traded (a failed trade spends it too), a
  // verifier whose S256 challenge differs, or another redirect URI.
  std::optional<std::string> trade_code(const std::string& code, const std::string& code_verifier,
                                        const std::string& redirect_uri);
  // A verifier's S256 challenge, worked out here rather than by the client's code.
  static std::string challenge_of(const std::string& code_verifier);

  std::string custom_token_for(const std::string& uid);
  std::optional<std::string> uid_of_custom_token(const std::string& token);
  // A new ID token (an unsigned JWT with "sub" = uid).
  std::string id_token_for(const std::string& uid);
  // A refresh token the provider will renew.
  std::string refresh_token_for(const std::string& uid);
  std::optional<std::string> uid_of_refresh_token(const std::string& token);
  // The member of an ID token the service accepts: issued, not revoked.
  std::optional<std::string> uid_of_id_token(const std::string& token);
  // The service stops accepting every ID token issued so far.
  void revoke_id_tokens();
  // The service answers "session_ended" to this member from now on.
  void end_session(const std::string& uid);
  bool session_ended(const std::string& uid);
  void forget_refresh_tokens();

  void set_display_name(const std::string& uid, std::optional<std::string> name);
  std::optional<std::string> display_name(const std::string& uid);
  // The provider's expires_in text ("3600" unless changed).
  void set_lifetime(std::string expires_in);
  std::string lifetime();
  // Whether a renewal hands out a new refresh token.
  void set_rotation(bool rotate);
  bool rotation();
  std::size_t id_tokens_issued();

  // What a restart must keep for the program to stay signed in: the tokens
  // issued and the counter they are numbered by. Codes, revocations and
  // scripted behaviour are left out; a restart starts those afresh.
  nlohmann::json kept();
  // Takes back what kept() gave; false (and nothing changed) when the value
  // is not of that shape.
  bool restore(const nlohmann::json& kept);

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  struct Code {
    std::string uid;
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Code> codes_;
  std::map<std::string, std::string> custom_;
  std::map<std::string, std::string> refresh_;
  std::map<std::string, std::string> id_;
  std::set<std::string> ended_;
  std::map<std::string, std::optional<std::string>> names_;
  std::string lifetime_ = "3600";
  bool rotate_ = false;
};

class ProviderDouble : public HttpDouble {
 public:
  explicit ProviderDouble(std::shared_ptr<Issuer> issuer, std::string api_key,
                          std::optional<TlsIdentity> tls = std::nullopt, int port = 0);
  ~ProviderDouble() override { stop(); }
  // The base both endpoints share: base_url() + "/v1".
  std::string base() const { return base_url() + "/v1"; }

 private:
  std::optional<Reply> answer(const Received& received);
  std::shared_ptr<Issuer> issuer_;
  std::string api_key_;
};

class ServiceDouble : public HttpDouble {
 public:
  explicit ServiceDouble(std::shared_ptr<Issuer> issuer, std::optional<TlsIdentity> tls = std::nullopt,
                         int port = 0);
  ~ServiceDouble() override { stop(); }

  // More routes of a signed-in member's requests, asked after the token was
  // checked and before the double's own; none lets the double answer.
  using MemberRoutes = std::function<std::optional<Reply>(const Received&, const std::string& uid)>;
  void set_member_routes(MemberRoutes routes);
  // The service goes away: its port refuses connections from now on.
  void go_away() { stop(); }

 private:
  std::optional<Reply> answer(const Received& received);
  std::shared_ptr<Issuer> issuer_;
  std::mutex routes_mutex_;
  MemberRoutes routes_;
};

// A refusal body of the service: {"error":{"code":"<code>"}}.
std::string service_refusal(const std::string& code);
// A refusal body of the identity provider: {"error":{"code":400,"message":"<message>"}}.
std::string provider_refusal(const std::string& message);

}  // namespace tessary::test
