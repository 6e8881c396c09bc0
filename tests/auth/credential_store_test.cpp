/*
 * Checks, against a fake store held in memory, how the names of kept credentials are put together
 * and how the bulk deletion picks them out by prefix and reports errors.
 */
#include "auth/credential_store.h"

#include <gtest/gtest.h>

#include "support/fake_credential_store.h"

namespace tessary::auth::session {
namespace {

TEST(TargetNameTest, JoinsPrefixProjectAndUidAsTheyAre) {
  EXPECT_EQ(target_name("guild-prod", "uid123"), "Tessary/guild-prod/uid123");
  // Nothing is escaped, so a slash in the project adds a level to the name and "*" stays a plain
  // character.
  EXPECT_EQ(target_name("a/b", "*"), "Tessary/a/b/*");
}

TEST(DeleteAllKeptTest, DeletesEveryProjectsCredentialsAndNothingElse) {
  test::FakeCredentialStore store;
  // The prefix match respects case: "tessary/p1/c" is left alone along with "Other/x".
  store.kept = {{"Tessary/p1/a", "1"}, {"Tessary/p2/b", "2"}, {"tessary/p1/c", "3"}, {"Other/x", "4"}};
  ASSERT_TRUE(delete_all_kept(store));
  EXPECT_EQ(store.removals, (std::vector<std::string>{"Tessary/p1/a", "Tessary/p2/b"}));
  EXPECT_EQ(store.kept.size(), 2u);
  EXPECT_TRUE(store.kept.count("tessary/p1/c"));
  EXPECT_TRUE(store.kept.count("Other/x"));
}

TEST(DeleteAllKeptTest, TriesEveryOneAndAnswersTheFirstFailure) {
  test::FakeCredentialStore store;
  store.kept = {{"Tessary/p/a", "1"}, {"Tessary/p/b", "2"}, {"Tessary/p/c", "3"}};
  store.fail_remove = {"Tessary/p/b", "Tessary/p/c"};
  IoStatus result = delete_all_kept(store);
  ASSERT_FALSE(result);
  // Both b and c fail, and b's error is the one kept. The fake records attempts, so all three
  // names count as removals although only a is gone.
  EXPECT_EQ(result.error().message, "refused: Tessary/p/b");
  EXPECT_EQ(store.removals.size(), 3u);
  EXPECT_FALSE(store.kept.count("Tessary/p/a"));
}

TEST(DeleteAllKeptTest, AFailedListingDeletesNothing) {
  test::FakeCredentialStore store;
  store.kept = {{"Tessary/p/a", "1"}};
  store.fail_list = true;
  IoStatus result = delete_all_kept(store);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the store is locked");
  EXPECT_TRUE(store.removals.empty());
}

}  // namespace
}  // namespace tessary::auth::session
