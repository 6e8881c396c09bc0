/*
 * Takes a page's message from text or ready JSON to its reply. Both entries apply the nesting
 * limit and meet in route(), which checks the message's shape and asks permissions::decide where
 * the command belongs: it is refused, answered in shell() or handed to the dispatcher. The
 * subscriptions that shell() makes are remembered as ids in page_listeners_ under lock_, so that
 * they can be ended one at a time, or together when the page goes or the bridge is destroyed.
 */
#include "dispatch/bridge.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace tessary::dispatch::bridge {

namespace {

using commands::Answer;
using nlohmann::json;

// Thrown from the parser's callback to stop reading at the first container
// that is too deep, before it is built.
struct TooDeep {};

std::string too_deep(std::size_t deepest) {
  return fmt::format("the message is nested deeper than {} levels", deepest);
}

// Keeps its own list of open values instead of recursing, so deep nesting cannot exhaust the call
// stack. The outermost container is level 1 and plain values add no level: with deepest 1, [5]
// passes and [[5]] does not.
bool deeper_than(const json& value, std::size_t deepest) {
  std::vector<std::pair<const json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    auto [current, level] = open.back();
    open.pop_back();
    if (!current->is_structured()) continue;
    if (level > deepest) return true;
    for (const json& inner : *current) open.emplace_back(&inner, level + 1);
  }
  return false;
}

// route() holds a reference to either this object or the message's own arguments, so it has to
// outlive the call.
const json& no_arguments() {
  static const json empty = json::object();
  return empty;
}

}  // namespace

Result<json, std::string> read_message(std::string_view text, const Limits& limits) {
  if (text.size() > limits.largest_message) {
    return fail(fmt::format("the message is larger than {} bytes", limits.largest_message));
  }
  // The callback sees each container as it opens, with the number of
  // containers around it.
  const std::size_t deepest = limits.deepest;
  json::parser_callback_t guard = [deepest](int around, json::parse_event_t event, json&) {
    // The outermost container has 0 around it. With a limit of 64, the 65th opens with around at
    // 64, and 64 + 1 > 64 stops the parse.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        static_cast<std::size_t>(around) + 1 > deepest) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return json::parse(text, guard);
  } catch (const TooDeep&) {
    return fail(too_deep(deepest));
  } catch (const json::exception& e) {
    return fail("the message is not JSON: " + commands::detail::complaint(e));
  }
}

// The indent of -1 keeps the text on one line and false leaves non-ASCII characters unescaped. The
// default error handler would throw on invalid UTF-8.
std::string to_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string to_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Bridge::Bridge(commands::Dispatcher& dispatcher, events::EventHub& events, std::string version,
               PageEvents to_page, Limits limits)
    : dispatcher_(dispatcher),
      events_(events),
      version_(std::move(version)),
      to_page_(std::move(to_page)),
      limits_(limits) {}

// Each id is given back to the hub here, so the hub has to outlive the bridge.
Bridge::~Bridge() { forget_page_listeners(); }

void Bridge::invoke(std::string_view message, commands::Reply reply, const permissions::Caller& caller) {
  Result<json, std::string> read = read_message(message, limits_);
  if (!read.ok()) {
    reply(fail(std::move(read.error())));
    return;
  }
  route(read.value(), std::move(reply), caller);
}

// The value is already built, so its depth is measured by a walk and not by the parser's callback.
void Bridge::invoke_value(const json& message, commands::Reply reply, const permissions::Caller& caller) {
  if (deeper_than(message, limits_.deepest)) {
    reply(fail(too_deep(limits_.deepest)));
    return;
  }
  route(message, std::move(reply), caller);
}

void Bridge::route(const json& message, commands::Reply reply, const permissions::Caller& caller) {
  if (!message.is_object()) {
    reply(fail(std::string("the message is not an object")));
    return;
  }
  auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) {
    reply(fail(std::string("the message names no command")));
    return;
  }
  // get_ref throws when the type does not match, which the is_string check above rules out.
  const std::string& command = name->get_ref<const std::string&>();
  auto given = message.find("args");
  const json& args = (given == message.end() || given->is_null()) ? no_arguments() : *given;
  if (!args.is_object()) {
    reply(fail(fmt::format("the arguments of {} are not an object", command)));
    return;
  }

  permissions::Decision decision = permissions::decide(command, caller);
  switch (decision.route) {
    case permissions::Route::Refused:
      reply(fail(std::move(decision.refusal)));
      return;
    case permissions::Route::Shell:
      shell(command, args, reply);
      return;
    case permissions::Route::Application:
      // invoke_handler moves the reply away only after it has found the command. When it answers
      // false the reply is still intact, and the refusal can go out through it.
      if (!dispatcher_.invoke_handler(command, args, std::move(reply)))
        reply(fail(permissions::not_found(command)));
      return;
  }
}

void Bridge::shell(std::string_view command, const json& args, commands::Reply& reply) {
  if (command == permissions::kVersion) {
    reply(nlohmann::ordered_json(version_));
    return;
  }
  if (command == permissions::kListen) {
    auto event = args.find("event");
    if (event == args.end()) {
      reply(fail(commands::detail::missing_argument(command, "event")));
      return;
    }
    if (!event->is_string() || event->get_ref<const std::string&>().empty()) {
      reply(
          fail(commands::detail::invalid_argument(command, "event", "an event's name is a non-empty text")));
      return;
    }
    // The listener captures its own copy of the callback and not the bridge, so delivering an
    // event never reads the bridge's members.
    PageEvents to_page = to_page_;
    events::EventHub::ListenerId id = 0;
    {
      // Under the lock, so that forget_page_listeners cannot miss a listener
      // that is being added.
      std::lock_guard hold(lock_);
      id = events_.listen(event->get<std::string>(),
                          [to_page](events::EventHub::ListenerId listener, const std::string& name,
                                    const json& payload) { to_page(listener, name, payload); });
      page_listeners_.insert(id);
    }
    reply(nlohmann::ordered_json(id));
    return;
  }
  // permissions::kUnlisten
  auto id = args.find("id");
  if (id == args.end()) {
    reply(fail(commands::detail::missing_argument(command, "id")));
    return;
  }
  // A parsed 3 passes; -3, 3.0 and "3" are refused, so the conversion below starts from a
  // non-negative integer.
  if (!id->is_number_unsigned()) {
    reply(fail(commands::detail::invalid_argument(command, "id", "a listener's id is a whole number")));
    return;
  }
  const auto listener = id->get<events::EventHub::ListenerId>();
  bool owned = false;
  {
    std::lock_guard hold(lock_);
    // The erase tests and takes the id in one step, so of two racing calls with the same id just
    // one goes on to the hub.
    owned = page_listeners_.erase(listener) > 0;
  }
  // Only the page's own listeners: native ones are not the page's to end.
  if (owned) events_.unlisten(listener);
  // An id that is unknown or already ended gets the same null as one that was ended now.
  reply(nlohmann::ordered_json(nullptr));
}

void Bridge::forget_page_listeners() {
  std::set<events::EventHub::ListenerId> listeners;
  {
    std::lock_guard hold(lock_);
    // The ids are taken out under the lock and ended after its release, so the hub's work does not
    // hold up others who need lock_. A second call finds the set empty and does nothing.
    listeners.swap(page_listeners_);
  }
  for (auto id : listeners) events_.unlisten(id);
}

std::size_t Bridge::page_listener_count() const {
  std::lock_guard hold(lock_);
  return page_listeners_.size();
}

}  // namespace tessary::dispatch::bridge
