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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/doubles/http_double.h"

namespace tessary::test {

// The tokens both doubles agree on. Safe from any thread.
class Issuer {
 public:
  // "code-<uid>" is what the browser's callback would bring for that member.
  static std::string code_for(const std::string& uid) { return "code-" + uid; }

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

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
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

 private:
  std::optional<Reply> answer(const Received& received);
  std::shared_ptr<Issuer> issuer_;
};

// A refusal body of the service: {"error":{"code":"<code>"}}.
std::string service_refusal(const std::string& code);
// A refusal body of the identity provider: {"error":{"code":400,"message":"<message>"}}.
std::string provider_refusal(const std::string& message);

}  // namespace tessary::test
