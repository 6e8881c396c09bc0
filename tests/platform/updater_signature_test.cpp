/*
 * Checks the reading of minisign key and signature files and the two verifications made with them.
 * A key and a signature are parsed first, then check_comment tests the signed trusted comment
 * against an expected text and check_bytes tests the file's contents. Two tests use files signed
 * by the minisign tool itself, one from stored fixtures and one with the tool run on the spot. The
 * other two damage well-formed files piece by piece and expect a particular error for each damage.
 */
#include "platform/updater_signature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/minisign.h"
#include "support/temp_dir.h"

namespace tessary::platform::updater {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::bytes_of;
using test::read_file;

// TESSARY_SOURCE_DIR has to be defined by the build, as a string that names the source folder.
const fs::path kFixture = fs::path(TESSARY_SOURCE_DIR) / "tests/data/updater";

// The configuration's form of a key file: the file's text in base64.
std::string configured(const std::string& key_file) { return base64(bytes_of(key_file)); }

// Made by Debian's minisign tool (tests/data/updater/make-fixture.sh).
TEST(UpdaterSignatureTest, AcceptsWhatTheMinisignToolSigned) {
  auto key = parse_public_key(configured(read_file(kFixture / "minisign.pub")));
  ASSERT_TRUE(key) << key.error();
  const std::string artifact = read_file(kFixture / "artifact");
  for (const char* file : {"artifact.minisig", "artifact.legacy.minisig"}) {
    SCOPED_TRACE(file);
    auto signature = parse_signature(read_file(kFixture / file));
    ASSERT_TRUE(signature) << signature.error();
    // The same artifact is signed in both forms, and the parser must tell them apart: prehashed is
    // true for artifact.minisig and false for the legacy file.
    EXPECT_EQ(signature->prehashed, std::string(file) == "artifact.minisig");
    auto comment = check_comment(*key, *signature, "tessary-desktop 1.2.3 linux-x86_64");
    EXPECT_TRUE(comment) << comment.error();
    auto bytes = check_bytes(*key, *signature, bytes_of(artifact));
    EXPECT_TRUE(bytes) << bytes.error();
    // One added space must break the match, and below, 1.2.4 in place of 1.2.3 must too. Without
    // these two refusals, a check that accepted everything would pass this test.
    EXPECT_FALSE(check_bytes(*key, *signature, bytes_of(artifact + " ")));
    EXPECT_FALSE(check_comment(*key, *signature, "tessary-desktop 1.2.4 linux-x86_64"));
  }
}

// The tool as installed now, so that a release signed with it is accepted.
TEST(UpdaterSignatureTest, AcceptsWhatTheInstalledMinisignToolSigns) {
  // A missing tool fails the test instead of skipping it, so the check cannot drop out unnoticed.
  ASSERT_EQ(std::system("command -v minisign >/dev/null"), 0) << "minisign is missing: run scripts/deps.sh";
  test::TempDir dir;
  test::write_file(dir / "release", "a release of Tessary 2.0.0\n");
  // The steps are chained with &&, so the single exit status tests them all. The -W option makes a
  // key without a password; otherwise the tool would stop to ask for one.
  const std::string commands =
      "cd '" + dir.path().string() +
      "' && minisign -G -W -p key.pub -s key.secret >/dev/null"
      " && minisign -S -s key.secret -m release -t 'tessary-desktop 2.0.0 linux-x86_64'"
      " >/dev/null";
  ASSERT_EQ(std::system(commands.c_str()), 0);
  auto key = parse_public_key(configured(read_file(dir / "key.pub")));
  ASSERT_TRUE(key) << key.error();
  auto signature = parse_signature(read_file(dir / "release.minisig"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(check_comment(*key, *signature, "tessary-desktop 2.0.0 linux-x86_64"));
  EXPECT_TRUE(check_bytes(*key, *signature, bytes_of(read_file(dir / "release"))));
}

TEST(UpdaterSignatureTest, ReadsOnlyAMinisignKeyFileInBase64) {
  const std::string good = read_file(kFixture / "minisign.pub");
  // The key line is the second line of the file. Its 56 characters are base64 for 42 bytes: 2 for
  // the algorithm, 8 for the key's id and 32 for the key.
  const std::string key_line = good.substr(good.find('\n') + 1, 56);
  struct Case {
    std::string configured;
    std::string failure;  // empty: read
  };
  // Line ends may be CRLF, and the last one may be absent. Dropping one character from the outer
  // base64 breaks its grouping by four, whereas dropping four from the key line leaves whole
  // groups but three bytes too few. The RUQ case keeps all 56 characters and changes just the
  // start.
  const std::vector<Case> cases = {
      {configured(good), ""},
      {configured("untrusted comment: k\r\n" + key_line + "\r\n"), ""},
      {configured("untrusted comment: k\n" + key_line), ""},
      {"not base64!", "the updater key is not base64"},
      {configured(good).substr(1), "the updater key is not base64"},
      {configured(key_line), "the updater key is not a minisign public key file"},
      {configured("comment: k\n" + key_line + "\n"), "the updater key is not a minisign public key file"},
      {configured("untrusted comment: k\n" + key_line.substr(4) + "\n"),
       "the updater key's key line is not an Ed25519 key"},
      {configured("untrusted comment: k\nRUQ" + key_line.substr(3) + "\n"),
       "the updater key's key line is not an Ed25519 key"},
      {configured(good + key_line + "\n"), "the updater key holds more than a key"},
  };
  for (const Case& c : cases) {
    auto key = parse_public_key(c.configured);
    // Success is turned into an empty string, so one comparison covers both outcomes and prints
    // the unexpected error if there is one.
    EXPECT_EQ(key ? std::string() : key.error(), c.failure) << c.configured;
  }
}

TEST(UpdaterSignatureTest, ReadsOnlyAWholeSignatureFile) {
  const test::MinisignKey key = test::make_minisign_key();
  const std::string good = test::sign(key, bytes_of("x"), "tessary-desktop 1.0.0 linux-x86_64");
  std::vector<std::string> lines;
  // Splits the text without keeping the line breaks. It relies on a final line break: without one,
  // find would give npos, end + 1 would wrap to 0 and the loop would start over.
  for (std::size_t at = 0; at < good.size();) {
    const std::size_t end = good.find('\n', at);
    lines.push_back(good.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) text += part + "\n";
    return text;
  };
  struct Case {
    std::string text;
    std::string failure;  // empty: read
  };
  // Extra blank lines at the end are accepted, but a fifth line with text is not. Cutting 20
  // characters off the end leaves four lines with a damaged last one, which is why that case
  // blames the global signature rather than an incomplete file. The last case puts the longer
  // signature line, which also carries an algorithm and key id, where the global signature
  // belongs.
  const std::vector<Case> cases = {
      {good, ""},
      {good + "\n\n", ""},
      {lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3], ""},
      {"", "the update's signature is incomplete"},
      {join({lines[0], lines[1], lines[2]}), "the update's signature is incomplete"},
      {good.substr(0, good.size() - 20), "the update's global signature is not a signature"},
      {good + "more\n", "the update's signature has more than four lines"},
      {join({"comment: x", lines[1], lines[2], lines[3]}),
       "the update's signature does not begin with an untrusted comment"},
      {join({lines[0], lines[1].substr(4), lines[2], lines[3]}),
       "the update's signature line is not a signature"},
      {join({lines[0], "@@" + lines[1].substr(2), lines[2], lines[3]}),
       "the update's signature line is not a signature"},
      {join({lines[0], lines[1], "comment: x", lines[3]}),
       "the update's signature carries no trusted comment"},
      {join({lines[0], lines[1], lines[2], lines[1]}), "the update's global signature is not a signature"},
  };
  for (const Case& c : cases) {
    auto signature = parse_signature(c.text);
    EXPECT_EQ(signature ? std::string() : signature.error(), c.failure) << c.text;
  }
}

}  // namespace
}  // namespace tessary::platform::updater
