/*
 * Checks that trim_white_space strips Unicode White_Space, multi-byte characters included, from
 * both ends of a UTF-8 text and keeps the blanks inside it.
 */
#include "core/white_space.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

TEST(WhiteSpaceTest, TrimsEveryUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\r\n\v\f a b \u00a0\u2003\u3000\u2028\u0085"), "a b");
  EXPECT_EQ(trim_white_space("\u200b x"), "\u200b x");  // a zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("\u3000"), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space("\u00e9\u00a0"), "\u00e9");
}

}  // namespace
}  // namespace tessary
