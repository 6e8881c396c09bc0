#pragma once
// The service, the web origin's sign-in page and the identity provider on the
// development configuration's own ports (config/development.json and the
// build's provider address), sharing one issuer, for the windowed tests of
// the sign-in: at most one such set exists at a time.

#include <memory>
#include <optional>

#include "platform/configuration.h"
#include "support/doubles/service_doubles.h"
#include "support/doubles/web_origin_double.h"

namespace tessary::test {

struct DevelopmentPeers {
  static constexpr int kServicePort = 47801;
  static constexpr int kWebOriginPort = 47802;
  static constexpr int kProviderPort = 47804;

  DevelopmentPeers()
      : service(issuer, std::nullopt, kServicePort),
        web(issuer, kWebOriginPort),
        provider(issuer, platform::configuration::built_in().desktop_api_key.value_or(""), std::nullopt,
                 kProviderPort) {
    issuer->set_display_name(WebOriginDouble::kMemberUid, WebOriginDouble::kMemberName);
  }
  std::shared_ptr<Issuer> issuer = std::make_shared<Issuer>();
  ServiceDouble service;
  WebOriginDouble web;
  ProviderDouble provider;
};

}  // namespace tessary::test
