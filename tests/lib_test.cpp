#include "lib.h"

#include <gtest/gtest.h>

#include "support/fake_credential_store.h"

namespace tessary {
namespace {

TEST(SwitchTest, OnlyWholeExactArgumentsAfterTheProgramPathCount) {
  struct Case {
    std::vector<std::string> args;
    bool cleanup;
    bool autostart;
  };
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
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(has_switch(c.args, kUninstallCleanup), c.cleanup);
    EXPECT_EQ(started_with_autostart(c.args), c.autostart);
  }
}

TEST(UninstallCleanupTest, ExitCodes) {
  test::FakeCredentialStore none;
  EXPECT_EQ(uninstall_cleanup(none), 0);

  test::FakeCredentialStore unlisted;
  unlisted.kept["Tessary/p/u"] = "token";
  unlisted.fail_list = true;
  EXPECT_EQ(uninstall_cleanup(unlisted), 1);
  EXPECT_TRUE(unlisted.removals.empty());

  test::FakeCredentialStore first_refused;
  first_refused.kept = {{"Tessary/p/a", "1"}, {"Tessary/p/b", "2"}};
  first_refused.fail_remove = {"Tessary/p/a"};
  EXPECT_EQ(uninstall_cleanup(first_refused), 1);
  EXPECT_EQ(first_refused.removals, (std::vector<std::string>{"Tessary/p/a", "Tessary/p/b"}));
  EXPECT_EQ(first_refused.kept.count("Tessary/p/b"), 0u);
}

}  // namespace
}  // namespace tessary
