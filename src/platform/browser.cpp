/*
 * Parses an address with GLib and passes it to the desktop's default handler only if it has a web
 * scheme and a non-empty host.
 */
#include "platform/browser.h"

#include <gio/gio.h>

namespace tessary::platform::browser {

bool is_web_address(std::string_view url) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  bool web = (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
             host != nullptr && host[0] != '\0';
  g_uri_unref(uri);
  return web;
}

Status<std::string> open(std::string_view url) {
  if (!is_web_address(url))
    return fail(std::string("only http and https addresses are opened in the browser"));
  std::string text(url);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = "the browser could not be opened: ";
    // The text belongs to the error, so it is copied before the error is freed.
    message += error != nullptr ? error->message : "no handler";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(message));
  }
  return ok_unit;
}

}  // namespace tessary::platform::browser
