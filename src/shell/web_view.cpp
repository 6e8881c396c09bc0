#include "shell/web_view.h"

#include <libsoup/soup.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/shell_log.h"
#include "platform/app_paths.h"
#include "platform/browser.h"

namespace tessary::shell::web_view {

namespace {

constexpr const char* kViewDataKey = "tessary-view";

// The page draws without GL compositing: the compositor's GL context and its
// buffers held about 80 MB of the web process (185 MB PSS with it, 103 MB
// without, measured with bench/idle_cost.py), and the splash painted sooner
// without it. The screens are still pages with small transitions; nothing on
// them needs the GPU.
[[maybe_unused]] constexpr WebKitHardwareAccelerationPolicy kAccelerationPolicy =
    WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

// The engine's system-wide memory-pressure monitor is off (see
// set_up_process); the web process watches its own size instead and
// releases what it can once it passes a third of this limit, more at half.
// Idle, it holds about 70 MB of its own, so only a page that grew well past
// that is trimmed.
constexpr guint kWebProcessMemoryLimitMb = 300;

struct ViewData {
  const context::Context* context;
  UrlOpener open_in_browser;
};

ViewData* data_of(WebKitWebView* view) {
  return view != nullptr ? static_cast<ViewData*>(g_object_get_data(G_OBJECT(view), kViewDataKey)) : nullptr;
}

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  ViewData* data = data_of(webkit_uri_scheme_request_get_web_view(request));
  if (data == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page of ours");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  context::assets::Response answer = context::assets::serve(
      data->context->assets, data->context->content_security_policy, path != nullptr ? path : "/");
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (answer.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

#ifdef TESSARY_AUTOMATION
// Only the program the windowed tests build (never the player's) defines
// TESSARY_AUTOMATION: there a WebDriver session (WebKitWebDriver) drives the
// main window's own view, bridge and all, instead of a browser window of its
// own. The process has one such view, made before any session can start.
WebKitWebView* automated_view = nullptr;

// The window keeps the view; the session only borrows it.
WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer) { return automated_view; }

void allow_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                     g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), nullptr);
                   }),
                   nullptr);
}
#endif

// Where the page's stored data (its local storage among it) lives: in the
// data folder, so it survives a restart; none when the folders cannot be
// made, and it then lives in memory.
struct DataPlaces {
  std::string data;
  std::string cache;
  bool operator<(const DataPlaces& other) const {
    return data != other.data ? data < other.data : cache < other.cache;
  }
};

std::optional<DataPlaces> data_places() {
  IoResult<std::filesystem::path> data = platform::data_folder();
  IoResult<std::filesystem::path> cache = platform::cache_folder();
  if (data && platform::ensure_private_folder(*data) && cache && platform::ensure_private_folder(*cache))
    return DataPlaces{(*data / "webview").string(), (*cache / "webview").string()};
  log_warning("the page's data is kept in memory only: the data folder cannot be made");
  return std::nullopt;
}

WebKitWebContext* new_web_context(const std::optional<DataPlaces>& places) {
  WebKitWebsiteDataManager* manager =
      places ? webkit_website_data_manager_new("base-data-directory", places->data.c_str(),
                                               "base-cache-directory", places->cache.c_str(), nullptr)
             : webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
  auto* made = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                               "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(made, scheme.c_str(), &serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(made);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef TESSARY_AUTOMATION
  allow_automation(made);
#endif
  return made;
}

// One engine per data folder, found afresh for each view: two engines must
// never share a folder's stored data, and a view made for another data
// folder (a test's new home) must not land in the first one's. The program
// has one. Kept for the life of the process; used on the event-loop thread
// only.
WebKitWebContext* web_context() {
  static std::map<std::optional<DataPlaces>, WebKitWebContext*> contexts;
  std::optional<DataPlaces> places = data_places();
  auto found = contexts.find(places);
  if (found != contexts.end()) return found->second;
  WebKitWebContext* made = new_web_context(places);
  contexts.emplace(std::move(places), made);
  return made;
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  bool followed_link =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  ViewData* data = data_of(view);
  if (followed_link && data != nullptr && data->open_in_browser && platform::browser::is_web_address(target))
    data->open_in_browser(target);
  return TRUE;
}

}  // namespace

void set_up_process() {
  // The engine's system-wide memory-pressure monitor polls its /proc and
  // cgroup files every second, byte by byte: a fifth to a third of the idle
  // program's CPU, and forcing the web process to release showed nothing it
  // could give back. The web process watches its own size instead
  // (kWebProcessMemoryLimitMb).
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
#ifndef TESSARY_AUTOMATION
  // The page draws without GL compositing (kAccelerationPolicy), and the
  // view shows it the same without the DMA-BUF renderer. With the renderer
  // the engine brings up EGL in this process (about 0.17 s with Mesa) before
  // it starts the web process; without it, just after, so the two overlap:
  // the page's load began and the splash painted 0.11 s sooner on a quiet
  // machine (bench/idle_cost.py's marks, five runs side by side). A player's
  // own setting of the variable is left as it is.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
#endif
}

bool is_own_page(std::string_view uri) {
  std::string origin = std::string(kOrigin);
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

WebKitWebView* create(const context::Context& context, UrlOpener open_in_browser,
                      const PageSetup& before_load) {
  WebKitSettings* settings = webkit_settings_new();
  // The inspector is for developers: release builds leave it out.
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef TESSARY_AUTOMATION
  // The automated program keeps the engine's own compositing policy:
  // WebKitWebDriver's screenshots wait for a composited frame that never
  // comes without it.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "settings",
                                            settings, "is-controlled-by-automation", TRUE, nullptr));
  automated_view = view;
#else
  webkit_settings_set_hardware_acceleration_policy(settings, kAccelerationPolicy);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "settings", settings, nullptr));
#endif
  g_object_unref(settings);
  GdkRGBA background{};
  gdk_rgba_parse(&background, kPageBackground);
  webkit_web_view_set_background_color(view, &background);
  g_object_set_data_full(G_OBJECT(view), kViewDataKey, new ViewData{&context, std::move(open_in_browser)},
                         [](gpointer data) { delete static_cast<ViewData*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  if (before_load) before_load(view);
  std::string page = std::string(kOrigin) + "/" + context.window.url;
  webkit_web_view_load_uri(view, page.c_str());
  return view;
}

}  // namespace tessary::shell::web_view
