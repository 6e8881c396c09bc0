#pragma once
// Where the page's messages come in. The window hands every message of the
// page to invoke() with a reply callback; the bridge checks the message,
// applies the page's permissions, answers the shell's own commands and passes
// the application's commands to the dispatcher.
//
// Page -> native, one message per call (JSON text, or its value through
// invoke_value):
//   {"cmd": "sync_answer", "args": {"installId": "a1", "yours": true}}
//   "args" absent or null counts as {}; any other key is ignored.
// Native -> page, exactly once per message, from any thread (the window posts
// it to its own thread): the reply callback's Answer, a JSON value on success
// (the call's promise resolves with it) or a text on failure (the promise
// rejects with that text). to_text() writes a value for the page.
//
// The shell's commands:
//   {"cmd": "plugin:app|version"}                            -> "1.0.2"
//   {"cmd": "plugin:event|listen", "args": {"event": "sync-changed"}}
//                                                            -> listener id (a number)
//   {"cmd": "plugin:event|unlisten", "args": {"id": 3}}      -> null
// Events, native -> page: PageEvents(id, event, payload) for every event a
// page listener hears, called on the emitting thread; the window posts it to
// its thread and hands id, event and payload to the page's event function as
// arguments. After unlisten (or forget_page_listeners) has returned it is not
// called again for that id; the window should still drop an id the page no
// longer knows, since a posted event may be on its way.
//
// Refusals (all failures, the message is otherwise ignored): a text over
// Limits::largest_message bytes, a text that is not JSON, nesting deeper than
// Limits::deepest, a message that is not an object or names no command, and
// arguments that are not an object; "Command X not allowed by ACL" and
// "Command X not found".

#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "dispatch/commands.h"
#include "dispatch/events.h"
#include "dispatch/permissions.h"

namespace tessary::dispatch::bridge {

using PageEvents = std::function<void(events::EventHub::ListenerId, const std::string& event,
                                      const nlohmann::json& payload)>;

struct Limits {
  std::size_t largest_message = 1024 * 1024;  // bytes of message text
  std::size_t deepest = 64;                   // arrays and objects inside one another
};

// Reads one message text within the limits: its JSON value or the refusal.
Result<nlohmann::json, std::string> read_message(std::string_view text, const Limits& limits = {});

// The JSON text of an answer or an event's payload for the page; text that is
// not UTF-8 is written with U+FFFD in its place, never refused.
std::string to_text(const nlohmann::json& value);
// An answer's members stay in the order the command wrote them.
std::string to_text(const nlohmann::ordered_json& value);

class Bridge {
 public:
  Bridge(commands::Dispatcher& dispatcher, events::EventHub& events, std::string version, PageEvents to_page,
         Limits limits = {});
  // Leaves every event the page listens to.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // One message of the page; the reply is called exactly once, from any
  // thread. Safe from any thread.
  void invoke(std::string_view message, commands::Reply reply, const permissions::Caller& caller = {});
  // The same for a message read already (its size was capped by its reader).
  // Named apart: a std::string would convert to either.
  void invoke_value(const nlohmann::json& message, commands::Reply reply,
                    const permissions::Caller& caller = {});

  // The page went (reloaded or navigated): its subscriptions end.
  void forget_page_listeners();
  std::size_t page_listener_count() const;

 private:
  void route(const nlohmann::json& message, commands::Reply reply, const permissions::Caller& caller);
  void shell(std::string_view command, const nlohmann::json& args, commands::Reply& reply);

  commands::Dispatcher& dispatcher_;
  events::EventHub& events_;
  const std::string version_;
  const PageEvents to_page_;
  const Limits limits_;

  mutable std::mutex lock_;
  std::set<events::EventHub::ListenerId> page_listeners_;  // guarded by lock_
};

}  // namespace tessary::dispatch::bridge
