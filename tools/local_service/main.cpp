// The service, the web origin's sign-in page, the identity provider and the
// downloads base on this machine, for development: the loopback doubles the
// tests use, as a program. It reads a configuration (the program's own format)
// and serves the service on its apiBaseUrl's port, the sign-in page on its
// webOrigin's port, the downloads base on its downloadsUrl's port and path and
// the identity provider on 47804, all on 127.0.0.1, until stopped.
//
//   local_service [--config config/development.json] [--routes routes.json]
//                 [--provider-port 47804] [--downloads FOLDER] [--approve] [--sync]
//
// The sign-in page offers "Sign in as Test Member" (uid "test-member", named
// "Test Member" unless the routes name it otherwise) and "Cancel"; --approve
// sends every browser straight back signed in, with no page to press. --sync
// takes the addon's uploads as the service does, anchors and all, so that a
// signed-in program's uploads succeed (a route scripted in the routes file
// still answers first).
//
// Port 0 (in the configuration or --provider-port) lets the system choose;
// the first line printed names the addresses served. The downloads base
// answers each object from the file of that name under FOLDER (read when
// asked, so releases can be dropped in while it runs). A routes file scripts
// answers per route or object and names members:
//
//   {"service":  {"GET /v1/sync/addon/inbox": {"status": 200, "body": {"guild": null}}},
//    "provider": {"POST /v1/token": {"status": 503, "body": "", "delayMs": 500}},
//    "downloads": {"downloads/addon/releases.json": {"status": 503}},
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
#include "support/doubles/downloads_double.h"
#include "support/doubles/service_doubles.h"
#include "support/doubles/sync_addon_double.h"
#include "support/doubles/web_origin_double.h"

namespace {

using Json = nlohmann::json;
using tessary::test::HttpDouble;
using tessary::test::Reply;

constexpr int kProviderPort = 47804;

std::string url_part(const std::string& url, CURLUPart which) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  char* part = nullptr;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), which, &part, 0) != CURLUE_OK)
    return {};
  std::string text = part;
  curl_free(part);
  return text;
}

// The port of a local address, or -1 when it is not on http://127.0.0.1.
int local_port(const std::string& url) {
  std::string port = url_part(url, CURLUPART_PORT);
  if (!url.starts_with("http://127.0.0.1:") || port.empty()) return -1;
  return std::atoi(port.c_str());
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

void script_objects(tessary::test::DownloadsDouble& downloads, const Json& objects) {
  for (const auto& [name, answer] : objects.items()) downloads.script_object(name, reply_of(answer));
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
  std::string downloads_folder;
  bool approve = false;
  bool sync = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 < argc && arg == "--config") {
      config_path = argv[++i];
    } else if (i + 1 < argc && arg == "--routes") {
      routes_path = argv[++i];
    } else if (i + 1 < argc && arg == "--provider-port") {
      provider_port = std::atoi(argv[++i]);
    } else if (i + 1 < argc && arg == "--downloads") {
      downloads_folder = argv[++i];
    } else if (arg == "--approve") {
      approve = true;
    } else if (arg == "--sync") {
      sync = true;
    } else {
      std::cerr << "usage: local_service [--config FILE] [--routes FILE] [--provider-port PORT] "
                   "[--downloads FOLDER] [--approve] [--sync]\n";
      return 2;
    }
  }
  try {
    auto parsed = tessary::platform::configuration::parse(read_text(config_path));
    if (!parsed) throw std::runtime_error(config_path + ": " + parsed.error());
    const auto& config = *parsed;
    int service_port = local_port(config.api_base_url);
    if (service_port < 0)
      throw std::runtime_error("the configuration's apiBaseUrl is not on http://127.0.0.1");
    int downloads_port = local_port(config.downloads_url);
    if (downloads_port < 0)
      throw std::runtime_error("the configuration's downloadsUrl is not on http://127.0.0.1");
    int web_port = local_port(config.web_origin);
    if (web_port < 0) throw std::runtime_error("the configuration's webOrigin is not on http://127.0.0.1");
    Json routes = routes_path.empty() ? Json::object() : Json::parse(read_text(routes_path));

    // SIGINT and SIGTERM end the program once the servers are up.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tessary::test::SyncAddonDouble uploads;  // outlives the service that routes to it
    auto issuer = std::make_shared<tessary::test::Issuer>();
    tessary::test::ServiceDouble service(issuer, std::nullopt, service_port);
    tessary::test::ProviderDouble provider(issuer, config.desktop_api_key.value_or(""), std::nullopt,
                                           provider_port);
    tessary::test::WebOriginDouble web(issuer, web_port);
    web.set_approve_at_once(approve);
    issuer->set_display_name(tessary::test::WebOriginDouble::kMemberUid,
                             tessary::test::WebOriginDouble::kMemberName);
    if (sync) uploads.attach(service);
    if (routes.contains("service")) script(service, routes["service"]);
    if (routes.contains("provider")) script(provider, routes["provider"]);
    tessary::test::DownloadsDouble downloads(std::nullopt, downloads_port,
                                             url_part(config.downloads_url, CURLUPART_PATH));
    if (!downloads_folder.empty()) downloads.serve_folder(downloads_folder);
    if (routes.contains("downloads")) script_objects(downloads, routes["downloads"]);
    if (routes.contains("displayNames"))
      for (const auto& [uid, name] : routes["displayNames"].items())
        issuer->set_display_name(
            uid, name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
    std::cout << fmt::format("service {} provider {} downloads {} web {}", service.base_url(),
                             provider.base(), downloads.base(), web.base_url())
              << std::endl;

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "local_service: " << e.what() << "\n";
    return 1;
  }
}
