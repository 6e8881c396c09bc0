#pragma once
// The one web view: it shows the packed screens from the "app" scheme and
// nothing else. Navigation off the scheme and new windows are refused; web
// links the player follows open in the browser instead.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "context/context.h"

namespace tessary::shell::web_view {

inline constexpr std::string_view kScheme = "app";
// The page's origin: the packed files are served under this host only.
inline constexpr std::string_view kOrigin = "app://localhost";

// The page's own background (the theme's --background in web/src/index.css).
// The window and the view are painted in it before the page has drawn, so the
// first frame is already dark rather than a light rectangle.
inline constexpr const char* kPageBackground = "#161718";

using UrlOpener = std::function<void(const std::string& url)>;
// Prepares a new view before it loads its first page (the page's bridge).
using PageSetup = std::function<void(WebKitWebView* view)>;

// Readies this process for its web views: called once, first thing, while no
// other thread runs (it sets the environment the engine reads).
void set_up_process();

// Whether the address is a page of our own scheme and host.
bool is_own_page(std::string_view uri);

// A new view loading the context's page. The context must outlive the view;
// open_in_browser receives the http and https links the player follows.
WebKitWebView* create(const context::Context& context, UrlOpener open_in_browser,
                      const PageSetup& before_load = {});

}  // namespace tessary::shell::web_view
