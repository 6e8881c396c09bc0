#pragma once
// What the page may call. Besides the application's own commands (the
// dispatcher's), the shell answers a few commands of its own, named
// "plugin:" + area + "|" + command. The page may call only the three the
// screens use: the application's version and subscribing to and leaving an
// event. Every other shell command stays closed, and nothing is granted at
// run time.

#include <string>
#include <string_view>

namespace tessary::dispatch::permissions {

inline constexpr std::string_view kVersion = "plugin:app|version";
inline constexpr std::string_view kListen = "plugin:event|listen";
inline constexpr std::string_view kUnlisten = "plugin:event|unlisten";

// Who makes the call: the label of the window whose page sends it, and
// whether that page is one of the application's own packed pages.
struct Caller {
  std::string_view window = "main";
  bool local = true;
};

enum class Route {
  Shell,        // one of the three shell commands: the bridge answers it
  Application,  // an application command: the dispatcher's, or not found
  Refused,      // answer `refusal`
};

struct Decision {
  Route route;
  std::string refusal;

  bool operator==(const Decision&) const = default;
};

// "plugin:" at the start makes a shell command, allowed only for the main
// window's own pages; any other name is an application command, allowed for
// the application's own pages.
Decision decide(std::string_view command, const Caller& caller = {});

// "Command " + name + " not allowed by ACL"
std::string not_allowed(std::string_view command);
// "Command " + name + " not found"
std::string not_found(std::string_view command);

}  // namespace tessary::dispatch::permissions
