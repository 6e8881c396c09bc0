#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace tessary::platform::secret_store {
namespace {

// Reserved address space, never touched: a 4 GiB blob costs no memory.
TEST(SecretStoreTest, RefusesABlobOfFourGibibytesBeforeAskingTheKeyring) {
  constexpr std::size_t kFour = std::size_t{1} << 32;
  void* space = mmap(nullptr, kFour, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(space, MAP_FAILED);
  SecretStore store;
  IoStatus written = store.write("Tessary/p/u", std::string_view(static_cast<const char*>(space), kFour));
  munmap(space, kFour);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(written.error().message, "too long");
}

TEST(SecretStoreTest, RefusesATargetThatIsNotText) {
  SecretStore store;
  IoStatus written = store.write("Tessary/p/\xff", "token");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "a target name");
}

}  // namespace
}  // namespace tessary::platform::secret_store
