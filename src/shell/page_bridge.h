#pragma once
// The page's way to the native side, in the web view: commands in, answers
// and events out, over WebKit's script message handler with reply.
//
// Who may send. The message handler lives in a script world of its own
// (kWorld), which page scripts cannot enter: there the handler object exists,
// and the only script that runs in it is the relay below, which WebKit injects
// into the top frame alone, and only into documents of our own scheme and host
// ("app://localhost/*"). Subframes, whatever their origin, have no handler and
// no relay; so every message comes from the main frame of one of our pages.
// The view's address is checked again on every message and gives the
// permissions their "local" (web_view::is_own_page).
//
// The page and the relay speak through two DOM events on the document, whose
// details are texts (texts cross between worlds unchanged):
//   page -> relay  "tessary:call"  "<id> <message JSON text>", cancelable; the
//                  relay cancels it, so the page knows the call was taken
//   relay -> page  "tessary:reply" "<id> 1 <answer JSON text>" or
//                                  "<id> 0 <failure text>"
// The message is {"cmd": name, "args": {...}} (dispatch/bridge.h); the relay posts
// its text to the handler, which answers the JSON text of the command's
// answer or fails with its failure text.
//
// Events: the page listens with "plugin:event|listen" and hears, in one call
// of window.__tessaryEvents(events) per batch, the JSON text of a list of
// [listener id, event name, payload]. The text is the function's argument,
// never part of the script.
//
// Answers may come from any thread; each reaches the page once, on the
// event-loop thread, or is dropped when the page that asked has gone (a
// reload or another page of ours) or the view has. A page that goes ends its
// subscriptions.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "dispatch/bridge.h"
#include "dispatch/commands.h"
#include "dispatch/events.h"

namespace tessary::shell::page_bridge {

inline constexpr std::string_view kHandler = "tessary";
inline constexpr std::string_view kWorld = "tessary-bridge";

struct Services {
  dispatch::commands::Dispatcher& dispatcher;
  dispatch::events::EventHub& events;
  std::string version;  // answers "plugin:app|version"
  dispatch::bridge::Limits limits = {};
};

// Connects the view's pages to the commands and events; on the event-loop
// thread, before the view loads its first page. The services must outlive the
// view; the connection ends with it.
void attach(WebKitWebView* view, Services services);

}  // namespace tessary::shell::page_bridge
