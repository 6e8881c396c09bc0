// The service, the web origin's sign-in page, the identity provider and the
// downloads base on this machine, for development: the loopback doubles the
// tests use, as a program. It reads a configuration (the program's own format)
// and serves the service on its apiBaseUrl's port, the sign-in page on its
// webOrigin's port, the downloads base on its downloadsUrl's port and path and
// the identity provider on 47804, all on 127.0.0.1, until stopped.
//
//   local_service [--config config/development.json] [--routes routes.json]
//                 [--provider-port 47804] [--downloads FOLDER] [--approve] [--sync]
//                 [--state FILE]
//
// The sign-in page offers "Sign in as Test Member" (uid "test-member", named
// "Test Member" unless the routes name it otherwise) and "Cancel"; --approve
// sends every browser straight back signed in, with no page to press. --sync
// takes the addon's uploads as the service does, anchors and all, so that a
// signed-in program's uploads succeed, and answers every member's inbox with
// a little guild data; without --downloads it also offers a small release of
// the addon of its own making, so that Install and the data addon work with
// nothing else set up (a route scripted in the routes file still answers
// first).
//
// The tokens it issued and the anchors it acknowledged are kept in the state
// file (by default local_service.state.json beside this program) and taken
// back at the next start, so that restarting it (with another routes file,
// say) signs nobody out.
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
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "addon/downloads.h"
#include "platform/configuration.h"
#include "support/doubles/addon_release.h"
#include "support/doubles/downloads_double.h"
#include "support/doubles/service_doubles.h"
#include "support/doubles/sync_addon_double.h"
#include "support/doubles/web_origin_double.h"

namespace {

using Json = nlohmann::json;
using tessary::test::HttpDouble;
using tessary::test::Reply;

constexpr int kProviderPort = 47804;
// How often the state file is brought up to date while serving.
constexpr timespec kKeepEvery{1, 0};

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

// The guild's data and the release the service offers on its own.
void serve_own_release(tessary::test::DownloadsDouble& downloads) {
  const std::string version(tessary::test::kLocalAddonVersion);
  for (const auto& [name, bytes] :
       tessary::test::addon_release_objects(version, tessary::test::addon_release_tree(version)))
    downloads.put(name, bytes);
  downloads.put(std::string(tessary::addon::kReleasesListPath),
                tessary::test::addon_releases_json({{version, false}}));
}

std::optional<Reply> guild_data(const tessary::test::Received& received) {
  if (received.method != "GET" || received.path != "/v1/sync/addon/inbox") return std::nullopt;
  return Reply::json(200, std::string(tessary::test::kLocalGuildData));
}

// The default state file: beside this program, so that each build tree keeps
// its own and nothing is written to the player's home.
std::filesystem::path default_state_path(const char* argv0) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(argv0);
  return self.parent_path() / "local_service.state.json";
}

// The sign-ins and anchors of an earlier run. A file that does not read is
// set aside rather than overwritten, and the service starts afresh.
void take_back(const std::filesystem::path& path, tessary::test::Issuer& issuer,
               tessary::test::SyncAddonDouble& uploads) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return;
  std::ifstream in(path, std::ios::binary);
  const Json kept = Json::parse(in, nullptr, false);
  if (kept.is_object() && issuer.restore(kept.value("issuer", Json())) &&
      uploads.restore_anchors(kept.value("anchors", Json::object())))
    return;
  const std::filesystem::path aside = path.string() + ".bad-" + std::to_string(std::time(nullptr));
  std::filesystem::rename(path, aside, error);
  std::cerr << "local_service: " << path.string() << " does not read; set aside as " << aside.string()
            << "\n";
}

// Writes the text whole through a sibling, so that a reader (or a stop in the
// middle) never sees half of it.
bool write_whole(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary =
      path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) + ".tmp");
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

// Brings the state file up to date when what it should hold has changed.
class StateKeeper {
 public:
  StateKeeper(std::filesystem::path path, tessary::test::Issuer& issuer,
              tessary::test::SyncAddonDouble& uploads)
      : path_(std::move(path)), issuer_(issuer), uploads_(uploads) {}

  void keep() {
    const std::string text = Json{{"issuer", issuer_.kept()}, {"anchors", uploads_.kept_anchors()}}.dump(2);
    if (text == written_) return;
    if (write_whole(path_, text)) {
      written_ = text;
      warned_ = false;
    } else if (!warned_) {
      warned_ = true;
      std::cerr << "local_service: " << path_.string() << " could not be written: " << std::strerror(errno)
                << "\n";
    }
  }

 private:
  std::filesystem::path path_;
  tessary::test::Issuer& issuer_;
  tessary::test::SyncAddonDouble& uploads_;
  std::string written_;
  bool warned_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string config_path = "config/development.json";
  std::string routes_path;
  int provider_port = kProviderPort;
  std::string downloads_folder;
  bool approve = false;
  bool sync = false;
  std::filesystem::path state_path;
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
    } else if (i + 1 < argc && arg == "--state") {
      state_path = argv[++i];
    } else if (arg == "--approve") {
      approve = true;
    } else if (arg == "--sync") {
      sync = true;
    } else {
      std::cerr << "usage: local_service [--config FILE] [--routes FILE] [--provider-port PORT] "
                   "[--downloads FOLDER] [--approve] [--sync] [--state FILE]\n";
      return 2;
    }
  }
  if (state_path.empty()) state_path = default_state_path(argv[0]);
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
    take_back(state_path, *issuer, uploads);
    StateKeeper state(state_path, *issuer, uploads);
    tessary::test::ServiceDouble service(issuer, std::nullopt, service_port);
    tessary::test::ProviderDouble provider(issuer, config.desktop_api_key.value_or(""), std::nullopt,
                                           provider_port);
    tessary::test::WebOriginDouble web(issuer, web_port);
    web.set_approve_at_once(approve);
    issuer->set_display_name(tessary::test::WebOriginDouble::kMemberUid,
                             tessary::test::WebOriginDouble::kMemberName);
    if (sync)
      service.set_member_routes([&uploads](const tessary::test::Received& received, const std::string& uid) {
        if (std::optional<Reply> reply = uploads.answer(received, uid)) return reply;
        return guild_data(received);
      });
    if (routes.contains("service")) script(service, routes["service"]);
    if (routes.contains("provider")) script(provider, routes["provider"]);
    tessary::test::DownloadsDouble downloads(std::nullopt, downloads_port,
                                             url_part(config.downloads_url, CURLUPART_PATH));
    if (!downloads_folder.empty())
      downloads.serve_folder(downloads_folder);
    else if (sync)
      serve_own_release(downloads);
    if (routes.contains("downloads")) script_objects(downloads, routes["downloads"]);
    if (routes.contains("displayNames"))
      for (const auto& [uid, name] : routes["displayNames"].items())
        issuer->set_display_name(
            uid, name.is_string() ? std::optional<std::string>(name.get<std::string>()) : std::nullopt);
    std::cout << fmt::format("service {} provider {} downloads {} web {}", service.base_url(),
                             provider.base(), downloads.base(), web.base_url())
              << std::endl;

    std::cout << "state " << state_path.string() << std::endl;

    siginfo_t stopped;
    while (sigtimedwait(&stop_signals, &stopped, &kKeepEvery) < 0) state.keep();
    state.keep();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "local_service: " << e.what() << "\n";
    return 1;
  }
}
