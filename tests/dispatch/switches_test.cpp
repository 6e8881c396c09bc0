/*
 * Runs argument lists through has_switch and started_with_autostart and checks that a switch
 * counts only as a whole, exact argument after the first one.
 */
#include "dispatch/switches.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessary {
namespace {

TEST(SwitchTest, OnlyWholeExactArgumentsAfterTheProgramPathCount) {
  struct Case {
    std::vector<std::string> args;
    bool cleanup;
    bool autostart;
  };
  // The empty list must be handled as well, since there is not even a program path to skip. Both
  // switches may appear together, in any position after the path.
  for (const Case& c : std::vector<Case>{
           {{}, false, false},
           {{"/usr/bin/tessary"}, false, false},
           {{"/usr/bin/tessary", "--autostart"}, false, true},
           {{"/usr/bin/tessary", "--uninstall-cleanup"}, true, false},
           {{"/usr/bin/tessary", "x", "--uninstall-cleanup", "--autostart"}, true, true},
           // The program's own path is never a switch.
           {{"--uninstall-cleanup"}, false, false},
           {{"--autostart"}, false, false},
           {{"/usr/bin/tessary", "--AUTOSTART"}, false, false},
           {{"/usr/bin/tessary", "--autostart "}, false, false},
           {{"/usr/bin/tessary", "-autostart"}, false, false},
           {{"/usr/bin/tessary", "--autostart=1"}, false, false},
           {{"/usr/bin/tessary", "--Uninstall-Cleanup"}, false, false},
       }) {
    // Adds the argument list to a failure message, as the rows have no names.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(has_switch(c.args, kUninstallCleanup), c.cleanup);
    EXPECT_EQ(started_with_autostart(c.args), c.autostart);
  }
}

}  // namespace
}  // namespace tessary
