// The updatable test copy of the program (tests/CMakeLists.txt): built with a
// configuration whose updater key was made in the build tree, so that tests
// can sign stand-in releases it trusts. Only trees that build the program
// have it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/configuration.h"
#include "platform/updater.h"
#include "platform/updater_signature.h"
#include "support/minisign.h"
#include "support/temp_dir.h"

#ifdef TESSARY_UPDATABLE_CONFIGURATION

namespace tessary::platform::updater {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;

const fs::path kKeyDir = TESSARY_TEST_UPDATER_KEY_DIR;

// A release signed with the build tree's secret key by Debian's minisign,
// as the end-to-end tests sign their stand-ins; answers the signature file.
std::string sign_release(const test::TempDir& dir, const std::string& version) {
  test::write_file(dir / "release", "a stand-in of Tessary " + version + "\n");
  const std::string command = "minisign -S -s '" + (kKeyDir / "updater.key").string() + "' -m '" +
                              (dir / "release").string() + "' -t '" + trusted_comment(version) +
                              "' >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return read_file(dir / "release.minisig");
}

TEST(UpdatableCopyTest, TrustsReleasesSignedWithTheBuildTreesKeyOnly) {
  auto configuration = configuration::parse(read_file(TESSARY_UPDATABLE_CONFIGURATION));
  ASSERT_TRUE(configuration) << configuration.error();
  ASSERT_TRUE(configuration->updater_public_key);
  EXPECT_EQ(configuration->downloads_url, "http://127.0.0.1:" + std::to_string(TESSARY_TEST_DOWNLOADS_PORT) +
                                              "/v0/b/tessary-test.appspot.com/o/");
  auto key = parse_public_key(*configuration->updater_public_key);
  ASSERT_TRUE(key) << key.error();

  test::TempDir dir;
  auto signature = parse_signature(sign_release(dir, "9.9.9"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(check_comment(*key, *signature, trusted_comment("9.9.9")));
  EXPECT_TRUE(check_bytes(*key, *signature, bytes_of(read_file(dir / "release"))));

  // The development configuration's key, whose secret is in no repository,
  // does not trust it.
  auto development =
      configuration::parse(read_file(fs::path(TESSARY_SOURCE_DIR) / "config" / "development.json"));
  ASSERT_TRUE(development && development->updater_public_key);
  auto development_key = parse_public_key(*development->updater_public_key);
  ASSERT_TRUE(development_key);
  EXPECT_FALSE(check_comment(*development_key, *signature, trusted_comment("9.9.9")));
}

TEST(UpdatableCopyTest, TheSecretKeyStaysPrivateInTheBuildTree) {
  const fs::path secret = kKeyDir / "updater.key";
  struct stat info {};
  ASSERT_EQ(stat(secret.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  const std::string relative = fs::relative(secret, TESSARY_BINARY_DIR).string();
  EXPECT_FALSE(relative.starts_with("..")) << relative;
}

// The copy carries that configuration, key and all, as its built-in one.
TEST(UpdatableCopyTest, TheCopyIsBuiltWithThatConfiguration) {
  const std::string program = read_file(TESSARY_UPDATABLE_PROGRAM);
  const std::string text = read_file(TESSARY_UPDATABLE_CONFIGURATION);
  auto configuration = configuration::parse(text);
  ASSERT_TRUE(configuration && configuration->updater_public_key);
  EXPECT_NE(program.find(*configuration->updater_public_key), std::string::npos);
}

}  // namespace
}  // namespace tessary::platform::updater

#endif
