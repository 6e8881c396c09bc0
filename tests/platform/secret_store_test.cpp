/*
 * Checks which error the secret store gives for input it refuses and for a keyring that fails or
 * is absent. The failures come from oversized or malformed arguments, from GErrors built by hand
 * and passed to keyring_error, and from a bus address that leads nowhere. Kinds and message texts
 * are compared exactly, so rewording a message means changing it here too.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/mman.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tessary::platform::secret_store {
namespace {

// Reserved address space, never touched: a 4 GiB blob costs no memory.
TEST(SecretStoreTest, RefusesABlobOfFourGibibytesBeforeAskingTheKeyring) {
  // 4294967296 is one more than an unsigned 32-bit length can hold; cut down to 32 bits it would
  // become 0 and look like an empty blob.
  constexpr std::size_t kFour = std::size_t{1} << 32;
  // With PROT_NONE, reading a single byte would crash the test, so the refusal has to rest on the
  // length alone.
  void* space = mmap(nullptr, kFour, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(space, MAP_FAILED);
  SecretStore store;
  IoStatus written = store.write("Tessary/p/u", std::string_view(static_cast<const char*>(space), kFour));
  // Unmapped before the assertions, since a failing ASSERT returns from the test at once.
  munmap(space, kFour);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(written.error().message, "too long");
}

TEST(SecretStoreTest, RefusesATargetThatIsNotText) {
  SecretStore store;
  // The byte 0xff occurs nowhere in valid UTF-8, so this target cannot be text.
  IoStatus written = store.write("Tessary/p/\xff", "token");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "a target name");
}

TEST(SecretStoreTest, EveryKeyringFailureNamesTheKeyring) {
  const char* login = "Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d";
  struct Case {
    GQuark domain;
    int code;
    const char* text;
    bool storing;
    IoErrorKind kind;
    std::string message;
  };
  // The first two rows differ only in storing: the same missing object is NotFound for a write,
  // which has nowhere to put the secret, and Other for the remaining operations. The last row
  // expects a fixed sentence without the library's own text.
  const Case cases[] = {
      // A keyring started without a login collection: nowhere to keep it.
      {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, login, true, IoErrorKind::NotFound,
       std::string("the keyring (Secret Service) has no collection to keep it in: ") + login},
      {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, login, false, IoErrorKind::Other,
       std::string("the keyring (Secret Service) failed: ") + login},
      {SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "Cannot unlock", true, IoErrorKind::Other,
       "the keyring (Secret Service) failed: Cannot unlock"},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "The name is not activatable", true, IoErrorKind::NotFound,
       "no keyring (Secret Service) is running"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    IoError error = keyring_error(g_error_new_literal(c.domain, c.code, c.text), c.storing);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.message, c.message);
  }
}

// No session bus at all, as in a session without a desktop: every failure is
// the keyring's, in words that name it.
TEST(SecretStoreTest, WithoutAKeyringEveryFailureSaysSo) {
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer from getenv. An empty optional records that
  // the variable was not set, so that it can be removed again afterwards.
  std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessary-test-bus", 1);
  SecretStore store;
  IoStatus written = store.write("Tessary/p/u", "token");
  IoResult<std::vector<std::string>> listed = store.list("Tessary/");
  // The environment belongs to the whole process, so it is restored before any assertion can leave
  // the test and pass the dead address on to later tests.
  if (kept)
    setenv("DBUS_SESSION_BUS_ADDRESS", kept->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(written.error().message, "no keyring (Secret Service) is running");
  // Listing has to fail as well: an empty list would read as a keyring that holds no entries.
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind, IoErrorKind::NotFound);
}

}  // namespace
}  // namespace tessary::platform::secret_store
