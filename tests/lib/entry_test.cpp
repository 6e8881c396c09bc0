/*
 * Checks the exit code of the uninstall's credential clean-up against fake stores: 0 with nothing
 * kept, 1 when listing or a removal fails.
 */
#include "lib/entry.h"

#include <gtest/gtest.h>

#include "support/fake_credential_store.h"

namespace tessary {
namespace {

TEST(UninstallCleanupTest, ExitCodes) {
  test::FakeCredentialStore none;
  EXPECT_EQ(uninstall_cleanup(none), 0);

  test::FakeCredentialStore unlisted;
  unlisted.kept["Tessary/p/u"] = "token";
  unlisted.fail_list = true;
  EXPECT_EQ(uninstall_cleanup(unlisted), 1);
  EXPECT_TRUE(unlisted.removals.empty());

  // One refused removal does not stop the rest: b is still removed after a, yet the code stays 1.
  test::FakeCredentialStore first_refused;
  first_refused.kept = {{"Tessary/p/a", "1"}, {"Tessary/p/b", "2"}};
  first_refused.fail_remove = {"Tessary/p/a"};
  EXPECT_EQ(uninstall_cleanup(first_refused), 1);
  EXPECT_EQ(first_refused.removals, (std::vector<std::string>{"Tessary/p/a", "Tessary/p/b"}));
  EXPECT_EQ(first_refused.kept.count("Tessary/p/b"), 0u);
}

}  // namespace
}  // namespace tessary
