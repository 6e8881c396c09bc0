/*
 * Checks how decide routes a command name and its caller: to the shell, to the application, or to
 * a refusal that carries its own text. One table pairs commands with callers that differ from the
 * main window's page in a single field, and a second test pins the wording of both error messages.
 */
#include "dispatch/permissions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::dispatch::permissions {
namespace {

struct Case {
  std::string command;
  Caller caller;
  Decision expected;
};

TEST(PermissionsTest, OnlyTheScreensShellCommandsAreOpenAndOnlyToTheMainWindowsOwnPage) {
  // The default Caller stands for the main window's local page; the next two each change one
  // field, so a refusal can be put down to that field.
  const Caller main;
  const Caller other_window{.window = "settings"};
  const Caller remote{.local = false};
  const Decision shell{Route::Shell, ""};
  const Decision application{Route::Application, ""};
  // Spells the text out instead of calling not_allowed, so a change of wording there shows up here
  // as well.
  auto refused = [](std::string_view command) {
    return Decision{Route::Refused, "Command " + std::string(command) + " not allowed by ACL"};
  };
  // Names must match exactly: another case or a trailing blank is refused. The bare prefix
  // "plugin:" is refused too, while the empty name lacks the prefix and goes to the application.
  const std::vector<Case> cases{
      {"plugin:app|version", main, shell},
      {"plugin:event|listen", main, shell},
      {"plugin:event|unlisten", main, shell},
      {"plugin:app|version", other_window, refused("plugin:app|version")},
      {"plugin:app|version", remote, refused("plugin:app|version")},
      {"plugin:dialog|open", main, refused("plugin:dialog|open")},
      {"plugin:notification|notify", main, refused("plugin:notification|notify")},
      {"plugin:updater|check", main, refused("plugin:updater|check")},
      {"plugin:log|log", main, refused("plugin:log|log")},
      {"plugin:window|set_size", main, refused("plugin:window|set_size")},
      {"plugin:event|emit", main, refused("plugin:event|emit")},
      {"plugin:App|version", main, refused("plugin:App|version")},
      {"plugin:app|version ", main, refused("plugin:app|version ")},
      {"plugin:", main, refused("plugin:")},
      // Application commands need no grant; whether one exists is the
      // dispatcher's to say.
      {"sync_now", main, application},
      {"sync_now", other_window, application},
      {"no_such_command", main, application},
      {"", main, application},
      {"sync_now", remote, refused("sync_now")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide(c.command, c.caller), c.expected) << c.command << " from " << c.caller.window;
  }
}

TEST(PermissionsTest, RefusalTexts) {
  EXPECT_EQ(not_allowed("plugin:dialog|open"), "Command plugin:dialog|open not allowed by ACL");
  EXPECT_EQ(not_found("sync_nowx"), "Command sync_nowx not found");
}

}  // namespace
}  // namespace tessary::dispatch::permissions
