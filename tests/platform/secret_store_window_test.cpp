// Against the real keyring of the test's desktop session (tests/run_windowed.sh).
#include <gtest/gtest.h>

#include "platform/secret_store.h"

namespace tessary::platform::secret_store {
namespace {

// Each name goes to the keyring through keep, which notes it so that TearDown can take it out
// again, even after a failed assertion.
class SecretStoreWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The result is dropped because a name may be gone already, as uid-a is at the end of the
    // first test.
    for (const std::string& name : written) (void)store.remove(name);
  }
  void keep(const std::string& name, const std::string& blob) {
    // The name is noted before the write, so an entry is cleaned up even when the write reports a
    // failure.
    written.push_back(name);
    ASSERT_TRUE(store.write(name, blob)) << name;
  }
  std::vector<std::string> listed(std::string_view prefix) {
    IoResult<std::vector<std::string>> names = store.list(prefix);
    EXPECT_TRUE(names) << (names ? "" : names.error().message);
    return names ? *names : std::vector<std::string>{};
  }

  SecretStore store;
  std::vector<std::string> written;
};

TEST_F(SecretStoreWindowTest, WritesListsByPrefixReadsOverwritesAndDeletes) {
  const std::string prefix = "Tessary/store-test/";
  // The length is given because the literal holds a zero byte: 7 for "refresh", 1 for the zero, 5
  // for "token" and 1 for 0xff make 14.
  const std::string blob("refresh\0token\xff", 14);
  keep(prefix + "uid-b", "second");
  // uid-b was written first, so the sorted list expected below can't be mere order of writing.
  keep(prefix + "uid-a", blob);
  keep("tessary/store-test/uid-c", "other case");
  keep("Tessary/store-testX/uid-d", "other project");
  keep("Other/store-test/uid-e", "other application");

  EXPECT_EQ(listed(prefix), (std::vector<std::string>{prefix + "uid-a", prefix + "uid-b"}));
  EXPECT_EQ(store.read(prefix + "uid-a").value(), blob);

  ASSERT_TRUE(store.write(prefix + "uid-a", "renewed"));
  EXPECT_EQ(store.read(prefix + "uid-a").value(), "renewed");
  EXPECT_EQ(listed(prefix).size(), 2u);  // replaced, not added

  // A missing name is a successful read of no value, not an error.
  EXPECT_EQ(store.read(prefix + "uid-missing").value(), std::nullopt);
  EXPECT_TRUE(store.remove(prefix + "uid-missing"));

  ASSERT_TRUE(store.remove(prefix + "uid-a"));
  EXPECT_EQ(store.read(prefix + "uid-a").value(), std::nullopt);
  EXPECT_EQ(listed(prefix), (std::vector<std::string>{prefix + "uid-b"}));
  EXPECT_EQ(store.read("Other/store-test/uid-e").value(), "other application");
}

TEST_F(SecretStoreWindowTest, NothingUnderThePrefixIsAnEmptyList) {
  EXPECT_TRUE(listed("Tessary/nothing-kept-here/").empty());
}

}  // namespace
}  // namespace tessary::platform::secret_store
