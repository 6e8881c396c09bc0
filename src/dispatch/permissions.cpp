/*
 * Sorts a call by its sender and name into a route, and builds the texts for refused and unknown
 * commands. The checks in decide run from the page's origin to the exact name, and the first that
 * fits gives the answer.
 */
#include "dispatch/permissions.h"

#include <array>

namespace tessary::dispatch::permissions {

namespace {

constexpr std::string_view kShellPrefix = "plugin:";
constexpr std::string_view kMainWindow = "main";
constexpr std::array<std::string_view, 3> kOpenShellCommands{kVersion, kListen, kUnlisten};

}  // namespace

Decision decide(std::string_view command, const Caller& caller) {
  if (!caller.local) return {Route::Refused, not_allowed(command)};
  if (!command.starts_with(kShellPrefix)) return {Route::Application, {}};
  // Reached only by "plugin:" names: a local page in another window has already been let through
  // for application commands.
  if (caller.window != kMainWindow) return {Route::Refused, not_allowed(command)};
  for (std::string_view open : kOpenShellCommands) {
    if (command == open) return {Route::Shell, {}};
  }
  return {Route::Refused, not_allowed(command)};
}

std::string not_allowed(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

std::string not_found(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not found";
  return text;
}

}  // namespace tessary::dispatch::permissions
