// The service and the identity provider on this machine, for development:
// the loopback doubles the tests use, as a program. It reads a configuration
// (the program's own format) and serves the service on its apiBaseUrl's port
// and the identity provider on 47804, both on 127.0.0.1, until stopped.
//
//   local_service [--config config/development.json] [--routes routes.json]
//                 [--provider-port 47804]
//
// Port 0 (in the configuration or --provider-port) lets the system choose;
// the first line printed names the addresses served. A routes file scripts
// answers per route and names members:
//
//   {"service":  {"GET /v1/sync/addon/inbox": {"status": 200, "body": {"guild": null}}},
//    "provider": {"POST /v1/token": {"status": 503, "body": "", "delayMs": 500}},
//    "displayNames": {"uid-1": "Ada"}}

#include <curl/curl.h>
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/configuration.h"
#include "support/doubles/service_doubles.h"

namespace {

using Json = nlohmann::json;
using tessary::test::HttpDouble;
using tessary::test::Reply;

constexpr int kProviderPort = 47804;

int port_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* port = nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, 0) != CURLUE_OK)
    return -1;
  int value = std::atoi(port);
  curl_free(port);
  return value;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + " could not be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Reply reply_of(const Json& route) {
  Reply reply;
  reply.status = route.value("status", 200);
  if (route.contains("body"))
    reply.body = route["body"].is_string() ? route["body"].get<std::string>() : route["body"].dump();
  reply.delay = std::chrono::milliseconds(route.value("delayMs", 0));
  if (route.contains("headers"))
    for (const auto& [name, value] : route["headers"].items())
      reply.headers.emplace_back(name, value.get<std::string>());
  return reply;
}

void script(HttpDouble& double_, const Json& routes) {
  for (const auto& [route, answer] : routes.items()) {
    std::size_t space = route.find(' ');
    if (space == std::string::npos) throw std::runtime_error("a route is \"METHOD /path\": " + route);
    double_.script(route.substr(0, space), route.substr(space + 1), reply_of(answer));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path = "config/development.json";
  std::string routes_path;
  int provider_port = kProviderPort;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 < argc && arg == "--config") {
      config_path = argv[++i];
    } else if (i + 1 < argc && arg == "--routes") {
      routes_path = argv[++i];
    } else if (i + 1 < argc && arg == "--provider-port") {
      provider_port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: local_service [--config FILE] [--routes FILE] [--provider-port PORT]\n";
      return 2;
    }
  }
  try {
    auto parsed = tessary::platform::configuration::parse(read_text(config_path));
    if (!parsed) throw std::runtime_error(config_path + ": " + parsed.error());
    const auto& config = *parsed;
    int service_port = port_of(config.api_base_url);
    if (!config.api_base_url.starts_with("http://127.0.0.1:") || service_port < 0)
      throw std::runtime_error("the configuration's apiBaseUrl is not on http://127.0.0.1");
    Json routes = routes_path.empty() ? Json::object() : Json::parse(read_text(routes_path));

    // SIGINT and SIGTERM end the program once the servers are up.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto issuer = std::make_shared<tessary::test::Issuer>();
    tessary::test::ServiceDouble service(issuer, std::nullopt, service_port);
    tessary::test::ProviderDouble provider(issuer, config.desktop_api_key.value_or(""), std::nullopt,
                                           provider_port);
    if (routes.contains("service")) script(service, routes["service"]);
    if (routes.contains("provider")) script(provider, routes["provider"]);
    if (routes.contains("displayNames"))
      for (const auto& [uid, name] : routes["displayNames"].items())
        issuer->set_display_name(
            uid, name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
    std::cout << fmt::format("service {} provider {}", service.base_url(), provider.base()) << std::endl;

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "local_service: " << e.what() << "\n";
    return 1;
  }
}
