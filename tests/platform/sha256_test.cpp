/*
 * Checks the hex digest against known values, and the raw digest against the hex form's first and
 * last byte.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace tessary::platform {
namespace {

TEST(Sha256Test, GivesTheStandardDigests) {
  // FIPS 180-2's examples, and a length that spans several blocks.
  EXPECT_EQ(sha256_hex(std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // One million bytes are exactly 15,625 blocks of 64, so the padding needs a block of its own.
  EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const Sha256Digest digest = sha256(std::string_view("abc"));
  // The bytes stand in the order of the hex text, which begins with "ba" and ends with "ad".
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
}

}  // namespace
}  // namespace tessary::platform
